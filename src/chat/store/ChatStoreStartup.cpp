#include "chat/store/ChatStore.h"

#include "chat/e2ee/ChatE2EE.h"
#include "core/Errors.h"
#include "live/LiveModel.h"

#include <QPointer>

#include <exception>

namespace {

bool isProtocolFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ChatE2EE::Failure&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

QCoro::Task<void> ChatStore::activate() {
    if (m_isLoading) {
        co_return;
    }
    const Staleness stale = staleness();
    setLoading(true);
    setError(std::nullopt);
    std::exception_ptr failure;
    try {
        const std::optional<LiveSnapshot>& current = m_session.snapshot();
        const QUuid accountID = current ? QUuid::fromString(current->account.id) : QUuid();
        if (accountID.isNull()) {
            throw LiveError(QStringLiteral("Не удалось определить владельца E2EE-ключа."));
        }
        const LiveSnapshot snapshot = *current;
        loadPersistedIdentity(accountID);
        auto establishing = establishOwnIdentity(accountID);
        co_await std::move(establishing);
        stale.check();
        auto listing = loadPeers(snapshot);
        co_await std::move(listing);
        stale.check();
        auto restoring = restoreSafetyMessages();
        co_await std::move(restoring);
        stale.check();
        if (!m_selectedPeerID && !m_peers.isEmpty()) {
            setSelectedPeerID(m_peers.first().id);
        }
        if (m_selectedPeerID) {
            auto loading = loadMessages(*m_selectedPeerID, false);
            co_await std::move(loading);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // After a purge nothing of this activation is shown: the purge already reset the flag, and a
    // newer activation may own it now.
    if (stale.isCurrent()) {
        endLoading(failure);
    }
}

void ChatStore::endLoading(const std::exception_ptr& failure) {
    if (failure && !isCancellation(failure)) {
        setError(describeError(failure));
    }
    setLoading(false);
}

QCoro::Task<void> ChatStore::refresh(bool silently) {
    if (m_refreshInProgress || m_isLoading || !m_selectedPeerID) {
        co_return;
    }
    // Judged by the owner alone: the flags and errors set here are ended however the work ended.
    const async::Staleness alive(this, {});
    const QUuid peerID = *m_selectedPeerID;
    m_refreshInProgress = true;
    try {
        if (const std::optional<LiveSnapshot>& snapshot = m_session.snapshot()) {
            auto listing = loadPeers(*snapshot);
            co_await std::move(listing);
        }
        if (alive.isCurrent() && m_selectedPeerID == peerID) {
            auto loading = loadMessages(peerID, false);
            co_await std::move(loading);
        }
        if (alive.isCurrent() && !silently) {
            setError(std::nullopt);
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // A silent refresh shows only what speaks of trust: verification and decryption failures.
        if (alive.isCurrent() && !isCancellation(error) && (!silently || isProtocolFailure(error))) {
            setError(describeError(error));
        }
    }
    if (alive.isCurrent()) {
        m_refreshInProgress = false;
    }
}

QCoro::Task<void> ChatStore::select(QUuid peerID) {
    setSelectedPeerID(peerID);
    auto loading = loadShowingOutcome(peerID, false);
    co_await std::move(loading);
}

QCoro::Task<void> ChatStore::loadAllMessages() {
    if (m_isLoading) {
        co_return;
    }
    const Staleness stale = staleness();
    setLoading(true);
    const ChatPeerList peers = m_peers;
    std::exception_ptr failure;
    try {
        for (const ChatPeer& peer : peers) {
            auto loading = loadMessages(peer.id, false);
            co_await std::move(loading);
            stale.check();
            while (m_peersWithOlderMessages.contains(peer.id)) {
                // Another load of this peer is running (it would return at once) or the last page
                // brought nothing older: either way this peer is left as it is, not spun on.
                const std::optional<qint64> before = m_messageSync.oldestDelivered(peer.id);
                if (m_messageSync.isLoading(peer.id) || !before) {
                    break;
                }
                auto loadingOlder = loadMessages(peer.id, true);
                co_await std::move(loadingOlder);
                stale.check();
                const std::optional<qint64> after = m_messageSync.oldestDelivered(peer.id);
                if (!after || *after >= *before) {
                    break;
                }
            }
        }
        setError(std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (stale.isCurrent()) {
        endLoading(failure);
    }
}

QCoro::Task<void> ChatStore::loadOlderMessages(QUuid peerID) {
    if (!m_messageSync.isInitialized(peerID) || !m_peersWithOlderMessages.contains(peerID)) {
        co_return;
    }
    auto loading = loadShowingOutcome(peerID, true);
    co_await std::move(loading);
}

QCoro::Task<void> ChatStore::loadShowingOutcome(QUuid peerID, bool older) {
    // Judged by the owner alone: the flags and errors set here are ended however the work ended.
    const async::Staleness alive(this, {});
    try {
        auto loading = loadMessages(peerID, older);
        co_await std::move(loading);
        if (alive.isCurrent()) {
            setError(std::nullopt);
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (alive.isCurrent() && !isCancellation(error)) {
            setError(describeError(error));
        }
    }
}
