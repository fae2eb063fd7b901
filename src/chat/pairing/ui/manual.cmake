target_sources(velarin_chat_pairing_ui PRIVATE
  PairingViewParts.h PairingViewParts.cpp
  ChatPairingRequiredView.h ChatPairingRequiredView.cpp
  ChatPairingApprovalView.h ChatPairingApprovalView.cpp
)
