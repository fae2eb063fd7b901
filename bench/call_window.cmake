# The call window's first paint against an empty dark widget, and the main thread's longest gap while
# a call connects over the development media session (both need the tests' stand-in call service).
if(VELARIN_BUILD_TESTS)
  add_executable(velarin_bench_call_window CallWindowBench.cpp)
  target_link_libraries(velarin_bench_call_window PRIVATE velarin_media_linked velarin_shell velarin_calls_ui velarin_call_staging
    velarin_dev_launcher)
endif()
