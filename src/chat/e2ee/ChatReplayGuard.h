#pragma once

#include <QByteArray>
#include <QSet>

#include <mutex>

namespace ChatE2EE {

// Remembers the replay key of every envelope opened through it, so the same envelope opens once.
// One per chat store, shared by all its opens and possibly by several threads: the one locked
// object of the protocol layer. It only grows; a purge replaces it with a fresh guard.
class ReplayGuard final {
public:
    ReplayGuard() = default;
    ReplayGuard(const ReplayGuard&) = delete;
    ReplayGuard& operator=(const ReplayGuard&) = delete;

    // Test and insert in one step under the lock; false when the key was already there.
    [[nodiscard]] bool insert(const QByteArray& replayKey);
    [[nodiscard]] qsizetype size() const;

private:
    mutable std::mutex m_lock;
    QSet<QByteArray> m_seen;
};

} // namespace ChatE2EE
