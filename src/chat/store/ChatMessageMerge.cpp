/*
 * Merges loaded or sent messages into a shown list, keeping it ordered and free of repeated ids.
 * New messages are filtered by id and sorted, then appended, prepended or merged, whichever moves
 * least. A held message wins over an added one with its id. The returned ids are those really
 * inserted, which withdrawChatMessages() can take out again.
 */
#include "chat/store/ChatMessageMerge.h"

#include <QSet>
#include <QUuid>

#include <algorithm>
#include <iterator>
#include <limits>

namespace {

qint64 orderSequence(const ChatDisplayedMessage& message) {
    // Messages without a sequence sort after all numbered ones.
    return message.sequence.value_or(std::numeric_limits<qint64>::max());
}

} // namespace

bool chatMessagePrecedes(const ChatDisplayedMessage& a, const ChatDisplayedMessage& b) {
    const qint64 left = orderSequence(a);
    const qint64 right = orderSequence(b);
    if (left != right) {
        return left < right;
    }
    // Compared as text, so sentAt needs a format whose text order is time order.
    return a.sentAt < b.sentAt;
}

QSet<QUuid> mergeChatMessages(QList<ChatDisplayedMessage>& held, QList<ChatDisplayedMessage> added) {
    QSet<QUuid> heldIDs;
    heldIDs.reserve(held.size());
    for (const ChatDisplayedMessage& message : std::as_const(held)) {
        heldIDs.insert(message.id);
    }
    return mergeChatMessages(held, heldIDs, 0, std::move(added));
}

QSet<QUuid> mergeChatMessages(QList<ChatDisplayedMessage>& held, const QSet<QUuid>& heldIDs,
                              qsizetype orderUnknownFrom, QList<ChatDisplayedMessage> added) {
    // Starts with the added ids already held, then collects accepted ones, so the first of two
    // equal ids in `added` wins.
    QSet<QUuid> present;
    for (const ChatDisplayedMessage& message : std::as_const(added)) {
        if (heldIDs.contains(message.id)) {
            present.insert(message.id);
        }
    }
    bool heldInOrder = true;
    // Pairs before the index are taken as ordered: with 5 and eight messages, only 4-5, 5-6 and
    // 6-7 are compared.
    for (qsizetype i = std::max<qsizetype>(orderUnknownFrom, 1); i < held.size(); ++i) {
        if (chatMessagePrecedes(held.at(i), held.at(i - 1))) {
            heldInOrder = false;
            break;
        }
    }
    QList<ChatDisplayedMessage> fresh;
    fresh.reserve(added.size());
    QSet<QUuid> freshIDs;
    for (ChatDisplayedMessage& message : added) {
        if (!present.contains(message.id)) {
            present.insert(message.id);
            freshIDs.insert(message.id);
            fresh.append(std::move(message));
        }
    }
    std::stable_sort(fresh.begin(), fresh.end(), chatMessagePrecedes);

    // A list put out of order elsewhere (a sent message given its sequence in place) is ordered
    // whole, as every load always did.
    if (!heldInOrder) {
        held.append(std::move(fresh));
        std::stable_sort(held.begin(), held.end(), chatMessagePrecedes);
        return freshIDs;
    }
    // Stands after the order check, so a call adding nothing still sorts a disordered list.
    if (fresh.isEmpty()) {
        return freshIDs;
    }
    // Equal messages keep held ones first, as a stable sort of held followed by the new ones would.
    if (held.isEmpty() || !chatMessagePrecedes(fresh.front(), held.back())) {
        held.append(std::move(fresh));
        return freshIDs;
    }
    if (chatMessagePrecedes(fresh.back(), held.front())) {
        // An older page: prepending reuses the list's free room at its front.
        for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) {
            held.prepend(std::move(*it));
        }
        return freshIDs;
    }
    // Held 4, 6, 8 and fresh 5, 9 give index 1, so 4 stays put and 6, 8 merge with 5, 9. Indexes
    // are kept because append may invalidate iterators.
    const qsizetype from =
        std::upper_bound(held.cbegin(), held.cend(), fresh.front(), chatMessagePrecedes) - held.cbegin();
    const qsizetype middle = held.size();
    held.append(std::move(fresh));
    std::inplace_merge(held.begin() + from, held.begin() + middle, held.end(), chatMessagePrecedes);
    return freshIDs;
}

void withdrawChatMessages(QList<ChatDisplayedMessage>& held, const QSet<QUuid>& ids) {
    held.removeIf([&ids](const ChatDisplayedMessage& message) { return ids.contains(message.id); });
}
