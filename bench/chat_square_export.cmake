# The square export of a video circle against the ffmpeg command line doing the same work.
add_executable(velarin_bench_chat_square_export ChatSquareExportBench.cpp)
target_link_libraries(velarin_bench_chat_square_export PRIVATE velarin_chat_media_ffmpeg benchmark::benchmark)
