# The pairing relay.
target_sources(velarin_dev_service PRIVATE
  FakeChatPairingService.h FakeChatPairingService.cpp
)
