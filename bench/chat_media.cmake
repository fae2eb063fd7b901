# Chat media: a 24-megapixel photo imported off the main thread, and a conversation of inline
# players against the same conversation as text.
add_executable(velarin_bench_chat_image_import ChatImageImportBench.cpp)
target_link_libraries(velarin_bench_chat_image_import PRIVATE velarin_chat_media_import Qt6::Widgets
  benchmark::benchmark)
add_executable(velarin_bench_chat_inline_players ChatInlinePlayersBench.cpp)
target_link_libraries(velarin_bench_chat_inline_players PRIVATE velarin_chat_media_ui velarin_chat_media_playback
  velarin_chat_media_players
  velarin_e2ee Qt6::Widgets benchmark::benchmark)
# The peak memory of decoding received pictures, crafted ones included; a process per decode.
add_executable(velarin_bench_chat_image_decode_peak ChatImageDecodePeakBench.cpp)
target_link_libraries(velarin_bench_chat_image_decode_peak PRIVATE velarin_chat_media_ui velarin_chat_compose_ui
  velarin_chat_media_import Qt6::Gui)
target_include_directories(velarin_bench_chat_image_decode_peak PRIVATE ${PROJECT_SOURCE_DIR}/tests)
find_package(ZLIB REQUIRED)
target_link_libraries(velarin_bench_chat_image_decode_peak PRIVATE ZLIB::ZLIB)
