# tests of the chat store: sync (pairing steps, markers, start-up, conversations, message pages,
# one-time messages)
velarin_add_test(velarin_chat_store_sync_tests
  SOURCES
    ChatStoreSyncSupport.h
    ChatStoreMessagesTest.cpp
    ChatStoreStartupTest.cpp
    ChatPageIntakeTest.cpp
  LIBS velarin_chat_store_fixture velarin_chat_store velarin_dev_service)
