# Sealing and opening a call's media key against the same primitives on OpenSSL.
add_executable(velarin_bench_call_security CallSecurityBench.cpp)
target_link_libraries(velarin_bench_call_security PRIVATE velarin_calls_core velarin_e2ee benchmark::benchmark
  OpenSSL::Crypto)
