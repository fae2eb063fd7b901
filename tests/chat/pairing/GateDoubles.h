#pragma once

#include "chat/pairing/ChatPrivacyGate.h"
#include "core/Async.h"

#include <QCoreApplication>
#include <QList>
#include <QStringList>

#include <gtest/gtest.h>

#include <deque>
#include <exception>
#include <memory>
#include <optional>

// One step of the gate's outside world that the test answers: every call waits until the test
// releases (with a value) or fails the oldest waiting call.
class HeldStep {
public:
    [[nodiscard]] int calls() const { return m_calls; }
    [[nodiscard]] bool isWaiting() const { return !m_waiting.empty(); }

    QCoro::Task<bool> wait(std::stop_token stop) {
        ++m_calls;
        auto call = std::make_shared<Call>();
        m_waiting.push_back(call);
        async::WaitAwaitable waiting(
            stop, [call](const std::shared_ptr<async::Waiter>& waiter) { call->waiter = waiter; });
        co_await std::move(waiting);
        if (call->failure) {
            std::rethrow_exception(call->failure);
        }
        co_return call->value;
    }

    void release(bool value = true) { answer(value, nullptr); }
    template <class E>
    void fail(E error) {
        answer(false, std::make_exception_ptr(std::move(error)));
    }
    // Lets every call still waiting go, so no frame outlives the test.
    void releaseAll() {
        while (isWaiting()) {
            release();
        }
    }

private:
    struct Call {
        std::shared_ptr<async::Waiter> waiter;
        bool value = false;
        std::exception_ptr failure;
    };

    void answer(bool value, std::exception_ptr failure) {
        if (m_waiting.empty()) {
            ADD_FAILURE() << "no call is waiting";
            return;
        }
        const auto call = m_waiting.front();
        m_waiting.pop_front();
        call->value = value;
        call->failure = std::move(failure);
        call->waiter->complete();
    }

    int m_calls = 0;
    std::deque<std::shared_ptr<Call>> m_waiting;
};

// An owner check whose availability the test sets and whose prompt it answers.
class HeldPresenceCheck final : public ChatPrivacyGate::PresenceCheck {
public:
    [[nodiscard]] UserPresence::Availability availability() const override {
        return {available, systemReason};
    }

    QCoro::Task<void> evaluate(Prompt prompt, std::stop_token stop) override {
        prompts.append(prompt);
        auto waiting = step.wait(stop);
        co_await std::move(waiting);
    }

    bool available = true;
    std::optional<LocalAuthenticationError> systemReason;
    QList<Prompt> prompts;
    HeldStep step;
};

// Runs what the event loop has posted (resumptions of released steps) until nothing is left.
inline void settle() {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}
