# The call service over the fake service: scenarios of two accounts and a second computer of the
# callee, in virtual time.
velarin_add_test(velarin_call_service_tests
  SOURCES
    CallServiceScenario.h CallServiceScenario.cpp
    CallServiceScenarioTest.cpp
    CallServiceListeningTest.cpp
    CallServiceMediaTest.cpp
    CallServiceActionTest.cpp
  LIBS velarin_calls velarin_chat_store_fixture velarin_dev_service velarin_call_media_standby)
