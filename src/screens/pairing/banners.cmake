# The overlay of cards and the comparison sheet.
target_sources(velarin_screens_pairing PRIVATE
  PairingViewRules.h PairingViewRules.cpp
  PairingCard.h PairingCard.cpp
  ChatPairingComparisonSheet.h ChatPairingComparisonSheet.cpp
  AutomaticChatPairingOverlay.h AutomaticChatPairingOverlay.cpp
)
