target_sources(velarin_calls PRIVATE
  VerifiedChatCallKeyProvider.h VerifiedChatCallKeyProvider.cpp
)
