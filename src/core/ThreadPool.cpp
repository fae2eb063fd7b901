#include "core/ThreadPool.h"

#include <QThreadStorage>

#include <openssl/crypto.h>

namespace async::detail {

namespace {

// What OpenSSL keeps per thread (its random generators, its error queue) it frees as the thread
// exits. Qt's threads are detached: a pool's end waits for its threads to finish, not to exit, so a
// process leaving right after runs OpenSSL's own exit clean-up first, and the state of a pool thread
// still on its way out is dropped unreleased. Released instead as the thread finishes, which every
// wait for a Qt thread covers.
struct CryptoThreadStateRelease {
    CryptoThreadStateRelease() = default;
    ~CryptoThreadStateRelease() { OPENSSL_thread_stop(); }
    CryptoThreadStateRelease(const CryptoThreadStateRelease&) = delete;
    CryptoThreadStateRelease& operator=(const CryptoThreadStateRelease&) = delete;
};

// Armed by every job rather than by each crypto call: pool jobs are the only way the program's work
// reaches a Qt thread besides the main one, whose state the library's exit clean-up frees itself.
// On a thread that never used the library the release finds nothing to do.
void releaseCryptoStateOnFinish() {
    static QThreadStorage<CryptoThreadStateRelease*> release;
    if (!release.hasLocalData()) {
        release.setLocalData(new CryptoThreadStateRelease);
    }
}

} // namespace

PoolJobBase::~PoolJobBase() {
    if (!m_started) {
        return; // never handed to the pool: its wait had already ended
    }
    if (!m_ran) {
        m_outcome->error = std::make_exception_ptr(CancellationError());
    }
    // The posted event orders the pool thread's writes to the outcome before the main thread's reads.
    post([waiter = std::move(m_waiter), outcome = std::move(m_outcome)] {
        if (const auto w = waiter.lock()) {
            w->complete();
        }
    });
}

void PoolJobBase::startOn(QThreadPool& pool, std::weak_ptr<Waiter> waiter) {
    m_waiter = std::move(waiter);
    m_started = true;
    pool.start(this);
}

void PoolJobBase::run() {
    releaseCryptoStateOnFinish();
    work();
    m_ran = true;
}

} // namespace async::detail
