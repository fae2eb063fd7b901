# The async runtime's task start and thread-pool round trip.
add_executable(velarin_bench_async_runtime AsyncRuntimeBench.cpp)
target_link_libraries(velarin_bench_async_runtime PRIVATE velarin_core benchmark::benchmark)
