/*
 * Runs the two loops that bring call events in, and tears them down at logout. The event loop
 * reads pages from a cursor and backs off on failure, while the poll reads the current list at a
 * fixed pause without a cursor; both pass what they get to handleTransportEvent(). Each start
 * creates a generation id, and a loop whose generation is no longer the stored one ends at its
 * next check. The generation must therefore be set before the loops start, and cleared at logout
 * together with the call state.
 */
#include "calls/CallService.h"

#include "calls/CallApplicationState.h"
#include "core/Clock.h"

#include <QPointer>

#include <algorithm>
#include <functional>

using namespace std::chrono_literals;

namespace {

constexpr auto kFirstRetryDelay = 1s;
constexpr auto kLongestRetryDelay = 15s;
// Counted from the end of one round to the start of the next, so a slow request stretches the
// interval and polls never overlap.
constexpr auto kForegroundPollInterval = 2s;

QString reconnectingText() {
    return QStringLiteral("Связь с сервером звонков восстанавливается…");
}

} // namespace

void CallService::startListening() {
    if (m_eventTask.isValid()) {
        return;
    }
    const QUuid generation = QUuid::createUuid();
    async::ChangeBatch batch(m_changes);
    // Set before the tasks start: a loop that begins at once tests this value first and would end
    // immediately if it were missing.
    m_listenerGeneration = generation;
    m_changes.mark(ListeningChange);
    m_mediaSession->refreshDevices();
    // Both loops start at once, while the service surely lives, and hold it weakly from then on.
    m_eventTask = async::TaskHandle::start(std::bind_front(&CallService::runEventLoop, this, generation));
    m_foregroundPollTask =
        async::TaskHandle::start(std::bind_front(&CallService::runForegroundPolling, this, generation));
}

void CallService::stopListeningForLogout() {
    async::ChangeBatch batch(m_changes);
    if (m_listenerGeneration) {
        m_changes.mark(ListeningChange);
    }
    m_listenerGeneration.reset();
    m_eventTask = {};
    m_foregroundPollTask = {};
    // Only the copy in memory goes; the first pass after a restart reads the stored cursor again.
    m_eventCursor.reset();
    // Chosen before setState() clears the call id. The media owner comes first because the hold on
    // camera and microphone is what has to be given back, even if the shown call is a different
    // one.
    const std::optional<QUuid> release = m_mediaOwnerCallID ? m_mediaOwnerCallID : m_state.callID;
    setState(CallState{});
    m_pendingInvite.reset();
    m_pendingOutgoing.reset();
    m_activeLocalDeviceID.reset();
    m_activeRemoteDeviceID.reset();
    setMediaConnectCallID(std::nullopt);
    m_acceptedAt.reset();
    setMediaReady(false);
    setSignalingWarning(std::nullopt);
    if (release) {
        startMediaRelease(*release);
    }
}

void CallService::startMediaRelease(QUuid callID) {
    // The lambda captures nothing and takes its values as parameters, which are copied into the
    // coroutine frame; captures would die with the lambda object while the coroutine still runs.
    async::detach(*this, [](QPointer<CallService> self, QUuid callID) -> QCoro::Task<void> {
        if (self) {
            auto releasing = self->releaseMedia(callID);
            co_await std::move(releasing);
        }
    }(QPointer<CallService>(this), callID));
}

async::Staleness CallService::listenerStaleness(const QUuid& generation, std::stop_token stop) const {
    return async::Staleness(this, std::move(stop),
                            [this, generation] { return m_listenerGeneration == generation; });
}

// The loop's coroutine holds the service only weakly between waits; every wait is followed by the same
// check, so a stopped or restarted listener's late results drop out without a trace.
QCoro::Task<void> CallService::runEventLoop(QUuid generation, std::stop_token stop) {
    const async::Staleness current = listenerStaleness(generation, stop);
    Clock::Duration delay = kFirstRetryDelay;
    while (current.isCurrent()) {
        // Kept outside the try block so that the back-off below can wait, which a catch handler
        // may not do.
        std::exception_ptr failure;
        try {
            auto pass = runEventPass(generation, stop);
            if (!co_await std::move(pass)) {
                co_return;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!current.isCurrent()) {
            co_return;
        }
        // A good pass ends the back-off and is followed by the next without a pause, so the pace
        // is set by how long nextEvents() takes.
        if (!failure) {
            setSignalingWarning(std::nullopt);
            delay = kFirstRetryDelay;
            continue;
        }
        if (isCancellation(failure)) {
            co_return;
        }
        setSignalingWarning(reconnectingText());
        try {
            auto pause = m_environment.clock->sleep(delay, stop);
            co_await std::move(pause);
        } catch (...) {
            co_return;
        }
        if (!current.isCurrent()) {
            co_return;
        }
        // Doubled after each failed pass and capped: the pauses run 1, 2, 4, 8, then 15 s, since
        // 16 exceeds the limit.
        delay = std::min<Clock::Duration>(2 * delay, kLongestRetryDelay);
    }
}

QCoro::Task<bool> CallService::runEventPass(QUuid generation, std::stop_token stop) {
    const async::Staleness current = listenerStaleness(generation, stop);
    const CallLocalIdentity identity = m_keyProvider->localIdentity();
    // Loaded from the key provider only while memory holds none; if nothing is stored either, the
    // request goes out without a cursor.
    if (!m_eventCursor) {
        m_eventCursor = m_keyProvider->eventCursor();
    }
    auto reading = m_transport->nextEvents(identity, m_eventCursor, stop);
    const CallEventPage page = co_await std::move(reading);
    if (!current.isCurrent()) {
        co_return false;
    }
    // Events are handled strictly in page order, each finished before the next starts, and the
    // listener is checked around each one because a handler's wait may outlast it.
    for (const CallTransportEvent& event : page.events) {
        if (!current.isCurrent()) {
            co_return false;
        }
        auto handling = handleTransportEvent(event, identity, generation, stop);
        co_await std::move(handling);
        if (!current.isCurrent()) {
            co_return false;
        }
    }
    if (page.cursor && page.cursor != m_eventCursor) {
        // Stored only once every event of its page was handled; a failure leaves the old cursor,
        // so the same events come again and are no-ops.
        m_keyProvider->persistEventCursor(*page.cursor);
        // Advanced after the write: if persisting throws, memory keeps the old cursor and the next
        // pass asks from there again.
        m_eventCursor = page.cursor;
    }
    co_return current.isCurrent();
}

QCoro::Task<void> CallService::runForegroundPolling(QUuid generation, std::stop_token stop) {
    const async::Staleness current = listenerStaleness(generation, stop);
    while (current.isCurrent()) {
        const bool active = !m_environment.application || m_environment.application->isActive();
        // While the application is inactive the request is skipped but the pause still runs, so
        // polling resumes within about 2 s of its return.
        if (active) {
            std::optional<CallLocalIdentity> identity;
            QList<CallTransportEvent> events;
            try {
                identity = m_keyProvider->localIdentity();
                auto listing = m_transport->currentEvents(*identity, stop);
                events = co_await std::move(listing);
            } catch (...) {
                if (isCancellation(std::current_exception())) {
                    co_return;
                }
                // An empty identity marks the round as failed, and the loop below then walks an
                // empty list. A failed poll shows no warning and is simply tried again after the
                // pause.
                identity.reset();
            }
            if (!current.isCurrent()) {
                co_return;
            }
            // The conditional yields a temporary list that the range-for keeps alive through the
            // waits in its body.
            for (const CallTransportEvent& event : identity ? events : QList<CallTransportEvent>{}) {
                auto handling = handleTransportEvent(event, *identity, generation, stop);
                co_await std::move(handling);
                if (!current.isCurrent()) {
                    co_return;
                }
            }
        }
        try {
            auto pause = m_environment.clock->sleep(kForegroundPollInterval, stop);
            co_await std::move(pause);
        } catch (...) {
            co_return;
        }
    }
}
