# benchmarks: pairing
# A relay tick against verifying its codes alone (in-memory network, no event loop).
add_executable(velarin_bench_pairing_relay PairingRelayBench.cpp)
target_link_libraries(velarin_bench_pairing_relay PRIVATE velarin_chat_pairing benchmark::benchmark)
