# tests: views
# The pairing cards and the comparison sheet, offscreen, over the same two-computer scenarios.
velarin_add_test(velarin_chat_pairing_views_tests
  SOURCES
    AutomaticChatPairingViewsTest.cpp
  LIBS velarin_chat_pairing_flow_fixture velarin_chat_pairing_ui velarin_chat_store_fixture velarin_dev_service)
