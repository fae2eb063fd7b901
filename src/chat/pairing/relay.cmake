# The pairing relay client; its readers of the service's answers stand apart for the fuzz target.
target_sources(velarin_chat_pairing PRIVATE
  ChatPairingRelay.h ChatPairingRelay.cpp
  ChatPairingRelayRecords_p.h ChatPairingRelayRecords.cpp
)
