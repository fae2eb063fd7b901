# The pairing relay.
target_sources(velarin_dev_service PRIVATE
  DevelopmentChatPairingService.h DevelopmentChatPairingService.cpp
)
