/*
 * Keeps two independent records, one for the call and one for the chat recording, in a state block
 * shared with pending waits. A recording is refused while either record is set, but a call looks
 * only at the call record. So a call reserves first, then awaits waitForChatRelease, which polls
 * until the recording's token is gone.
 */
#include "calls/CallMediaArbiter.h"

#include "core/Clock.h"

struct CallMediaArbiter::State {
    // Set exactly while callHolders is non-empty; reserveForCall and releaseCall keep the two in
    // step.
    std::optional<QUuid> callOwnerID;
    // The holders sharing the call's hold; the hold ends with the last one.
    QList<QUuid> callHolders;
    std::optional<QUuid> chatOwnerID;

    [[nodiscard]] bool holds(const QUuid& holderID, const QUuid& callID) const {
        return callOwnerID == callID && callHolders.contains(holderID);
    }
};

CallMediaArbiter::CallMediaArbiter(Clock& clock)
    : m_clock(clock)
    , m_state(std::make_shared<State>()) {}

CallMediaArbiter::~CallMediaArbiter() = default;

std::optional<QUuid> CallMediaArbiter::reserveForChat() {
    if (m_state->callOwnerID || m_state->chatOwnerID) {
        return std::nullopt;
    }
    m_state->chatOwnerID = QUuid::createUuid();
    return m_state->chatOwnerID;
}

void CallMediaArbiter::releaseChat(QUuid ownerID) {
    if (m_state->chatOwnerID == ownerID) {
        m_state->chatOwnerID.reset();
    }
}

bool CallMediaArbiter::reserveForCall(QUuid holderID, QUuid callID) {
    if (m_state->callOwnerID && *m_state->callOwnerID != callID) {
        return false;
    }
    m_state->callOwnerID = callID;
    if (!m_state->callHolders.contains(holderID)) {
        m_state->callHolders.append(holderID);
    }
    return true;
}

void CallMediaArbiter::releaseCall(QUuid holderID, QUuid callID) {
    if (!m_state->holds(holderID, callID)) {
        return;
    }
    m_state->callHolders.removeOne(holderID);
    // With holders A and B on one call, A's release leaves [B] and the call id in place; B's
    // release empties the list and clears the id.
    if (m_state->callHolders.isEmpty()) {
        m_state->callOwnerID.reset();
    }
}

QCoro::Task<void> CallMediaArbiter::waitForChatRelease(QUuid holderID, QUuid callID, std::stop_token stop) {
    const std::shared_ptr<State> state = m_state;
    // Both locals are taken before the first suspension, because `this` may be gone after it. The
    // clock itself must outlive the wait.
    Clock* const clock = &m_clock;
    if (!state->holds(holderID, callID)) {
        throw CancellationError();
    }
    int pauses = 0;
    while (state->chatOwnerID) {
        auto pause = clock->sleep(kReleasePause, stop);
        co_await std::move(pause);
        // The hold may have been released during the pause. This is tested before the count, so a
        // lost hold ends as a cancellation even on the last pause.
        if (!state->holds(holderID, callID)) {
            throw CancellationError();
        }
        if (++pauses >= kMaximumReleasePauses) {
            throw CallMediaArbiterError::chatMediaDidNotStop();
        }
    }
}

std::optional<QUuid> CallMediaArbiter::callOwnerID() const {
    return m_state->callOwnerID;
}

std::optional<QUuid> CallMediaArbiter::chatOwnerID() const {
    return m_state->chatOwnerID;
}

bool CallMediaArbiter::holdsCall(QUuid holderID, QUuid callID) const {
    return m_state->holds(holderID, callID);
}

QString CallMediaArbiterError::description() const {
    switch (m_kind) {
    case Kind::ChatMediaDidNotStop:
        return QStringLiteral("Не удалось освободить камеру или микрофон от записи сообщения.");
    }
    return {};
}
