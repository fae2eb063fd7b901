#pragma once

#include "core/Async.h"
#include "core/Staleness.h"
#include "platform/UserPresence.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class UserDefaults;

// The lock in front of one account's encrypted chats. It keeps two things apart: whether the chat
// lock is on at all (lockEnabled, held by the service, copied into user defaults and reloaded on
// every unlock) and whether the chats are open now (isUnlocked, only while the application is
// active). It reaches the service only through four optional hooks; without the authenticate hook
// it asks the user-presence check instead.
//
// Every lock advances the generation: a result that arrives after a lock is dropped. While the
// application is inactive a finished unlock is only remembered, and takes effect when it becomes
// active again, if no lock happened meanwhile. Closing open chats also locks them on the service.
class ChatPrivacyGate final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isUnlocked READ isUnlocked NOTIFY isUnlockedChanged)
    Q_PROPERTY(bool isAuthenticating READ isAuthenticating NOTIFY isAuthenticatingChanged)
    Q_PROPERTY(bool lockEnabled READ lockEnabled NOTIFY lockEnabledChanged)
    Q_PROPERTY(std::optional<QString> error READ error NOTIFY errorChanged)

public:
    // The user proves presence for the chats (the reason is the prompt's text). May fail.
    using Authenticate = std::function<QCoro::Task<void>(QString reason, std::stop_token stop)>;
    // Turns the account's chat lock on or off on the service. May fail.
    using UpdatePolicy = std::function<QCoro::Task<void>(bool enabled, std::stop_token stop)>;
    // Reads whether the account's chat lock is on. May fail.
    using LoadPolicy = std::function<QCoro::Task<bool>(std::stop_token stop)>;
    // Asks the service to lock the chats. Cannot fail.
    using LockRemotely = std::function<QCoro::Task<void>(std::stop_token stop)>;

    // The owner check the gate asks when it has no authenticate hook. Unlike UserPresence it may
    // keep the gate waiting while its prompt is up.
    class PresenceCheck {
    public:
        struct Prompt {
            QString reason;
            QString cancelTitle;
            // Empty: no password fallback is offered.
            QString fallbackTitle;
        };

        virtual ~PresenceCheck() = default;
        // Whether the check can run now, with the platform's reason for a no when it gave one.
        [[nodiscard]] virtual UserPresence::Availability availability() const = 0;
        // Ends once the owner confirmed; throws otherwise (LocalAuthenticationError, cancels included).
        virtual QCoro::Task<void> evaluate(Prompt prompt, std::stop_token stop) = 0;
    };

    // Reads the stored chat-lock choice under "chatLockEnabled.profile.<namespace>", or
    // "chatLockEnabled" without a namespace; absent or not a Bool means on. `defaults` and `presence`
    // outlive the gate; `presence` is asked only when there is no authenticate hook (none: every such
    // check fails as unavailable).
    ChatPrivacyGate(UserDefaults& defaults, std::optional<QString> settingNamespace,
                    Authenticate authenticate, UpdatePolicy updatePolicy, LoadPolicy loadPolicy,
                    LockRemotely lockRemotely, UserPresence* presence = nullptr, QObject* parent = nullptr);
    // The same with an owner check that may wait; `presence` outlives the gate.
    ChatPrivacyGate(UserDefaults& defaults, std::optional<QString> settingNamespace,
                    Authenticate authenticate, UpdatePolicy updatePolicy, LoadPolicy loadPolicy,
                    LockRemotely lockRemotely, PresenceCheck& presence, QObject* parent = nullptr);
    ~ChatPrivacyGate() override;

    [[nodiscard]] bool isUnlocked() const { return m_isUnlocked; }
    [[nodiscard]] bool isAuthenticating() const { return m_isAuthenticating; }
    [[nodiscard]] bool lockEnabled() const { return m_lockEnabled; }
    [[nodiscard]] const std::optional<QString>& error() const { return m_error; }
    [[nodiscard]] const QString& settingKey() const { return m_settingKey; }

    // Tries to open the chats; ends silently when there is nothing to do. Failures go to error(); the
    // three cancel codes of the presence check show nothing. Never throws.
    QCoro::Task<void> unlock(std::stop_token stop = {});
    // Tries to switch the chat lock; failures go to error(). Never throws.
    QCoro::Task<void> setLockEnabled(bool enabled, std::stop_token stop = {});
    // Closes the chats at once; when they were open or about to open, also on the service.
    void lock();
    void setApplicationActive(bool active);

Q_SIGNALS:
    void isUnlockedChanged();
    void errorChanged();
    void lockEnabledChanged();
    void isAuthenticatingChanged();
    // After every lock(), also one that found the chats already locked.
    void locked();

private:
    class RemoteLock;

    ChatPrivacyGate(UserDefaults& defaults, std::optional<QString> settingNamespace,
                    Authenticate authenticate, UpdatePolicy updatePolicy, LoadPolicy loadPolicy,
                    LockRemotely lockRemotely, std::unique_ptr<PresenceCheck> ownedPresence,
                    PresenceCheck* presence, QObject* parent);

    // Opens the chats for generation `generation` unless a lock made it stale; while the application
    // is inactive the opening is only remembered.
    void finishUnlock(std::uint64_t generation);
    // The authenticate hook, or the owner check without it.
    QCoro::Task<void> authenticate(QString reason, std::stop_token stop);
    // Ends when the latest remote lock has ended (at once when there is none).
    QCoro::Task<void> waitForRemoteLock(std::stop_token stop);
    // The frame of an authenticated change (an unlock, a change of the setting): the wait for a remote
    // lock, then `steps` (false: they ended the change themselves, or the gate went meanwhile), then
    // the end of the authentication keeping `lockAfter`; a failure while the change is current goes
    // to `failed`. Steps run under the change's staleness.
    using Steps = std::function<QCoro::Task<bool>(async::Staleness, std::stop_token)>;
    using Failed = std::function<void(const std::exception_ptr&)>;
    QCoro::Task<void> authenticatedChange(Steps steps, Failed failed, std::optional<bool> lockAfter,
                                          std::stop_token stop);
    QCoro::Task<bool> unlockSteps(async::Staleness staleness, std::stop_token stop);
    // Awaits the lock-remotely hook, when there is one; it cannot fail.
    QCoro::Task<void> lockRemotelyNow(std::stop_token stop);
    // Whether a step awaited under `staleness` may go on; a lock in between ends the authentication
    // instead.
    [[nodiscard]] bool goesOn(const async::Staleness& staleness);
    // Opens the chats after an authenticated step (keeping `lockEnabled` first, when given), or
    // relocks them remotely when a lock came in between; then ends the authentication.
    QCoro::Task<void> endAuthenticated(std::uint64_t generation, std::optional<bool> lockEnabled,
                                       std::stop_token stop);
    // Runs apart from the gate: a remote lock still under way when the gate goes simply finishes.
    static QCoro::Task<void> runRemoteLock(LockRemotely hook, std::shared_ptr<RemoteLock> state);
    // Only the three cancel codes of the owner check stay silent; a cancelled task does not.
    [[nodiscard]] static bool isOwnerCheckCancel(const std::exception_ptr& failure);

    void setUnlocked(bool unlocked);
    void setAuthenticating(bool authenticating);
    void setError(std::optional<QString> error);
    void keepLockEnabled(bool enabled);

    UserDefaults& m_defaults;
    const QString m_settingKey;
    const Authenticate m_authenticate;
    const UpdatePolicy m_updatePolicy;
    const LoadPolicy m_loadPolicy;
    const LockRemotely m_lockRemotely;
    const std::unique_ptr<PresenceCheck> m_ownedPresence;
    PresenceCheck* const m_presence;

    bool m_lockEnabled = true;
    bool m_isUnlocked = false;
    bool m_isAuthenticating = false;
    bool m_applicationActive = true;
    // Advanced by every lock(); wraps.
    async::Generation m_generation;
    // The generation of an unlock that finished while the application was inactive.
    std::optional<std::uint64_t> m_pendingUnlock;
    std::optional<QString> m_error;
    // The latest remote lock; kept after it ended, replaced (not cancelled) by the next one.
    std::shared_ptr<RemoteLock> m_remoteLock;
};
