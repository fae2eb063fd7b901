#include "chat/store/ChatStore.h"

#include "chat/store/ChatMessageMerge.h"
#include "chat/store/ChatPageIntake.h"

#include "chat/e2ee/ChatCrypto.h"
#include "chat/e2ee/ChatE2EE.h"
#include "chat/e2ee/ChatEnvelope.h"
#include "core/Errors.h"

#include <QScopeGuard>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace {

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

// The hash of the envelope the store last took for a message id, read from `persisted` as it is then.
ChatPageIntake::SeenHash seenHashIn(const PersistedState& persisted) {
    return [&persisted](const QString& id) -> std::optional<QString> {
        const auto seen = persisted.seenEnvelopeHashes.constFind(id);
        return seen == persisted.seenEnvelopeHashes.cend() ? std::nullopt : std::optional<QString>(*seen);
    };
}

// Opens one envelope of a page; the safety flag it carries in the clear must match the sealed one.
ChatE2EE::MessagePlaintext openEnvelope(const ChatRecords::MessagePage::Envelope& envelope,
                                        const ChatE2EE::Routing& routing, const ChatE2EE::LocalDevice& device,
                                        const ChatE2EE::VerifiedDevice& sender,
                                        ChatE2EE::ReplayGuard& guard) {
    ChatE2EE::MessagePlaintext plaintext =
        ChatE2EE::open(ChatE2EE::decodeBase64URL(envelope.ciphertext), routing, device, sender, guard);
    if (envelope.safety.value_or(false) != plaintext.safety()) {
        throw ChatE2EE::Failure::invalid(QStringLiteral("safety flag"));
    }
    return plaintext;
}

// The envelopes as the intake decides on them; a malformed id or ciphertext fails the load here.
std::vector<ChatPageIntake::Envelope>
intakeEnvelopes(const std::vector<ChatRecords::MessagePage::Envelope>& fetched) {
    std::vector<ChatPageIntake::Envelope> envelopes;
    envelopes.reserve(fetched.size());
    for (const ChatRecords::MessagePage::Envelope& envelope : fetched) {
        const QByteArray ciphertext = ChatE2EE::decodeBase64URL(envelope.ciphertext);
        envelopes.push_back({ChatE2EE::parseCanonicalUUID(envelope.clientMessageID),
                             ChatE2EE::base64URLEncodedString(ChatCrypto::sha256(ciphertext)),
                             envelope.sequence});
    }
    return envelopes;
}

void recordSeen(PersistedState& state, const QUuid& peerID, const QList<ChatPageIntake::Accepted>& accepted) {
    const QString peerKey = ChatE2EE::canonicalUUID(peerID);
    for (const ChatPageIntake::Accepted& envelope : accepted) {
        state.seenMessageIDs.insert(envelope.messageIDText);
        state.seenEnvelopeHashes.insert(envelope.messageIDText, envelope.hash);
        state.cursors.insert(peerKey, std::max(state.cursors.value(peerKey, 0), envelope.sequence));
    }
}

} // namespace

QCoro::Task<ChatMessageSync::FetchedPages> ChatStore::fetchMessagePages(QUuid peerID, QUuid deviceID,
                                                                        bool older, Staleness stale,
                                                                        std::stop_token stop) {
    ChatMessageSync::FetchedPages result = m_messageSync.start(peerID);
    if (older || !result.initialized) {
        const qint64 cursor = ChatMessageSync::historyCursor(result, older);
        auto requesting =
            chatRequest(ChatMessageSync::pagePath(peerID, deviceID, true, cursor), "GET", std::nullopt, stop);
        const QByteArray body = co_await std::move(requesting);
        stale.check();
        ChatRecords::MessagePage page = ChatRecords::MessagePage::decode(body);
        ChatPeerIDSet olderPeers = m_peersWithOlderMessages;
        if (ChatMessageSync::olderRemain(page)) {
            olderPeers.insert(peerID);
        } else {
            olderPeers.remove(peerID);
        }
        setPeersWithOlderMessages(std::move(olderPeers));
        result.envelopes = std::move(page.messages);
        co_return result;
    }
    qint64 cursor = result.delivered ? result.delivered->newest : 0;
    for (int pages = 0;; ++pages) {
        async::throwIfCancelled(stop);
        auto requesting = chatRequest(ChatMessageSync::pagePath(peerID, deviceID, false, cursor), "GET",
                                      std::nullopt, stop);
        const QByteArray body = co_await std::move(requesting);
        stale.check();
        ChatRecords::MessagePage page = ChatRecords::MessagePage::decode(body);
        const std::optional<qint64> next = ChatMessageSync::nextNewCursor(page, cursor);
        std::move(page.messages.begin(), page.messages.end(), std::back_inserter(result.envelopes));
        if (!next || pages + 1 == ChatMessageSync::kMaximumNewPages) {
            break;
        }
        cursor = *next;
    }
    co_return result;
}

QCoro::Task<void> ChatStore::loadMessages(QUuid peerID, bool older, std::stop_token stop) {
    const Staleness stale = staleness(stop);
    if (!m_messageSync.beginLoad(peerID)) {
        co_return;
    }
    // After a purge the state belongs to whatever started since; it is left alone.
    const QScopeGuard<std::function<void()>> release([this, unpurged = staleness(), peerID] {
        if (unpurged.isCurrent()) {
            m_messageSync.endLoad(peerID);
        }
    });

    if (!m_trust.localDevice()) {
        throw LiveError(QStringLiteral("E2EE-ключ не загружен."));
    }
    // A copy: a purge may drop the store's device while this load waits.
    const ChatE2EE::LocalDevice device = *m_trust.localDevice();
    auto fetchingOwn = verifiedRegistry(device.userID(), true, stop);
    const ChatE2EE::VerifiedRegistry ownRegistry = co_await std::move(fetchingOwn);
    stale.check();

    auto fetching = fetchMessagePages(peerID, device.deviceID(), older, stale, stop);
    ChatMessageSync::FetchedPages fetched = co_await std::move(fetching);
    std::stable_sort(fetched.envelopes.begin(), fetched.envelopes.end(),
                     [](const auto& a, const auto& b) { return a.sequence < b.sequence; });

    const std::vector<ChatPageIntake::Envelope> decided = intakeEnvelopes(fetched.envelopes);
    ChatPageIntake intake(seenHashIn(m_trust.persisted()), m_messageSync.acceptedHashes());
    intake.noteShown(m_shownIndex.current(peerID, m_messages.value(peerID)).ids, decided);
    std::optional<ChatE2EE::VerifiedRegistry> peerRegistry;
    ChatE2EE::ReplayGuard loadGuard;

    for (std::size_t i = 0; i < decided.size(); ++i) {
        const ChatRecords::MessagePage::Envelope& envelope = fetched.envelopes[i];
        if (!intake.needsOpening(decided[i])) {
            continue;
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
                                        senderDeviceID, device.deviceID(), decided[i].messageID};
        const ChatE2EE::MessagePlaintext plaintext =
            openEnvelope(envelope, routing, device, sender, loadGuard);
        if (plaintext.safety() && !fromThisAccount) {
            auto receiving =
                receiveSafetyMessage(peerID, decided[i], plaintext, device.deviceID(), stale, stop);
            co_await std::move(receiving);
        }
        intake.accept(decided[i], displayed(plaintext, fromThisAccount, envelope.sequence));
    }

    // The page is processed: only now do its envelopes count as seen. Their records are handed to
    // the writer before the page shows (the hand-over orders the write, and the writer never drops
    // what it accepted), but the page does not wait for the keychain: the load does, and a failed
    // write takes the page back, so nothing stays shown whose record the keychain refused.
    std::optional<QCoro::Task<void>> storing;
    if (!intake.accepted().isEmpty()) {
        recordSeen(m_trust.persisted(), peerID, intake.accepted());
        storing.emplace(persist());
    }

    // Merged into the list as it is now: messages queued, sent or failed while this load waited keep
    // their entries and states. In place: an observer holding the old list keeps its own copy.
    QList<ChatDisplayedMessage>& list = m_messages[peerID];
    // Read again: the list may have grown while the page was opened.
    const ChatShownIndex::View index = m_shownIndex.current(peerID, list);
    const QSet<QUuid> shown = mergeChatMessages(list, index.ids, index.orderUnknownFrom, intake.takeAdded());
    m_shownIndex.merged(peerID, list, shown);
    m_changes.mark(Change::messages);
    updateUnreadCount(peerID, true);

    if (storing) {
        const Staleness unpurged = staleness();
        try {
            co_await std::move(*storing);
        } catch (...) {
            if (unpurged.isCurrent() && !shown.isEmpty()) {
                withdrawChatMessages(m_messages[peerID], shown);
                m_shownIndex.forget(peerID);
                m_changes.mark(Change::messages);
                updateUnreadCount(peerID);
            }
            throw;
        }
        stale.check();
    }
    m_messageSync.finish(peerID, fetched, intake.accepted());
}
