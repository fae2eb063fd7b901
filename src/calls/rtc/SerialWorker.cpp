/*
 * Queues tasks for a single thread that the first post() starts; m_mutex guards the queue and the
 * ending flag. The destructor sets the flag and joins, while run() empties the queue before it
 * returns.
 */
#include "calls/rtc/SerialWorker_p.h"

SerialWorker::~SerialWorker() {
    {
        const std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void SerialWorker::post(std::function<void()> task) {
    {
        const std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        if (!m_thread.joinable()) {
            m_thread = std::thread([this] { run(); });
        }
    }
    m_wake.notify_one();
}

void SerialWorker::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_ending || !m_tasks.empty(); });
        // Waking with no tasks means the worker is ending; tasks still queued are run first.
        if (m_tasks.empty()) {
            return;
        }
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        // Unlocked so that post() does not wait for a running task and a task may itself post.
        lock.unlock();
        task();
        // What the task holds goes before the next one starts.
        task = nullptr;
        lock.lock();
    }
}
