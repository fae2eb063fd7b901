# tests of the chat store: send queue and attachments
velarin_add_test(velarin_chat_store_send_tests
  SOURCES
    ChatStoreSendTest.cpp
    ChatSendQueueTest.cpp
    ChatAttachmentCacheTest.cpp
    ChatAttachmentFilesTest.cpp
    ChatPartialFileTest.cpp
    ChatStoreAttachmentTest.cpp
    ChatStoreAttachmentDownloadTest.cpp
  LIBS velarin_chat_store_fixture velarin_chat_store velarin_dev_service)
