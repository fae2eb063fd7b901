// The send queue: one worker sends queued messages strictly one after another, each sealed for every
// active device of both accounts and posted in one request.
#include "chat/store/ChatStore.h"

#include "chat/e2ee/ChatE2EE.h"
#include "chat/e2ee/ChatEnvelope.h"
#include "chat/e2ee/ChatPlaintext.h"
#include "core/Clock.h"
#include "core/Errors.h"

#include <QDateTime>
#include <QFile>

namespace {

const QString kPeerCannotReceive =
    QStringLiteral("У собеседника ещё не настроены защищённые чаты. Попросите его открыть раздел «Чаты» в "
                   "Velarin, затем повторите отправку.");
const QString kNoConnection =
    QStringLiteral("Нет связи с сервером. Проверьте интернет и повторите отправку.");
const QString kServerDown = QStringLiteral("Сервер временно недоступен. Повторите отправку чуть позже.");
const QString kNoPeerDevice = QStringLiteral("У собеседника нет доступного доверенного E2EE-устройства.");

// Descriptions that mean the peer cannot receive, whoever raised them.
const QStringList kPeerCannotReceivePhrases = {
    QStringLiteral("не активировал защищённые чаты"),
    QStringLiteral("нет активного E2EE-устройства"),
    QStringLiteral("нет доступного доверенного E2EE-устройства"),
};

// The sender's time stamp: UTC with milliseconds, the form the plaintext accepts.
QString timestamp(const Clock* clock) {
    const QDateTime now = clock ? clock->wallNow() : QDateTime::currentDateTimeUtc();
    return now.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

// How a message that is not sent yet is shown: its media only as the first attachment's kind.
ChatDisplayedMessage unsentMessage(const ChatStore::PendingSend& send, ChatMessageDeliveryState state,
                                   const std::optional<QString>& failureMessage) {
    ChatDisplayedMessage message;
    message.id = send.messageID;
    message.text = send.text;
    message.sentAt = send.sentAt;
    message.outgoing = true;
    message.replyTo = send.replyTo;
    message.deliveryState = state;
    if (!send.attachments.isEmpty()) {
        message.pendingMediaKind = send.attachments.first().kind;
    }
    message.failureMessage = failureMessage;
    return message;
}

// The message sealed for every active device of both registries; `sealedForPeer` tells whether the
// peer got at least one envelope.
ChatRecords::SendRequest sendRequest(const ChatStore::PendingSend& pending,
                                     const ChatE2EE::MessagePlaintext& plaintext,
                                     const QList<ChatE2EE::AttachmentManifest>& manifests,
                                     const ChatE2EE::VerifiedRegistry& own,
                                     const ChatE2EE::VerifiedRegistry& peer, bool& sealedForPeer) {
    const QUuid ownID = pending.sender.userID();
    ChatRecords::SendRequest request;
    request.recipientUserID = pending.peerID;
    request.clientMessageID = pending.messageID;
    request.senderDeviceID = pending.sender.deviceID();
    request.senderRegistryVersion = own.checkpoint().minimumRegistryVersion();
    request.recipientRegistryVersion = peer.checkpoint().minimumRegistryVersion();
    request.protocolVersion = 1;
    request.safety = pending.safety;
    for (const ChatE2EE::AttachmentManifest& manifest : manifests) {
        request.blobIDs.append(manifest.blobID());
    }
    sealedForPeer = false;
    for (const ChatE2EE::VerifiedRegistry* registry : {&own, &peer}) {
        for (const ChatE2EE::VerifiedDevice& device : registry->devices()) {
            const QUuid recipientUser = device.bundle().userID();
            const ChatE2EE::Routing routing{ownID,
                                            recipientUser,
                                            recipientUser == ownID ? pending.peerID : ownID,
                                            pending.sender.deviceID(),
                                            device.deviceID(),
                                            pending.messageID};
            const ChatE2EE::OpaqueEnvelope envelope =
                ChatE2EE::seal(plaintext, routing, pending.sender, device);
            request.envelopes.append(
                {device.deviceID(), ChatE2EE::base64URLEncodedString(envelope.encoded())});
            sealedForPeer = sealedForPeer || registry == &peer;
        }
    }
    return request;
}

} // namespace

bool ChatStore::enqueueSend(const QString& text, const std::optional<QUuid>& replyTo,
                            const QList<ChatPendingAttachment>& attachments, bool safety) {
    if (!m_selectedPeerID || !m_trust.localDevice()) {
        return false;
    }
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() && attachments.isEmpty()) {
        return false;
    }
    PendingSend send{newUUID(),
                     *m_selectedPeerID,
                     *m_trust.localDevice(),
                     trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed),
                     timestamp(m_environment.clock),
                     replyTo,
                     attachments,
                     safety};
    m_messages[send.peerID].append(unsentMessage(send, ChatMessageDeliveryState::sending, std::nullopt));
    m_sendQueue.append(std::move(send));
    m_changes.mark(Change::messages);
    setError(std::nullopt);
    startSendWorker();
    return true;
}

void ChatStore::retrySend(const QUuid& messageID) {
    const auto failed = m_failedSends.constFind(messageID);
    if (failed == m_failedSends.cend()) {
        return;
    }
    PendingSend send = *failed;
    m_failedSends.erase(failed);
    updateMessage(send, ChatMessageDeliveryState::sending, std::nullopt);
    m_sendQueue.append(std::move(send));
    setError(std::nullopt);
    startSendWorker();
}

void ChatStore::startSendWorker() {
    if (m_sendWorker.isRunning()) {
        return;
    }
    setSending(true);
    QPointer<ChatStore> self(this);
    async::TaskHandle worker = async::TaskHandle::start([self](std::stop_token stop) -> QCoro::Task<void> {
        if (self) {
            co_await self->drainSendQueue(stop);
        }
    });
    // A worker that already ended (and may have started its successor) is not kept.
    if (worker.isRunning()) {
        m_sendWorker = std::move(worker);
    }
}

QCoro::Task<void> ChatStore::drainSendQueue(std::stop_token stop) {
    const Staleness stale = staleness(stop);
    // Whether this worker still owns the queue, whatever its token says.
    const Staleness unpurged = staleness();
    while (!m_sendQueue.isEmpty() && !stop.stop_requested()) {
        const PendingSend pending = m_sendQueue.takeFirst();
        m_activeSend = pending;
        bool cancelled = false;
        try {
            auto sending = performSend(pending, stop);
            const ChatDisplayedMessage sent = co_await std::move(sending);
            stale.check();
            replaceMessage(sent, pending.peerID);
            if (sent.sequence) {
                markRead(pending.peerID, *sent.sequence);
            }
            m_failedSends.remove(pending.messageID);
            for (const ChatPendingAttachment& attachment : pending.attachments) {
                m_pendingUploadManifests.remove(attachment.id);
                QFile::remove(attachment.url.toLocalFile());
            }
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            // A purge reset the queue meanwhile (or the store is gone): write nothing.
            if (!unpurged.isCurrent()) {
                co_return;
            }
            if (isCancellation(error)) {
                cancelled = true;
            } else {
                const QString text = userFacingSendFailure(error);
                m_failedSends.insert(pending.messageID, pending);
                updateMessage(pending, ChatMessageDeliveryState::failed, text);
                setError(text);
            }
        }
        m_activeSend.reset();
        if (cancelled) {
            break;
        }
    }
    if (!unpurged.isCurrent()) {
        co_return;
    }
    m_activeSend.reset();
    setSending(false);
    // This worker is ending; its handle goes without stopping anything that is still to run.
    const async::TaskHandle finished = std::move(m_sendWorker);
    if (!m_sendQueue.isEmpty()) {
        startSendWorker();
    }
}

QCoro::Task<ChatDisplayedMessage> ChatStore::performSend(PendingSend pending, std::stop_token stop) {
    const Staleness stale = staleness(stop);
    stale.check();
    const QUuid ownID = pending.sender.userID();

    // An untrusted or missing registry fails the send before any attachment is uploaded.
    {
        auto ownCheck = verifiedRegistry(ownID, true, stop);
        (void)co_await std::move(ownCheck);
        stale.check();
        auto peerCheck = verifiedRegistry(pending.peerID, false, stop);
        (void)co_await std::move(peerCheck);
        stale.check();
    }

    auto uploading = prepareAndUpload(pending.attachments, stop);
    const QList<ChatE2EE::AttachmentManifest> manifests = co_await std::move(uploading);
    stale.check();

    std::optional<ChatE2EE::ReplyTarget> reply;
    if (pending.replyTo) {
        reply = ChatE2EE::ReplyTarget{*pending.replyTo};
    }
    const ChatE2EE::MessagePlaintext plaintext(pending.messageID, pending.sentAt, pending.text, reply,
                                               manifests, pending.safety);

    // Fresh registries: the ones sealed for.
    auto ownFetch = verifiedRegistry(ownID, true, stop);
    const ChatE2EE::VerifiedRegistry own = co_await std::move(ownFetch);
    stale.check();
    auto peerFetch = verifiedRegistry(pending.peerID, false, stop);
    const ChatE2EE::VerifiedRegistry peer = co_await std::move(peerFetch);
    stale.check();

    bool sealedForPeer = false;
    const ChatRecords::SendRequest request =
        sendRequest(pending, plaintext, manifests, own, peer, sealedForPeer);
    if (!sealedForPeer) {
        throw LiveError(kNoPeerDevice);
    }

    auto posting = chatRequest(QStringLiteral("/mobile/chat/messages"), "POST", request.encoded(), stop);
    const QByteArray answer = co_await std::move(posting);
    stale.check();
    const ChatRecords::SendReceipt receipt = ChatRecords::SendReceipt::decode(answer);

    if (pending.safety) {
        for (qsizetype i = 0; i < pending.attachments.size() && i < manifests.size(); ++i) {
            auto keeping = installSentSafetyMedia(pending.attachments[i].url, manifests[i], stop);
            co_await std::move(keeping);
            stale.check();
        }
        m_trust.persisted().safetyPlaintexts.insert(
            QString::number(receipt.sequence),
            PersistedSafetyMessage{pending.peerID, receipt.sequence, true, plaintext, true});
        auto storing = persist();
        co_await std::move(storing);
        stale.check();
    }

    ChatDisplayedMessage sent;
    sent.id = pending.messageID;
    sent.text = plaintext.text();
    sent.sentAt = plaintext.sentAt();
    sent.outgoing = true;
    if (plaintext.replyTo()) {
        sent.replyTo = plaintext.replyTo()->clientMessageID;
    }
    sent.attachments = plaintext.attachments();
    sent.sequence = receipt.sequence;
    sent.deliveryState = ChatMessageDeliveryState::sent;
    co_return sent;
}

void ChatStore::updateMessage(const PendingSend& send, ChatMessageDeliveryState state,
                              const std::optional<QString>& failureMessage) {
    const auto list = m_messages.find(send.peerID);
    if (list == m_messages.end()) {
        return;
    }
    for (ChatDisplayedMessage& message : *list) {
        if (message.id == send.messageID) {
            message = unsentMessage(send, state, failureMessage);
            m_changes.mark(Change::messages);
            return;
        }
    }
}

void ChatStore::replaceMessage(ChatDisplayedMessage message, const QUuid& peerID) {
    QList<ChatDisplayedMessage>& list = m_messages[peerID];
    for (ChatDisplayedMessage& shown : list) {
        if (shown.id == message.id) {
            shown = std::move(message);
            m_changes.mark(Change::messages);
            return;
        }
    }
    list.append(std::move(message));
    m_changes.mark(Change::messages);
}

QString ChatStore::userFacingSendFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const LiveHTTPError& failure) {
        if (failure.code() == QLatin1String("recipient_unavailable")) {
            return kPeerCannotReceive;
        }
    } catch (...) {
    }
    const QString description = describeError(error);
    for (const QString& phrase : kPeerCannotReceivePhrases) {
        if (description.contains(phrase, Qt::CaseInsensitive)) {
            return kPeerCannotReceive;
        }
    }
    try {
        std::rethrow_exception(error);
    } catch (const UrlError&) {
        return kNoConnection;
    } catch (const LiveHTTPError& failure) {
        if (failure.status() >= 500) {
            return kServerDown;
        }
    } catch (...) {
    }
    return description;
}
