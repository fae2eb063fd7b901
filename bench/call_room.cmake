# A call's join over the room client: from the join grant to ready, two sides on loopback.
add_executable(velarin_bench_call_join CallJoinBench.cpp)
target_link_libraries(velarin_bench_call_join PRIVATE velarin_call_room velarin_dev_media benchmark::benchmark Qt6::Gui)
