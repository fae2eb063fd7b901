#include "core/Async.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace async {

void post(std::function<void()> fn) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

std::shared_ptr<Waiter> makeWaiter() {
    auto waiter = std::make_shared<Waiter>();
    waiter->m_self = waiter;
    return waiter;
}

void Waiter::suspend(std::coroutine_handle<> handle) {
    m_handle = handle;
    if (m_outcome != Outcome::Pending) {
        postResume();
    }
}

void Waiter::finish(Outcome outcome) {
    if (m_outcome != Outcome::Pending) {
        return;
    }
    m_outcome = outcome;
    if (m_handle) {
        postResume();
    }
}

void Waiter::postResume() {
    // The shared pointer keeps the state alive until the posted resumption runs.
    post([self = m_self.lock()] {
        if (self && self->m_handle) {
            std::exchange(self->m_handle, {}).resume();
        }
    });
}

WaitAwaitable::WaitAwaitable(std::stop_token token, Arm arm, std::function<void()> onCancel)
    : m_token(std::move(token))
    , m_arm(std::move(arm))
    , m_onCancel(std::move(onCancel))
    , m_waiter(makeWaiter()) {}

void WaitAwaitable::await_suspend(std::coroutine_handle<> handle) {
    if (m_token.stop_requested()) {
        m_waiter->cancel();
    } else {
        m_arm(m_waiter);
        if (m_waiter->isPending()) {
            m_stopCallback = std::make_unique<std::stop_callback<std::function<void()>>>(
                m_token, std::function<void()>([waiter = m_waiter, this] {
                    if (!waiter->isPending()) {
                        return;
                    }
                    waiter->cancel();
                    if (m_onCancel) {
                        m_onCancel();
                    }
                }));
        }
    }
    m_waiter->suspend(handle);
}

void WaitAwaitable::await_resume() {
    m_stopCallback.reset();
    if (m_waiter->outcome() == Waiter::Outcome::Cancelled) {
        throw CancellationError();
    }
}

void throwIfCancelled(const std::stop_token& token) {
    if (token.stop_requested()) {
        throw CancellationError();
    }
}

TaskHandle& TaskHandle::operator=(TaskHandle&& other) noexcept {
    if (this != &other) {
        cancel();
        m_state = std::move(other.m_state);
    }
    return *this;
}

} // namespace async
