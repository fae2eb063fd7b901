# tests: gate
velarin_add_test(velarin_chat_pairing_gate_tests
  SOURCES
    GateDoubles.h
    ChatPrivacyGateTest.cpp
    ChatPrivacyGateSessionTest.cpp
  LIBS velarin_chat_pairing velarin_live velarin_dev_service)
