# The automatic pairing flow (state, polling, operations).
target_sources(velarin_chat_pairing PRIVATE
  AutomaticChatPairingModifier.h AutomaticChatPairingModifier.cpp
)
