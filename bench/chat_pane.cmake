# The conversation pane opening, refreshing and scrolling over an in-memory conversation.
add_executable(velarin_bench_chat_pane ChatPaneBench.cpp)
target_include_directories(velarin_bench_chat_pane PRIVATE ${PROJECT_SOURCE_DIR}/tests/chat/pane)
target_link_libraries(velarin_bench_chat_pane PRIVATE velarin_chat_pane velarin_chat_workspace_logic benchmark::benchmark)
