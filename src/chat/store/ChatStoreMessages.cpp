#include "chat/store/ChatStore.h"

#include "chat/e2ee/ChatCrypto.h"
#include "chat/e2ee/ChatE2EE.h"
#include "chat/e2ee/ChatEnvelope.h"
#include "core/Errors.h"

#include <QScopeGuard>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

// The cursor that asks for the newest page of history.
constexpr qint64 kNewestCursor = std::numeric_limits<qint64>::max();
// One load fetches at most this many pages of new messages; the rest comes with the next load.
constexpr int kMaximumNewPages = 100;

LiveError badHistoryPage() {
    return LiveError(QStringLiteral("Сервер вернул некорректную страницу истории."));
}

LiveError badNewPage() {
    return LiveError(QStringLiteral("Сервер вернул некорректную страницу новых сообщений."));
}

QString pagePath(const QUuid& peerID, const QUuid& deviceID, bool history, qint64 cursor) {
    return QStringLiteral("/mobile/chat/messages?peer_id=") + ChatE2EE::canonicalUUID(peerID) +
           QStringLiteral("&device_id=") + ChatE2EE::canonicalUUID(deviceID) +
           (history ? QStringLiteral("&before=") : QStringLiteral("&after=")) + QString::number(cursor) +
           QStringLiteral("&limit=100");
}

qint64 sortSequence(const ChatDisplayedMessage& message) {
    return message.sequence.value_or(kNewestCursor);
}

// By sequence (local messages without one last), then by the sender's time text; stable.
void sortMessages(QList<ChatDisplayedMessage>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const ChatDisplayedMessage& a, const ChatDisplayedMessage& b) {
                         const qint64 left = sortSequence(a);
                         const qint64 right = sortSequence(b);
                         if (left != right) {
                             return left < right;
                         }
                         return a.sentAt < b.sentAt;
                     });
}

ChatDisplayedMessage displayed(const ChatE2EE::MessagePlaintext& plaintext, bool outgoing, qint64 sequence) {
    ChatDisplayedMessage message;
    message.id = plaintext.clientMessageID();
    message.text = plaintext.text();
    message.sentAt = plaintext.sentAt();
    message.outgoing = outgoing;
    if (plaintext.replyTo()) {
        message.replyTo = plaintext.replyTo()->clientMessageID;
    }
    message.attachments = plaintext.attachments();
    message.sequence = sequence;
    message.deliveryState = ChatMessageDeliveryState::sent;
    return message;
}

// What a processed envelope leaves in the trust state once its load succeeds.
struct AcceptedEnvelope {
    QString messageIDText;
    QString hash;
    qint64 sequence = 0;
};

} // namespace

void ChatStore::syncMessagePageState() {
    if (m_messagePageGeneration == m_pairingAccessGeneration) {
        return;
    }
    m_messagePageGeneration = m_pairingAccessGeneration;
    m_deliveredRanges.clear();
    m_acceptedEnvelopeHashes.clear();
}

QCoro::Task<void> ChatStore::loadMessages(QUuid peerID, bool older, std::stop_token stop) {
    const Staleness stale = staleness(stop);
    if (m_messageLoadsInProgress.contains(peerID)) {
        co_return;
    }
    m_messageLoadsInProgress.insert(peerID);
    // After a purge the set belongs to whatever started since; it is left alone.
    const auto release = qScopeGuard([stale, peerID] {
        if (stale.store && stale.store->m_pairingAccessGeneration == stale.generation) {
            stale.store->m_messageLoadsInProgress.remove(peerID);
        }
    });
    syncMessagePageState();

    if (!m_localDevice) {
        throw LiveError(QStringLiteral("E2EE-ключ не загружен."));
    }
    // A copy: a purge may drop the store's device while this load waits.
    const ChatE2EE::LocalDevice device = *m_localDevice;
    auto fetchingOwn = verifiedRegistry(device.userID(), true, stop);
    const ChatE2EE::VerifiedRegistry ownRegistry = co_await std::move(fetchingOwn);
    stale.check();

    const bool initialized = m_initializedMessagePeers.contains(peerID);
    const bool history = older || !initialized;
    // A conversation loaded afresh starts its delivered range anew.
    const std::optional<DeliveredRange> delivered = (initialized && m_deliveredRanges.contains(peerID))
                                                        ? std::optional(m_deliveredRanges.value(peerID))
                                                        : std::nullopt;
    std::vector<ChatRecords::MessagePage::Envelope> fetched;

    if (history) {
        const qint64 cursor = (older && delivered) ? delivered->oldest : kNewestCursor;
        auto requesting =
            chatRequest(pagePath(peerID, device.deviceID(), true, cursor), "GET", std::nullopt, stop);
        const QByteArray body = co_await std::move(requesting);
        stale.check();
        ChatRecords::MessagePage page = ChatRecords::MessagePage::decode(body);
        ChatPeerIDSet olderPeers = m_peersWithOlderMessages;
        if (page.hasMore) {
            if (page.messages.empty() || !page.nextCursor ||
                *page.nextCursor != page.messages.front().sequence) {
                throw badHistoryPage();
            }
            olderPeers.insert(peerID);
        } else {
            olderPeers.remove(peerID);
        }
        setPeersWithOlderMessages(std::move(olderPeers));
        fetched = std::move(page.messages);
    } else {
        qint64 cursor = delivered ? delivered->newest : 0;
        for (int pages = 0;; ++pages) {
            async::throwIfCancelled(stop);
            auto requesting =
                chatRequest(pagePath(peerID, device.deviceID(), false, cursor), "GET", std::nullopt, stop);
            const QByteArray body = co_await std::move(requesting);
            stale.check();
            ChatRecords::MessagePage page = ChatRecords::MessagePage::decode(body);
            const bool hasMore = page.hasMore;
            const std::optional<qint64> next = page.nextCursor;
            const std::optional<qint64> last =
                page.messages.empty() ? std::nullopt : std::optional(page.messages.back().sequence);
            std::move(page.messages.begin(), page.messages.end(), std::back_inserter(fetched));
            if (!hasMore) {
                break;
            }
            if (!last || !next || *next != *last || *next <= cursor) {
                throw badNewPage();
            }
            if (pages + 1 == kMaximumNewPages) {
                break;
            }
            cursor = *next;
        }
    }

    std::stable_sort(fetched.begin(), fetched.end(),
                     [](const auto& a, const auto& b) { return a.sequence < b.sequence; });

    QSet<QUuid> shownIDs;
    for (const ChatDisplayedMessage& message : m_messages.value(peerID)) {
        shownIDs.insert(message.id);
    }
    QHash<QString, QString> loadHashes; // this load's records, not yet in the trust state
    QList<AcceptedEnvelope> accepted;
    QList<ChatDisplayedMessage> added;
    std::optional<ChatE2EE::VerifiedRegistry> peerRegistry;
    ChatE2EE::ReplayGuard loadGuard;

    for (const ChatRecords::MessagePage::Envelope& envelope : fetched) {
        const QUuid messageID = ChatE2EE::parseCanonicalUUID(envelope.clientMessageID);
        const QString messageIDText = ChatE2EE::canonicalUUID(messageID);
        const QByteArray ciphertext = ChatE2EE::decodeBase64URL(envelope.ciphertext);
        const QString hash = ChatE2EE::base64URLEncodedString(ChatCrypto::sha256(ciphertext));

        std::optional<QString> knownHash;
        if (const auto pending = loadHashes.constFind(messageIDText); pending != loadHashes.cend()) {
            knownHash = *pending;
        } else if (const auto seen = m_persisted.seenEnvelopeHashes.constFind(messageIDText);
                   seen != m_persisted.seenEnvelopeHashes.cend()) {
            knownHash = *seen;
        }
        if (knownHash && *knownHash != hash) {
            throw ChatE2EE::Failure::replay();
        }
        if (knownHash && shownIDs.contains(messageID)) {
            continue;
        }
        if (m_acceptedEnvelopeHashes.contains(hash)) {
            throw ChatE2EE::Failure::replay();
        }

        const QUuid senderUserID = ChatE2EE::parseCanonicalUUID(envelope.senderUserID);
        const QUuid senderDeviceID = ChatE2EE::parseCanonicalUUID(envelope.senderDeviceID);
        const bool fromThisAccount = senderUserID == device.userID();
        if (!fromThisAccount) {
            if (!peerRegistry) {
                auto fetchingPeer = verifiedRegistry(peerID, false, stop);
                peerRegistry.emplace(co_await std::move(fetchingPeer));
            }
            stale.check();
        }
        const ChatE2EE::VerifiedRegistry& registry = fromThisAccount ? ownRegistry : *peerRegistry;
        const ChatE2EE::VerifiedDevice& sender = registry.historicalDevice(senderDeviceID);
        const ChatE2EE::Routing routing{senderUserID,   device.userID(),   peerID,
                                        senderDeviceID, device.deviceID(), messageID};
        ChatE2EE::MessagePlaintext plaintext = ChatE2EE::open(ciphertext, routing, device, sender, loadGuard);
        if (envelope.safety.value_or(false) != plaintext.safety()) {
            throw ChatE2EE::Failure::invalid(QStringLiteral("safety flag"));
        }
        if (plaintext.safety() && !fromThisAccount) {
            auto keeping = keepReceivedSafetyMessage(peerID, envelope.sequence, plaintext, device.deviceID(),
                                                     stale, stop);
            co_await std::move(keeping);
        }
        if (!shownIDs.contains(plaintext.clientMessageID())) {
            shownIDs.insert(plaintext.clientMessageID());
            added.append(displayed(plaintext, fromThisAccount, envelope.sequence));
        }
        loadHashes.insert(messageIDText, hash);
        accepted.append(AcceptedEnvelope{messageIDText, hash, envelope.sequence});
    }

    // The page is processed: only now do its envelopes count as seen.
    if (!accepted.isEmpty()) {
        const QString peerKey = ChatE2EE::canonicalUUID(peerID);
        for (const AcceptedEnvelope& envelope : std::as_const(accepted)) {
            m_persisted.seenMessageIDs.insert(envelope.messageIDText);
            m_persisted.seenEnvelopeHashes.insert(envelope.messageIDText, envelope.hash);
            m_persisted.cursors.insert(peerKey,
                                       std::max(m_persisted.cursors.value(peerKey, 0), envelope.sequence));
        }
        persist();
        for (const AcceptedEnvelope& envelope : std::as_const(accepted)) {
            m_acceptedEnvelopeHashes.insert(envelope.hash);
        }
    }
    if (!fetched.empty()) {
        DeliveredRange range =
            delivered.value_or(DeliveredRange{fetched.front().sequence, fetched.back().sequence});
        range.oldest = std::min(range.oldest, fetched.front().sequence);
        range.newest = std::max(range.newest, fetched.back().sequence);
        m_deliveredRanges.insert(peerID, range);
    } else if (!initialized) {
        m_deliveredRanges.remove(peerID);
    }

    // Merged into the list as it is now: messages queued, sent or failed while this load waited keep
    // their entries and states.
    QList<ChatDisplayedMessage> list = m_messages.value(peerID);
    QSet<QUuid> present;
    for (const ChatDisplayedMessage& message : std::as_const(list)) {
        present.insert(message.id);
    }
    for (ChatDisplayedMessage& message : added) {
        if (!present.contains(message.id)) {
            list.append(std::move(message));
        }
    }
    sortMessages(list);
    ChatMessagesByPeer all = m_messages;
    all.insert(peerID, std::move(list));
    m_initializedMessagePeers.insert(peerID);
    setMessages(std::move(all));
    updateUnreadCount(peerID);
}
