# Message search and the conversation materials sheet, offscreen.
add_executable(velarin_bench_chat_search ChatSearchBench.cpp)
target_link_libraries(velarin_bench_chat_search PRIVATE velarin_chat_ui velarin_chat_workspace_logic benchmark::benchmark)
