# The chat side of the development service, on its own: the rules the store's tests rely on.
set(velarin_dev_chat_test_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/DevelopmentChatServiceMediaTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/DevelopmentChatServiceMessagesTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/DevelopmentChatServiceRegistryTest.cpp
)
list(REMOVE_ITEM DEV_TEST_SOURCES ${velarin_dev_chat_test_sources})
velarin_add_test(velarin_dev_chat_tests SOURCES ${velarin_dev_chat_test_sources} DevelopmentChatServiceFixture.h
  LIBS velarin_dev_service velarin_e2ee velarin_live)
