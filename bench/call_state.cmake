# The call state reducer against copying the state and visiting the event.
add_executable(velarin_bench_call_state CallStateBench.cpp)
target_link_libraries(velarin_bench_call_state PRIVATE velarin_calls_core benchmark::benchmark)
