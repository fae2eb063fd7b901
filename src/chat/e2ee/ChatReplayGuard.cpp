/*
 * Spots a repeated key by comparing the set's size before and after the insertion, both under one
 * lock.
 */
#include "chat/e2ee/ChatReplayGuard.h"

namespace ChatE2EE {

bool ReplayGuard::insert(const QByteArray& replayKey) {
    const std::lock_guard lock(m_lock);
    const qsizetype before = m_seen.size();
    m_seen.insert(replayKey);
    return m_seen.size() != before;
}

qsizetype ReplayGuard::size() const {
    const std::lock_guard lock(m_lock);
    return m_seen.size();
}

} // namespace ChatE2EE
