# benchmarks: call_service
# From a ringing event waiting in the callee's feed to the callee ringing and notified, over loopback.
if(VELARIN_BUILD_TESTS)
  add_executable(velarin_bench_call_service CallServiceBench.cpp)
  target_link_libraries(velarin_bench_call_service PRIVATE velarin_call_service_scenario benchmark::benchmark)
endif()
