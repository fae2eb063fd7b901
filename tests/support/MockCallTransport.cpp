/*
 * Stands in for the call server: call actions are logged by ID, and events queued by a test come
 * back through the feed. nextEvents() and currentEvents() drain the same queue, so an event is
 * handed out once, to whichever asks first. The clock passed in drives the empty feed's pause and
 * the timestamps, and must outlive the transport.
 */
#include "MockCallTransport.h"

#include "core/Clock.h"
#include "core/Errors.h"

#include <chrono>
#include <utility>

using namespace std::chrono_literals;

namespace {

constexpr auto kEmptyFeedPause = 100ms;
constexpr qint64 kCredentialLifetimeSeconds = 300;

// The expiry is fixed when the transport is built and joinGrant() copies it unchanged: built at
// 12:00:00, a grant asked for at 12:04:00 still expires at 12:05:00.
CallJoinCredentials placeholderCredentials(const Clock& clock) {
    CallJoinCredentials credentials;
    credentials.serverURL = QUrl(QStringLiteral("wss://media.invalid"));
    credentials.participantToken = QStringLiteral("standby-participant-token");
    credentials.roomName = QStringLiteral("standby-room");
    credentials.localDeviceID = QUuid::createUuid();
    credentials.remoteDeviceID = QUuid::createUuid();
    credentials.expiresAt = clock.wallNow().addSecs(kCredentialLifetimeSeconds);
    return credentials;
}

} // namespace

MockCallTransport::MockCallTransport(Clock& clock, std::optional<CallJoinCredentials> credentials)
    : acceptedCredentials(credentials ? std::move(*credentials) : placeholderCredentials(clock))
    , m_clock(clock) {}

MockCallTransport::~MockCallTransport() = default;

QCoro::Task<void> MockCallTransport::startOutgoing(OutgoingCallRequest request, std::stop_token) {
    outgoingRequests.append(std::move(request));
    co_return;
}

QCoro::Task<AcceptedCallInfo> MockCallTransport::accept(QUuid callID, QUuid deviceID, std::stop_token) {
    acceptedCallIDs.append(callID);
    // The remote device comes from the stored credentials; with placeholders it is a random ID
    // that stays the same for every accepted call.
    co_return AcceptedCallInfo{callID, acceptedCredentials.remoteDeviceID, deviceID, m_clock.wallNow()};
}

QCoro::Task<void> MockCallTransport::decline(QUuid callID, QUuid, std::stop_token) {
    declinedCallIDs.append(callID);
    co_return;
}

QCoro::Task<void> MockCallTransport::end(QUuid callID, QUuid, std::stop_token) {
    endedCallIDs.append(callID);
    co_return;
}

QCoro::Task<CallJoinCredentials> MockCallTransport::joinGrant(QUuid, QUuid localDeviceID,
                                                              QUuid remoteDeviceID, QDateTime startedAt,
                                                              std::stop_token) {
    // Works on a copy, so the devices and start time of one grant do not leak into the next.
    CallJoinCredentials credentials = acceptedCredentials;
    credentials.localDeviceID = localDeviceID;
    credentials.remoteDeviceID = remoteDeviceID;
    credentials.startedAt = std::move(startedAt);
    co_return credentials;
}

QCoro::Task<CallEventPage> MockCallTransport::nextEvents(CallLocalIdentity, std::optional<QString>,
                                                         std::stop_token stop) {
    if (queuedEvents.isEmpty()) {
        // Taken before suspending, because the transport may be destroyed during the pause; the
        // check afterwards must come before any member is touched.
        const std::weak_ptr<bool> alive = m_alive;
        auto pause = m_clock.sleep(kEmptyFeedPause, std::move(stop));
        co_await std::move(pause);
        if (alive.expired()) {
            throw CancellationError();
        }
    }
    // Events queued during the pause belong to this page.
    CallEventPage page;
    // Emptying the queue here keeps events from repeating. The page may still be empty after the
    // pause, yet the cursor moves on by one; the cursor the caller passes in is ignored, so
    // nothing is replayed.
    page.events = std::exchange(queuedEvents, {});
    ++cursor;
    page.cursor = QString::number(cursor);
    co_return page;
}

// Answers at once even when the queue is empty, and leaves the cursor alone.
QCoro::Task<QList<CallTransportEvent>> MockCallTransport::currentEvents(CallLocalIdentity, std::stop_token) {
    co_return std::exchange(queuedEvents, {});
}

void MockCallTransport::enqueue(CallTransportEvent event) {
    queuedEvents.append(std::move(event));
}
