# The call service over the fake service: scenarios of two accounts and a second computer of the
# callee, in virtual time. The scenario fixture is a library of its own: the call service's
# benchmark runs on it too.
add_library(velarin_call_service_scenario STATIC CallServiceScenario.h CallServiceScenario.cpp)
target_include_directories(velarin_call_service_scenario PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(velarin_call_service_scenario PUBLIC velarin_calls velarin_chat_store_fixture
  velarin_dev_service velarin_call_media_standby)

velarin_add_test(velarin_call_service_tests
  SOURCES
    CallServiceScenarioTest.cpp
    CallServiceListeningTest.cpp
    CallServiceMediaTest.cpp
    CallServiceActionTest.cpp
    CallDeviceAbsenceTest.cpp
  LIBS velarin_call_service_scenario)
