target_sources(velarin_screens_pairing PRIVATE
  PairingViewParts.h PairingViewParts.cpp
  ChatPairingRequiredView.h ChatPairingRequiredView.cpp
  ChatPairingApprovalView.h ChatPairingApprovalView.cpp
)
