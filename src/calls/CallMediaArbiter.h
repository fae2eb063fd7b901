#pragma once

#include "core/Errors.h"

#include <QCoroTask>
#include <QList>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

class Clock;

// Who holds camera and microphone in this process: at most one call and at most one chat recording.
// A call may take them over while a recording still holds them and then waits a bounded time for
// the recording to let go. The arbiter only keeps the record: it touches no device and tells nobody;
// telling the chat side to stop is the call service's business.
//
// One per process, made by the composition root and handed to every tab. A call's hold is keyed by
// the call id and by the holder that asked (one id per call service): two tabs of this process in
// the same call (one calling the other) share the call's hold, and each release gives back only the
// releasing holder's share, so a tab whose start failed never frees the devices of the other.
class CallMediaArbiter final {
public:
    static constexpr auto kReleasePause = std::chrono::milliseconds(50);
    static constexpr int kMaximumReleasePauses = 100;

    explicit CallMediaArbiter(Clock& clock);
    ~CallMediaArbiter();
    CallMediaArbiter(const CallMediaArbiter&) = delete;
    CallMediaArbiter& operator=(const CallMediaArbiter&) = delete;

    // A new token for a chat recording, or none while a call or another recording holds the devices.
    [[nodiscard]] std::optional<QUuid> reserveForChat();
    // Ends the recording's hold when `ownerID` is its token; any other token changes nothing.
    void releaseChat(QUuid ownerID);

    // True when the call now holds the devices: nothing held them for a call, or the same call did. A
    // recording holding them does not stop this. Reserving again by the same holder changes nothing.
    [[nodiscard]] bool reserveForCall(QUuid holderID, QUuid callID);
    // Ends `holderID`'s share of the call's hold; the hold ends with its last share. Never touches
    // the recording's token.
    void releaseCall(QUuid holderID, QUuid callID);

    // Returns once no recording holds the devices: at once when none does, else after one of at most
    // 100 pauses of 50 ms on the clock, the recording looked at after each of the first 99.
    // CancellationError when the holder does not hold the call (at the start or after a pause) or
    // when `stop` ends a pause; CallMediaArbiterError after the 100th pause. A failed wait keeps the
    // call's hold: giving it back is the caller's job.
    [[nodiscard]] QCoro::Task<void> waitForChatRelease(QUuid holderID, QUuid callID,
                                                       std::stop_token stop = {});

    // The call holding the devices, if any.
    [[nodiscard]] std::optional<QUuid> callOwnerID() const;
    // The recording's token, if a recording holds the devices.
    [[nodiscard]] std::optional<QUuid> chatOwnerID() const;
    [[nodiscard]] bool holdsCall(QUuid holderID, QUuid callID) const;

private:
    struct State;
    Clock& m_clock;
    // Shared with a pending wait, so a wait that outlives the arbiter reads no freed memory.
    const std::shared_ptr<State> m_state;
};

// The one failure of the arbiter.
class CallMediaArbiterError final : public VelarinError {
public:
    enum class Kind { ChatMediaDidNotStop };
    explicit CallMediaArbiterError(Kind kind = Kind::ChatMediaDidNotStop)
        : m_kind(kind) {}
    [[nodiscard]] static CallMediaArbiterError chatMediaDidNotStop() { return CallMediaArbiterError(); }
    [[nodiscard]] Kind kind() const { return m_kind; }
    // "Не удалось освободить камеру или микрофон от записи сообщения."
    [[nodiscard]] QString description() const override;
    friend bool operator==(const CallMediaArbiterError& a, const CallMediaArbiterError& b) {
        return a.m_kind == b.m_kind;
    }

private:
    Kind m_kind;
};
