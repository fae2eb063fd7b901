# A call's join over the room client: from the join grant to ready, two sides on loopback.
add_executable(velarin_bench_call_join CallJoinBench.cpp)
target_link_libraries(velarin_bench_call_join PRIVATE velarin_call_room_devices velarin_dev_media benchmark::benchmark Qt6::Gui)
# Memory over a run of video calls in one process, and how much of it the allocator only keeps.
add_executable(velarin_bench_call_memory CallMemoryBench.cpp)
target_link_libraries(velarin_bench_call_memory PRIVATE velarin_call_room_devices velarin_dev_media velarin_picture Qt6::Gui)
# A remote 720p picture's copy and conversion in the room's video bridge, pooled and fresh, and a
# camera's frame into the engine, each against a plain copy of the same bytes.
add_executable(velarin_bench_call_picture CallPictureBench.cpp)
target_link_libraries(velarin_bench_call_picture PRIVATE velarin_call_room velarin_rtc_devices benchmark::benchmark
  Qt6::Gui Qt6::Multimedia)
