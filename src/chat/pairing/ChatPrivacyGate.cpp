/*
 * Opens and closes one account's encrypted chats by running a single authenticated change at a
 * time and dropping its result when a lock came in between. unlock() and setLockEnabled() hand
 * their differing steps to authenticatedChange(), which waits for an earlier remote lock, runs the
 * steps and passes success on to endAuthenticated(). lock() may cut in during these waits: it
 * advances the generation, so the change finds itself stale when it resumes. m_isAuthenticating
 * keeps a second change from starting, and m_pendingUnlock carries a finished one over a spell of
 * inactivity. The gate itself may be gone after a wait, so its members are touched again only once
 * a separate liveness check has passed.
 */
#include "chat/pairing/ChatPrivacyGate.h"

#include "core/Async.h"
#include "core/Errors.h"
#include "core/PlatformWording.h"
#include "core/SignalWait.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>

namespace {

// UTF-8 bytes: each use goes through QString::fromUtf8, since a Latin-1 conversion would garble
// the Cyrillic.
const char kUnlockReason[] = "Открыть зашифрованные чаты Velarin";
const char kEnableReason[] = "Включить блокировку чатов";
const char kDisableReason[] = "Отключить отдельную блокировку чатов";
const char kCancelTitle[] = "Оставить закрытыми";
// The two failure texts end in a space because describeError() is appended directly.
const char kUnlockFailure[] = "Не удалось открыть чаты: ";
const char kChangeFailure[] = "Настройка не изменена: ";

// A namespace that is present but empty still counts as one: it gives "chatLockEnabled.profile.",
// not the plain key.
QString settingKeyFor(const std::optional<QString>& settingNamespace) {
    const QString base = QStringLiteral("chatLockEnabled");
    return settingNamespace ? base + QStringLiteral(".profile.") + *settingNamespace : base;
}

// The synchronous owner check behind the gate's waiting form; none is never available.
class UserPresenceCheck final : public ChatPrivacyGate::PresenceCheck {
public:
    explicit UserPresenceCheck(UserPresence* presence)
        : m_presence(presence) {}

    [[nodiscard]] UserPresence::Availability availability() const override {
        return m_presence ? m_presence->availability() : UserPresence::Availability{};
    }

    // The stop token is looked at only before the prompt, as confirm() is a plain call with no
    // token. Without a presence this ends as if confirmed, so availability() must be asked first,
    // as authenticate() does.
    QCoro::Task<void> evaluate(Prompt prompt, std::stop_token stop) override {
        async::throwIfCancelled(stop);
        if (m_presence) {
            m_presence->confirm(prompt.reason);
        }
        co_return;
    }

private:
    UserPresence* const m_presence;
};

} // namespace

// One remote lock under way. Shared by the task that runs it and by the unlocks waiting for it, so it
// outlives a gate that goes first.
class ChatPrivacyGate::RemoteLock final : public QObject {
    Q_OBJECT
public:
    [[nodiscard]] bool isFinished() const { return m_finished; }
    void finish() {
        // Set before the signal, so that a waiter resumed by it, and any later
        // waitForRemoteLock(), already finds the lock finished.
        m_finished = true;
        Q_EMIT finished();
    }

Q_SIGNALS:
    void finished();

private:
    bool m_finished = false;
};

// Static and with by-value parameters: the coroutine frame owns the hook and the state, and
// nothing here reaches back to the gate. The empty stop token means no caller can cancel this
// lock.
QCoro::Task<void> ChatPrivacyGate::runRemoteLock(LockRemotely hook, std::shared_ptr<RemoteLock> state) {
    try {
        auto locking = hook({});
        co_await std::move(locking);
    } catch (...) {
        // The hook cannot fail as far as the gate is concerned.
    }
    // Reached after a failure too; otherwise an unlock waiting for this state would never resume.
    state->finish();
}

ChatPrivacyGate::ChatPrivacyGate(UserDefaults& defaults, std::optional<QString> settingNamespace,
                                 Authenticate authenticate, UpdatePolicy updatePolicy, LoadPolicy loadPolicy,
                                 LockRemotely lockRemotely, UserPresence* presence, QObject* parent)
    : ChatPrivacyGate(defaults, std::move(settingNamespace), std::move(authenticate), std::move(updatePolicy),
                      std::move(loadPolicy), std::move(lockRemotely),
                      std::make_unique<UserPresenceCheck>(presence), nullptr, parent) {}

ChatPrivacyGate::ChatPrivacyGate(UserDefaults& defaults, std::optional<QString> settingNamespace,
                                 Authenticate authenticate, UpdatePolicy updatePolicy, LoadPolicy loadPolicy,
                                 LockRemotely lockRemotely, PresenceCheck& presence, QObject* parent)
    : ChatPrivacyGate(defaults, std::move(settingNamespace), std::move(authenticate), std::move(updatePolicy),
                      std::move(loadPolicy), std::move(lockRemotely), nullptr, &presence, parent) {}

// The public constructors pass exactly one of `ownedPresence` and `presence`. The initialisers
// depend on the declaration order in the class: m_settingKey comes before m_lockEnabled, which is
// read with it, and m_ownedPresence before m_presence, which may point into it.
ChatPrivacyGate::ChatPrivacyGate(UserDefaults& defaults, std::optional<QString> settingNamespace,
                                 Authenticate authenticate, UpdatePolicy updatePolicy, LoadPolicy loadPolicy,
                                 LockRemotely lockRemotely, std::unique_ptr<PresenceCheck> ownedPresence,
                                 PresenceCheck* presence, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_settingKey(settingKeyFor(settingNamespace))
    , m_authenticate(std::move(authenticate))
    , m_updatePolicy(std::move(updatePolicy))
    , m_loadPolicy(std::move(loadPolicy))
    , m_lockRemotely(std::move(lockRemotely))
    , m_ownedPresence(std::move(ownedPresence))
    , m_presence(presence ? presence : m_ownedPresence.get())
    , m_lockEnabled(defaults.optionalBool(m_settingKey).value_or(true)) {}

ChatPrivacyGate::~ChatPrivacyGate() = default;

QCoro::Task<void> ChatPrivacyGate::unlock(std::stop_token stop) {
    if (!m_applicationActive || m_isAuthenticating || m_isUnlocked) {
        co_return;
    }
    setError(std::nullopt);
    // The stored copy is enough to open without a check only when there is no load hook; with one,
    // the service may have turned the lock on since, so unlockSteps() asks it first.
    if (!m_lockEnabled && !m_loadPolicy) {
        finishUnlock(m_generation.value());
        co_return;
    }
    auto changing = authenticatedChange(
        [this](async::Staleness staleness, std::stop_token stop) { return unlockSteps(staleness, stop); },
        [this](const std::exception_ptr& failure) {
            setUnlocked(false);
            if (!isOwnerCheckCancel(failure)) {
                setError(QString::fromUtf8(kUnlockFailure) + describeError(failure));
            }
        },
        std::nullopt, stop);
    co_await std::move(changing);
}

// Returns true when the owner was authenticated and endAuthenticated() should open the chats,
// false when the change has already been ended here.
QCoro::Task<bool> ChatPrivacyGate::unlockSteps(async::Staleness staleness, std::stop_token stop) {
    const async::Staleness alive(this, {});
    if (m_loadPolicy) {
        auto loading = m_loadPolicy(stop);
        const bool enabled = co_await std::move(loading);
        // The order matters: goesOn() writes to the gate, so it may run only after `alive` has
        // shown that the gate still exists.
        if (!alive.isCurrent() || !goesOn(staleness)) {
            co_return false;
        }
        // Kept before the test below, so the value just loaded decides whether a prompt is needed,
        // not the old copy.
        keepLockEnabled(enabled);
    }
    if (!m_lockEnabled) {
        // Opened before the authentication ends, so observers don't see a moment that is neither
        // authenticating nor open.
        finishUnlock(staleness.generation());
        setAuthenticating(false);
        co_return false;
    }
    auto authenticating = authenticate(QString::fromUtf8(kUnlockReason), stop);
    co_await std::move(authenticating);
    co_return true;
}

QCoro::Task<void> ChatPrivacyGate::setLockEnabled(bool enabled, std::stop_token stop) {
    if (!m_applicationActive || enabled == m_lockEnabled || m_isAuthenticating) {
        co_return;
    }
    setError(std::nullopt);
    // The change was authenticated, so the chats are open afterwards in either direction; after a
    // lock the setting stays as it was and the next unlock reloads it from the service.
    auto changing = authenticatedChange(
        [this, enabled](async::Staleness, std::stop_token stop) -> QCoro::Task<bool> {
            // With an update hook the gate runs no owner check of its own. The captures stay valid
            // across the waits because authenticatedChange() holds this closure in its `steps`
            // parameter; a lambda's coroutine frame does not copy them.
            if (m_updatePolicy) {
                auto updating = m_updatePolicy(enabled, stop);
                co_await std::move(updating);
            } else {
                auto authenticating =
                    authenticate(QString::fromUtf8(enabled ? kEnableReason : kDisableReason), stop);
                co_await std::move(authenticating);
            }
            co_return true;
        },
        [this](const std::exception_ptr& failure) {
            if (!isOwnerCheckCancel(failure)) {
                setError(QString::fromUtf8(kChangeFailure) + describeError(failure));
            }
        },
        enabled, stop);
    co_await std::move(changing);
}

QCoro::Task<void> ChatPrivacyGate::authenticatedChange(Steps steps, Failed failed,
                                                       std::optional<bool> lockAfter, std::stop_token stop) {
    // Set before the first wait, so a second unlock() or setLockEnabled() made meanwhile returns
    // at its guard.
    setAuthenticating(true);
    // A lock, not the stop token, makes the steps after a wait stale: a stopped wait throws instead.
    const async::Staleness staleness(this, m_generation, {});
    // Follows the gate's lifetime alone. After a lock this one is still current, which is what
    // allows the authentication to be ended properly.
    const async::Staleness alive(this, {});

    std::exception_ptr failure;
    try {
        // A change never overtakes a remote lock: the service sees the lock first.
        auto waiting = waitForRemoteLock(stop);
        co_await std::move(waiting);
        if (!alive.isCurrent() || !goesOn(staleness)) {
            co_return;
        }
        auto stepping = steps(staleness, stop);
        const bool goingOn = co_await std::move(stepping);
        if (!goingOn) {
            co_return;
        }
    } catch (...) {
        // Stored rather than handled here, so that one liveness check below covers both success
        // and failure; `failed` uses the gate as well.
        failure = std::current_exception();
    }
    if (!alive.isCurrent()) {
        co_return;
    }
    if (failure) {
        // After a lock the failure is dropped: lock() has cleared the error, and a late message
        // would bring it back.
        if (staleness.isCurrent()) {
            failed(failure);
        }
        setAuthenticating(false);
        co_return;
    }
    auto ending = endAuthenticated(staleness.generation(), lockAfter, stop);
    co_await std::move(ending);
}

bool ChatPrivacyGate::goesOn(const async::Staleness& staleness) {
    if (staleness.isCurrent()) {
        return true;
    }
    setAuthenticating(false);
    return false;
}

// Example: a change starts at generation 4 and lock() runs during its prompt, making it 5. The
// numbers differ, so the setting is not kept, nothing opens, and the service is asked to lock
// again.
QCoro::Task<void> ChatPrivacyGate::endAuthenticated(std::uint64_t generation, std::optional<bool> lockEnabled,
                                                    std::stop_token stop) {
    if (m_generation.value() == generation) {
        if (lockEnabled) {
            keepLockEnabled(*lockEnabled);
        }
        finishUnlock(generation);
    } else {
        // Locked while the authentication ran: the service may already count the chats as open.
        const async::Staleness alive(this, {});
        // Awaited while m_isAuthenticating is still true. This lock is not recorded in
        // m_remoteLock, so that flag is what holds back a new unlock until it has ended.
        auto locking = lockRemotelyNow(stop);
        co_await std::move(locking);
        if (!alive.isCurrent()) {
            co_return;
        }
    }
    setAuthenticating(false);
}

void ChatPrivacyGate::lock() {
    // Read before the state is cleared below. A remembered unlock counts as open because its
    // authentication has already succeeded. A change still in progress is not counted by itself;
    // endAuthenticated() relocks for it.
    const bool wereOpen = m_isUnlocked || m_pendingUnlock.has_value();
    // Advanced before any signal is emitted, so a slot that reacts to the closing already sees
    // earlier results as stale.
    m_generation.advance();
    m_pendingUnlock.reset();
    setUnlocked(false);
    setError(std::nullopt);
    if (wereOpen && m_lockRemotely) {
        auto state = std::make_shared<RemoteLock>();
        // Recorded before the hook starts, so an unlock that follows at once has something to wait
        // for.
        m_remoteLock = state;
        // Not awaited here: the task holds its own copy of the hook and its state, and the application
        // holds the task, so the lock reaches the service even if the gate goes.
        auto locking = runRemoteLock(m_lockRemotely, std::move(state));
        if (QCoreApplication* app = QCoreApplication::instance()) {
            async::detach(*app, std::move(locking));
        }
    }
    Q_EMIT locked();
}

void ChatPrivacyGate::setApplicationActive(bool active) {
    if (active == m_applicationActive) {
        return;
    }
    m_applicationActive = active;
    if (!active) {
        // An authentication under way (a prompt, a browser step) must be able to finish; its result
        // waits for the application to come back.
        if (m_isAuthenticating) {
            // Hides the chats without advancing the generation, which would make the running
            // authentication's result stale.
            setUnlocked(false);
            setError(std::nullopt);
        } else {
            lock();
        }
        return;
    }
    // If the authentication is still running on return, nothing is pending yet and finishUnlock()
    // will open the chats directly.
    if (m_pendingUnlock && *m_pendingUnlock == m_generation.value()) {
        m_pendingUnlock.reset();
        setUnlocked(true);
    }
}

void ChatPrivacyGate::finishUnlock(std::uint64_t generation) {
    if (generation != m_generation.value()) {
        return;
    }
    // What counts is the activity when the change finishes, not when it began.
    if (m_applicationActive) {
        m_pendingUnlock.reset();
        setUnlocked(true);
    } else {
        m_pendingUnlock = generation;
        setUnlocked(false);
    }
}

QCoro::Task<void> ChatPrivacyGate::authenticate(QString reason, std::stop_token stop) {
    if (m_authenticate) {
        auto authenticating = m_authenticate(std::move(reason), stop);
        co_await std::move(authenticating);
        co_return;
    }
    const UserPresence::Availability availability = m_presence->availability();
    if (!availability.available) {
        // The platform's own reason is preferred; the general wording is used only when it gave
        // none.
        if (availability.error) {
            throw *availability.error;
        }
        throw LiveError(PlatformWording::text(PlatformWording::Phrase::ChatOwnerCheckUnavailable));
    }
    // No signed action is tried from here: the owner check alone decides.
    auto evaluating = m_presence->evaluate(
        PresenceCheck::Prompt{std::move(reason), QString::fromUtf8(kCancelTitle), QString()}, stop);
    co_await std::move(evaluating);
}

QCoro::Task<void> ChatPrivacyGate::waitForRemoteLock(std::stop_token stop) {
    // A local copy keeps the signal's sender alive during the wait, even if lock() replaces
    // m_remoteLock or the gate goes.
    const std::shared_ptr<RemoteLock> pending = m_remoteLock;
    // A finished lock emits nothing more, so waiting for its signal would never end.
    if (!pending || pending->isFinished()) {
        co_return;
    }
    auto ended = async::waitForSignal(pending.get(), &RemoteLock::finished, std::move(stop));
    co_await std::move(ended);
}

QCoro::Task<void> ChatPrivacyGate::lockRemotelyNow(std::stop_token stop) {
    if (!m_lockRemotely) {
        co_return;
    }
    try {
        auto locking = m_lockRemotely(stop);
        co_await std::move(locking);
    } catch (...) {
        // Cannot fail as far as the gate is concerned.
    }
}

// `failure` must not be null, as rethrowing a null exception_ptr is undefined;
// authenticatedChange() passes only a caught one.
bool ChatPrivacyGate::isOwnerCheckCancel(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const LocalAuthenticationError& e) {
        return e.code() == LocalAuthenticationError::kUserCancel ||
               e.code() == LocalAuthenticationError::kAppCancel ||
               e.code() == LocalAuthenticationError::kSystemCancel;
    } catch (...) {
        return false;
    }
}

void ChatPrivacyGate::keepLockEnabled(bool enabled) {
    // Written even when the value is unchanged: with nothing stored the gate starts at true, and a
    // loaded true then puts the key into the defaults without a signal.
    m_defaults.setBool(m_settingKey, enabled);
    if (m_lockEnabled != enabled) {
        m_lockEnabled = enabled;
        Q_EMIT lockEnabledChanged();
    }
}

// As in the other setters, the member is assigned before the signal and an equal value emits
// nothing, so callers may set a state again freely.
void ChatPrivacyGate::setUnlocked(bool unlocked) {
    if (m_isUnlocked != unlocked) {
        m_isUnlocked = unlocked;
        Q_EMIT isUnlockedChanged();
    }
}

void ChatPrivacyGate::setAuthenticating(bool authenticating) {
    if (m_isAuthenticating != authenticating) {
        m_isAuthenticating = authenticating;
        Q_EMIT isAuthenticatingChanged();
    }
}

void ChatPrivacyGate::setError(std::optional<QString> error) {
    if (m_error != error) {
        m_error = std::move(error);
        Q_EMIT errorChanged();
    }
}

#include "ChatPrivacyGate.moc"
