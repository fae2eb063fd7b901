# A call's frame encryption against raw AES-GCM on OpenSSL over the same bytes.
add_executable(velarin_bench_call_frame CallFrameBench.cpp)
target_link_libraries(velarin_bench_call_frame PRIVATE velarin_call_e2ee benchmark::benchmark OpenSSL::Crypto)
