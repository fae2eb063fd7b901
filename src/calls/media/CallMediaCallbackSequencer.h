#pragma once

#include "core/Async.h"

#include <QCoroTask>

#include <deque>
#include <functional>
#include <memory>

// Runs the room's callbacks on the main thread one at a time, in the order they were enqueued: an
// operation starts only after the previous one has finished, all of its waits included, so a
// callback never sees the half-done work of the one before it. Main thread only.
class CallMediaCallbackSequencer final {
public:
    using Operation = std::function<QCoro::Task<void>()>;

    CallMediaCallbackSequencer();
    // Operations still queued are dropped; the one running finishes on its own (it holds its owner
    // weakly).
    ~CallMediaCallbackSequencer();
    CallMediaCallbackSequencer(const CallMediaCallbackSequencer&) = delete;
    CallMediaCallbackSequencer& operator=(const CallMediaCallbackSequencer&) = delete;

    // Queues `operation`; it starts from the event loop, never inside this call. What it throws,
    // other than a cancellation, goes to the unhandled-error reporter.
    void enqueue(Operation operation);
    // Nothing running and nothing queued.
    [[nodiscard]] bool isIdle() const;

private:
    struct State {
        std::deque<Operation> pending;
        bool running = false;
        bool closed = false;
        async::TaskHandle draining; // takes no stop: a running operation finishes on its own
    };
    static QCoro::Task<void> drain(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};
