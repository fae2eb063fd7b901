#pragma once

#include "core/Async.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <stop_token>

class UserDefaults;

// The least the account tab needs of the lock in front of its encrypted chats: built locked with
// four hooks into the session, locked on demand, told of the application's activity.
//
// Every lock advances the generation: an unlock that finishes after a lock is dropped. While the
// application is inactive a finished unlock is only remembered, and takes effect when it becomes
// active again, if no lock happened meanwhile.
class ChatPrivacyGate final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isUnlocked READ isUnlocked NOTIFY isUnlockedChanged)
    Q_PROPERTY(std::optional<QString> error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool isLockEnabled READ isLockEnabled NOTIFY lockEnabledChanged)

public:
    // The user proves presence for the chats (the reason is the prompt's text). May fail.
    using Authenticate = std::function<QCoro::Task<void>(QString reason, std::stop_token stop)>;
    // Turns the account's chat lock on or off on the service. May fail.
    using UpdatePolicy = std::function<QCoro::Task<void>(bool enabled, std::stop_token stop)>;
    // Reads whether the account's chat lock is on. May fail.
    using LoadPolicy = std::function<QCoro::Task<bool>(std::stop_token stop)>;
    // Asks the service to lock the chats. Cannot fail.
    using LockRemotely = std::function<QCoro::Task<void>(std::stop_token stop)>;

    // Reads the stored chat-lock choice under "chatLockEnabled.profile.<namespace>", or
    // "chatLockEnabled" without a namespace. `defaults` outlives the gate.
    ChatPrivacyGate(UserDefaults& defaults, std::optional<QString> settingNamespace,
                    Authenticate authenticate, UpdatePolicy updatePolicy, LoadPolicy loadPolicy,
                    LockRemotely lockRemotely, QObject* parent = nullptr);
    ~ChatPrivacyGate() override;

    [[nodiscard]] bool isUnlocked() const { return m_isUnlocked; }
    [[nodiscard]] const std::optional<QString>& error() const { return m_error; }
    [[nodiscard]] const QString& settingKey() const { return m_settingKey; }
    [[nodiscard]] bool isLockEnabled() const { return m_isLockEnabled; }
    [[nodiscard]] bool isAuthenticating() const { return m_isAuthenticating; }

    // Opens the chats after `authenticate`; a failure goes to error(), a cancel shows nothing.
    QCoro::Task<void> unlock(QString reason, std::stop_token stop = {});
    // Changes the account's chat lock on the service, then keeps the choice. Failures go to error().
    QCoro::Task<void> setLockEnabled(bool enabled, std::stop_token stop = {});
    // Takes the account's chat lock from the service and keeps it. Failures go to error().
    QCoro::Task<void> loadLockPolicy(std::stop_token stop = {});
    // Closes the chats at once; when they were open or about to open, also on the service.
    void lock();
    void setApplicationActive(bool active);

Q_SIGNALS:
    void isUnlockedChanged();
    void errorChanged();
    void lockEnabledChanged();
    // After every lock(), also one that found the chats already locked.
    void locked();

private:
    void setUnlocked(bool unlocked);
    void setError(std::optional<QString> error);
    void keepLockEnabled(bool enabled);
    // Shows a failure of a hook unless it is a cancel or a lock made it stale.
    void report(const std::exception_ptr& failure, quint64 generation);

    UserDefaults& m_defaults;
    const QString m_settingKey;
    const Authenticate m_authenticate;
    const UpdatePolicy m_updatePolicy;
    const LoadPolicy m_loadPolicy;
    const LockRemotely m_lockRemotely;

    bool m_isLockEnabled = false;
    bool m_isUnlocked = false;
    bool m_isAuthenticating = false;
    bool m_applicationActive = true;
    quint64 m_generation = 0;
    // The generation of an unlock that finished while the application was inactive.
    std::optional<quint64> m_pendingUnlock;
    std::optional<QString> m_error;
    async::TaskHandle m_remoteLockTask;
};
