# tests: relay
velarin_add_test(velarin_chat_pairing_relay_tests
  SOURCES
    ChatPairingRelayFixture.h ChatPairingRelayFixture.cpp
    ChatPairingRelayTest.cpp
    ChatPairingRelayDecisionTest.cpp
    FakeChatPairingServiceTest.cpp
  LIBS velarin_chat_pairing velarin_chat_store_fixture velarin_dev_service)
