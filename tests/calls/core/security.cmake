# The call key envelopes: sealing, opening and the JSON form.
velarin_add_test(velarin_call_security_tests
  SOURCES CallSecurityTest.cpp CallKeyEnvelopeTest.cpp
  LIBS velarin_calls_core velarin_e2ee)
target_include_directories(velarin_call_security_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/chat/e2ee)
