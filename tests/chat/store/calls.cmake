# tests of the chat store: call key bridge
velarin_add_test(velarin_chat_store_calls_tests
  SOURCES
    ChatStoreCallsTest.cpp
  LIBS velarin_chat_store_fixture velarin_calls velarin_chat_store velarin_calls_core velarin_dev_service)
