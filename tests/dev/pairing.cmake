# The pairing relay of the development service, driven through the relay client's fixture.
list(REMOVE_ITEM DEV_TEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/DevelopmentChatPairingServiceTest.cpp)
velarin_add_test(velarin_dev_pairing_tests SOURCES DevelopmentChatPairingServiceTest.cpp
  LIBS velarin_chat_pairing_relay_fixture velarin_chat_pairing velarin_chat_store_fixture velarin_dev_service)
