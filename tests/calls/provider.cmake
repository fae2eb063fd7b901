# tests: provider
velarin_add_test(velarin_calls_provider_tests
  SOURCES
    VerifiedChatCallKeyProviderTest.cpp
  LIBS velarin_calls velarin_chat_store_fixture velarin_dev_service)
