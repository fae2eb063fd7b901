#pragma once

#include "chat/store/ChatDisplayedMessage.h"

#include <QList>
#include <QSet>
#include <QUuid>

#include <array>
#include <cstdint>

// The order of a conversation's shown messages: by sequence (local messages without one last), then
// by the sender's time text.
[[nodiscard]] bool chatMessagePrecedes(const ChatDisplayedMessage& a, const ChatDisplayedMessage& b);

// Merges `added` (any order) into `held`, leaving `held` as a stable sort of both would. A message
// whose id `held` already shows is dropped, so local entries keep their states. A held list in order
// (the usual case) is not copied or sorted again: only the part that the new messages reach moves.
// Gives the ids it added.
QSet<QUuid> mergeChatMessages(QList<ChatDisplayedMessage>& held, QList<ChatDisplayedMessage> added);
// The same for a long list whose ids are known (`heldIDs`) and which is known to be in order before
// `orderUnknownFrom`: only the new messages and the list from there on are read.
QSet<QUuid> mergeChatMessages(QList<ChatDisplayedMessage>& held, const QSet<QUuid>& heldIDs,
                              qsizetype orderUnknownFrom, QList<ChatDisplayedMessage> added);

// Takes the messages of `ids` out of `held`, keeping the order of the rest.
void withdrawChatMessages(QList<ChatDisplayedMessage>& held, const QSet<QUuid>& ids);

// A first test of whether an id is among the few of one page: a bit per id's low bits, so a long
// conversation is read against a page without hashing every id it holds. False is sure; true is
// then checked in a set.
class ChatMessageIDFilter final {
public:
    void insert(const QUuid& id) {
        const std::size_t at = slot(id);
        m_bits[at / 64] |= std::uint64_t(1) << (at % 64);
    }
    [[nodiscard]] bool mayContain(const QUuid& id) const {
        const std::size_t at = slot(id);
        return ((m_bits[at / 64] >> (at % 64)) & 1U) != 0;
    }

private:
    static constexpr std::size_t kBits = 4096;
    static std::size_t slot(const QUuid& id) { return std::size_t(id.data1 ^ id.data2) % kBits; }

    std::array<std::uint64_t, kBits / 64> m_bits{};
};
