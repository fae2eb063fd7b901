# The overlay of cards and the comparison sheet.
target_sources(velarin_chat_pairing_ui PRIVATE
  PairingViewRules.h PairingViewRules.cpp
  PairingCard.h PairingCard.cpp
  ChatPairingComparisonSheet.h ChatPairingComparisonSheet.cpp
  AutomaticChatPairingOverlay.h AutomaticChatPairingOverlay.cpp
)
