#include "calls/VerifiedChatCallKeyProvider.h"

VerifiedChatCallKeyProvider::VerifiedChatCallKeyProvider(ChatStore& store)
    : m_store(store) {}

VerifiedChatCallKeyProvider::~VerifiedChatCallKeyProvider() = default;
