#pragma once

#include "core/Async.h"

#include <deque>
#include <memory>
#include <optional>
#include <stop_token>

namespace async {

// An unbounded first-in first-out queue between a producer and one receiving loop (several
// receivers are served oldest first). send() never waits; receive() waits for the next value and
// gives nullopt once the channel is closed and drained. Destroying the channel closes it.
template <class T>
class Channel final {
public:
    Channel()
        : m_state(std::make_shared<State>()) {}
    ~Channel() { close(); }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Queues `value`; false (and the value dropped) when the channel is closed.
    bool send(T value) {
        if (m_state->closed) {
            return false;
        }
        m_state->values.push_back(std::move(value));
        m_state->receivers.completeOne();
        return true;
    }

    // Values already sent stay receivable.
    void close() {
        m_state->closed = true;
        m_state->receivers.completeAll();
    }

    [[nodiscard]] bool isClosed() const { return m_state->closed; }
    [[nodiscard]] std::size_t size() const { return m_state->values.size(); }

    // The oldest value (at once when one is queued); nullopt once closed and drained;
    // CancellationError when `token` is stopped, also with values queued (they stay queued).
    [[nodiscard]] QCoro::Task<std::optional<T>> receive(std::stop_token token) {
        const auto state = m_state;
        for (;;) {
            throwIfCancelled(token);
            if (!state->values.empty()) {
                std::optional<T> value(std::move(state->values.front()));
                state->values.pop_front();
                co_return value;
            }
            if (state->closed) {
                co_return std::nullopt;
            }
            // Woken by a send, a close or a stop; the loop decides which.
            WaitAwaitable arrived(
                token, [state](const std::shared_ptr<Waiter>& waiter) { state->receivers.add(waiter); });
            co_await std::move(arrived);
            if (token.stop_requested() && !state->values.empty()) {
                state->receivers.completeOne(); // a wake-up this receiver will not use goes on
            }
        }
    }

private:
    struct State {
        std::deque<T> values;
        bool closed = false;
        WaiterList receivers;
    };
    std::shared_ptr<State> m_state;
};

} // namespace async
