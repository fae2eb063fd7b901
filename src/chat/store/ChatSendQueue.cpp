#include "chat/store/ChatSendQueue.h"

#include "core/Errors.h"

#include <QFile>
#include <QStringList>
#include <QUrl>

namespace {

const QString kPeerCannotReceive =
    QStringLiteral("У собеседника ещё не настроены защищённые чаты. Попросите его открыть раздел «Чаты» в "
                   "Velarin, затем повторите отправку.");
const QString kNoConnection =
    QStringLiteral("Нет связи с сервером. Проверьте интернет и повторите отправку.");
const QString kServerDown = QStringLiteral("Сервер временно недоступен. Повторите отправку чуть позже.");

// Descriptions that mean the peer cannot receive, whoever raised them.
const QStringList kPeerCannotReceivePhrases = {
    QStringLiteral("не активировал защищённые чаты"),
    QStringLiteral("нет активного E2EE-устройства"),
    QStringLiteral("нет доступного доверенного E2EE-устройства"),
};

void removeFiles(const ChatSendQueue::PendingSend& send) {
    for (const ChatPendingAttachment& attachment : send.attachments) {
        if (attachment.url.isLocalFile()) {
            QFile::remove(attachment.url.toLocalFile());
        }
    }
}

} // namespace

ChatSendQueue::ChatSendQueue(Host& host, std::unique_ptr<Sender> sender)
    : m_host(host)
    , m_sender(std::move(sender)) {}

// The worker's handle stops it here; it leaves at its next check, since its host's staleness
// watches the object this queue lives in.
ChatSendQueue::~ChatSendQueue() = default;

void ChatSendQueue::enqueue(PendingSend send) {
    m_host.sendQueued(send, false);
    m_queue.append(std::move(send));
    startWorker();
}

void ChatSendQueue::retry(const QUuid& messageID) {
    const auto failed = m_failed.constFind(messageID);
    if (failed == m_failed.cend()) {
        return;
    }
    PendingSend send = *failed;
    m_failed.erase(failed);
    m_host.sendQueued(send, true);
    m_queue.append(std::move(send));
    startWorker();
}

void ChatSendQueue::purge() {
    m_worker.cancel();
    m_worker = {};
    for (const PendingSend& send : std::as_const(m_queue)) {
        removeFiles(send);
    }
    for (const PendingSend& send : std::as_const(m_failed)) {
        removeFiles(send);
    }
    if (m_active) {
        removeFiles(*m_active);
    }
    m_queue.clear();
    m_failed.clear();
    m_active.reset();
    m_sender->purge();
    m_host.sendingChanged(false);
}

void ChatSendQueue::startWorker() {
    if (m_worker.isRunning()) {
        return;
    }
    m_host.sendingChanged(true);
    async::TaskHandle worker =
        async::TaskHandle::start([this](std::stop_token stop) -> QCoro::Task<void> { co_await drain(stop); });
    // A worker that already ended (and may have started its successor) is not kept.
    if (worker.isRunning()) {
        m_worker = std::move(worker);
    }
}

QCoro::Task<void> ChatSendQueue::drain(std::stop_token stop) {
    const async::Staleness stale = m_host.staleness(stop);
    // Whether this worker still owns the queue, whatever its token says.
    const async::Staleness unpurged = m_host.staleness({});
    while (!m_queue.isEmpty() && !stop.stop_requested()) {
        const PendingSend pending = m_queue.takeFirst();
        m_active = pending;
        bool cancelled = false;
        try {
            auto delivering = deliver(pending, stop);
            ChatDisplayedMessage sent = co_await std::move(delivering);
            stale.check();
            m_host.sendDelivered(pending, std::move(sent));
            m_sender->forgetUploads(pending.attachments);
            m_failed.remove(pending.messageID);
            removeFiles(pending);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            // A purge reset the queue meanwhile (or its owner is gone): write nothing.
            if (!unpurged.isCurrent()) {
                co_return;
            }
            if (isCancellation(error)) {
                cancelled = true;
            } else {
                m_failed.insert(pending.messageID, pending);
                m_host.sendFailed(pending, userFacingFailure(error));
            }
        }
        m_active.reset();
        if (cancelled) {
            break;
        }
    }
    if (!unpurged.isCurrent()) {
        co_return;
    }
    m_active.reset();
    m_host.sendingChanged(false);
    // This worker is ending; its handle goes without stopping anything that is still to run.
    const async::TaskHandle finished = std::move(m_worker);
    if (!m_queue.isEmpty()) {
        startWorker();
    }
}

QCoro::Task<ChatDisplayedMessage> ChatSendQueue::deliver(PendingSend pending, std::stop_token stop) {
    const async::Staleness stale = m_host.staleness(stop);
    auto sending = m_sender->send(pending, stop);
    Sent sent = co_await std::move(sending);
    stale.check();
    if (pending.safety) {
        auto keeping = m_host.keepSentSafetyMessage(pending, sent.plaintext, sent.sequence, stop);
        co_await std::move(keeping);
        stale.check();
    }
    co_return std::move(sent.shown);
}

ChatDisplayedMessage ChatSendQueue::unsentMessage(const PendingSend& send, ChatMessageDeliveryState state,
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

QString ChatSendQueue::userFacingFailure(const std::exception_ptr& error) {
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
