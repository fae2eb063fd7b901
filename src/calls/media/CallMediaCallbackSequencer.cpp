#include "calls/media/CallMediaCallbackSequencer.h"

#include "core/Async.h"

#include <exception>
#include <utility>

CallMediaCallbackSequencer::CallMediaCallbackSequencer()
    : m_state(std::make_shared<State>()) {}

CallMediaCallbackSequencer::~CallMediaCallbackSequencer() {
    m_state->closed = true;
    m_state->pending.clear();
}

void CallMediaCallbackSequencer::enqueue(Operation operation) {
    m_state->pending.push_back(std::move(operation));
    if (m_state->running) {
        return;
    }
    m_state->running = true;
    // Posted, so an operation never runs inside the emission of the signal that queued it.
    async::post([state = m_state] {
        state->draining = async::TaskHandle::start([state](std::stop_token) { return drain(state); });
    });
}

bool CallMediaCallbackSequencer::isIdle() const {
    return !m_state->running && m_state->pending.empty();
}

QCoro::Task<void> CallMediaCallbackSequencer::drain(std::shared_ptr<State> state) {
    while (!state->closed && !state->pending.empty()) {
        // The operation object lives in this frame until its task has ended: its captures stay valid.
        const Operation operation = std::move(state->pending.front());
        state->pending.pop_front();
        try {
            auto running = operation();
            co_await std::move(running);
        } catch (...) {
            async::reportUnhandledError(std::current_exception());
        }
    }
    state->running = false;
}
