# tests: relay
# The relay client over the development relay; the relay's own tests (tests/dev) build on it too.
add_library(velarin_chat_pairing_relay_fixture STATIC ChatPairingRelayFixture.h ChatPairingRelayFixture.cpp)
target_include_directories(velarin_chat_pairing_relay_fixture PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(velarin_chat_pairing_relay_fixture PUBLIC velarin_chat_pairing velarin_chat_store_fixture
  velarin_dev_service velarin_test_support GTest::gtest)

velarin_add_test(velarin_chat_pairing_relay_tests
  SOURCES
    ChatPairingRelayTest.cpp
    ChatPairingRelayDecisionTest.cpp
  LIBS velarin_chat_pairing_relay_fixture velarin_chat_pairing velarin_chat_store_fixture velarin_dev_service)
