# tests: flow
# The automatic pairing scenarios: two computers of one account over the fake relay.
add_library(velarin_chat_pairing_flow_fixture STATIC AutomaticChatPairingFixture.h AutomaticChatPairingFixture.cpp)
target_include_directories(velarin_chat_pairing_flow_fixture PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(velarin_chat_pairing_flow_fixture PUBLIC velarin_chat_pairing velarin_chat_store_fixture
  velarin_dev_service velarin_test_support GTest::gtest)

velarin_add_test(velarin_chat_pairing_flow_tests
  SOURCES
    AutomaticChatPairingFlowTest.cpp
  LIBS velarin_chat_pairing_flow_fixture velarin_chat_pairing velarin_chat_store_fixture velarin_dev_service)
