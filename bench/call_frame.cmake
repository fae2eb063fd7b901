# A call's frame encryption against raw AES-GCM on OpenSSL over the same bytes.
add_executable(velarin_bench_call_frame CallFrameBench.cpp)
target_link_libraries(velarin_bench_call_frame PRIVATE velarin_call_e2ee benchmark::benchmark OpenSSL::Crypto)
# A whole loopback call through the media engine, sealed and in the clear: CPU and memory.
add_executable(velarin_bench_call_media CallMediaBench.cpp)
target_link_libraries(velarin_bench_call_media PRIVATE velarin_rtc velarin_call_e2ee benchmark::benchmark Qt6::Core)
