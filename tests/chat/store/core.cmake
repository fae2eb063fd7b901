# tests of the chat store: core

# The shared scenario fixture: two accounts (and a second computer) over the fake service. Every
# test executable of the store links it.
add_library(velarin_chat_store_fixture STATIC ChatStoreFixture.h ChatStoreFixture.cpp)
target_include_directories(velarin_chat_store_fixture PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(velarin_chat_store_fixture PUBLIC velarin_chat_store velarin_dev_service
  velarin_test_support velarin_net GTest::gtest)

velarin_add_test(velarin_chat_store_core_tests
  SOURCES
    ChatServiceRecordsTest.cpp
    ChatPersistedStateTest.cpp
    ChatPersistedStateEncodingTest.cpp
    ChatStateWriterTest.cpp
    ChatTrustTest.cpp
    ChatKeychainTest.cpp
    ChatStoreLifecycleTest.cpp
    ChatStoreIdentityTest.cpp
    ChatStoreRegistryTrustTest.cpp
  LIBS velarin_chat_store_fixture velarin_chat_store velarin_dev_service)
