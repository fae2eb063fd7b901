# tests: manual
velarin_add_test(velarin_chat_pairing_manual_tests
  SOURCES
    ChatPairingManualViewsTest.cpp
  LIBS velarin_chat_pairing_ui velarin_chat_store_fixture velarin_chat_store velarin_dev_service)
