#pragma once

#include "calls/CallIdentityKeyProviding.h"

class ChatStore;

// The least the shell needs of the bridge from calls to the chat identity keys: it keeps the tab's
// chat store.
class VerifiedChatCallKeyProvider final : public CallIdentityKeyProviding {
public:
    // The store outlives the provider.
    explicit VerifiedChatCallKeyProvider(ChatStore& store);
    ~VerifiedChatCallKeyProvider() override;

    [[nodiscard]] ChatStore& store() const { return m_store; }

private:
    ChatStore& m_store;
};
