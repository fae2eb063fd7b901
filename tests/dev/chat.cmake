# The chat side of the development service, on its own: the rules the store's tests rely on.
set(velarin_dev_chat_test_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/FakeChatServiceMediaTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/FakeChatServiceMessagesTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/FakeChatServiceRegistryTest.cpp
)
list(REMOVE_ITEM DEV_TEST_SOURCES ${velarin_dev_chat_test_sources})
velarin_add_test(velarin_dev_chat_tests SOURCES ${velarin_dev_chat_test_sources} FakeChatServiceFixture.h
  LIBS velarin_dev_service velarin_e2ee velarin_live)
