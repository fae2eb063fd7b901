# tests: the signalling scenario (transport and key provider of three computers over the fake service)
velarin_add_test(velarin_calls_scenario_tests
  SOURCES
    CallSignallingScenarioTest.cpp
  LIBS velarin_calls velarin_chat_store_fixture velarin_dev_service)
