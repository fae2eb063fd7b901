# The composer's keystroke with a 10,000-character draft, and the image preview of a 24-megapixel photo.
add_executable(velarin_bench_chat_compose ChatComposeBench.cpp)
target_link_libraries(velarin_bench_chat_compose PRIVATE velarin_chat_compose_ui Qt6::Widgets
  benchmark::benchmark)
