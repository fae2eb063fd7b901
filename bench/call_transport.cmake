# benchmarks: call_transport
# The foreground poll's snapshot read from memory against a bare JSON parse of the same list.
add_executable(velarin_bench_call_transport CallTransportBench.cpp)
target_link_libraries(velarin_bench_call_transport PRIVATE velarin_calls benchmark::benchmark)
