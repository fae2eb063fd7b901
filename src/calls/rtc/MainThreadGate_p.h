#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

// Posts work from the engine's threads to the main thread, for one receiver object. Once closed
// (before the receiver goes) nothing more is posted, and Qt drops what is queued for a deleted
// receiver; so a late engine callback never reaches a destroyed object. Posting never waits for the
// main thread.
class MainThreadGate final {
public:
    explicit MainThreadGate(QObject* receiver)
        : m_receiver(receiver) {}

    void post(std::function<void()> fn) {
        const std::lock_guard lock(m_mutex);
        if (m_receiver != nullptr) {
            QMetaObject::invokeMethod(m_receiver, std::move(fn), Qt::QueuedConnection);
        }
    }

    void close() {
        const std::lock_guard lock(m_mutex);
        m_receiver = nullptr;
    }

private:
    std::mutex m_mutex;
    QObject* m_receiver;
};
