#include "chat/pairing/ChatPrivacyGate.h"

#include "core/Errors.h"
#include "platform/UserDefaults.h"

#include <QPointer>

namespace {
QString settingKeyFor(const std::optional<QString>& settingNamespace) {
    const QString base = QStringLiteral("chatLockEnabled");
    return settingNamespace ? base + QStringLiteral(".profile.") + *settingNamespace : base;
}
} // namespace

ChatPrivacyGate::ChatPrivacyGate(UserDefaults& defaults, std::optional<QString> settingNamespace,
                                 Authenticate authenticate, UpdatePolicy updatePolicy, LoadPolicy loadPolicy,
                                 LockRemotely lockRemotely, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_settingKey(settingKeyFor(settingNamespace))
    , m_authenticate(std::move(authenticate))
    , m_updatePolicy(std::move(updatePolicy))
    , m_loadPolicy(std::move(loadPolicy))
    , m_lockRemotely(std::move(lockRemotely))
    , m_isLockEnabled(defaults.boolValue(m_settingKey)) {}

// A remote lock still in flight is cancelled with the gate; the session ends it by its own path.
ChatPrivacyGate::~ChatPrivacyGate() = default;

QCoro::Task<void> ChatPrivacyGate::unlock(QString reason, std::stop_token stop) {
    const quint64 generation = m_generation;
    QPointer<ChatPrivacyGate> self(this);
    setError(std::nullopt);
    if (m_authenticate) {
        m_isAuthenticating = true;
        std::exception_ptr failure;
        try {
            auto authenticating = m_authenticate(std::move(reason), stop);
            co_await std::move(authenticating);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) {
            co_return;
        }
        m_isAuthenticating = false;
        if (failure) {
            report(failure, generation);
            co_return;
        }
    }
    if (generation != m_generation || stop.stop_requested()) {
        co_return;
    }
    if (!m_applicationActive) {
        m_pendingUnlock = generation;
        co_return;
    }
    setUnlocked(true);
}

QCoro::Task<void> ChatPrivacyGate::setLockEnabled(bool enabled, std::stop_token stop) {
    const quint64 generation = m_generation;
    QPointer<ChatPrivacyGate> self(this);
    setError(std::nullopt);
    std::exception_ptr failure;
    try {
        if (m_updatePolicy) {
            auto updating = m_updatePolicy(enabled, stop);
            co_await std::move(updating);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        report(failure, generation);
        co_return;
    }
    keepLockEnabled(enabled);
}

QCoro::Task<void> ChatPrivacyGate::loadLockPolicy(std::stop_token stop) {
    if (!m_loadPolicy) {
        co_return;
    }
    const quint64 generation = m_generation;
    QPointer<ChatPrivacyGate> self(this);
    std::optional<bool> enabled;
    std::exception_ptr failure;
    try {
        auto loading = m_loadPolicy(stop);
        enabled = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        report(failure, generation);
        co_return;
    }
    keepLockEnabled(*enabled);
}

void ChatPrivacyGate::lock() {
    const bool wasOpening = m_isUnlocked || m_pendingUnlock.has_value();
    ++m_generation;
    m_pendingUnlock.reset();
    setUnlocked(false);
    setError(std::nullopt);
    if (wasOpening && m_lockRemotely) {
        m_remoteLockTask =
            async::TaskHandle::start([hook = m_lockRemotely](std::stop_token stop) { return hook(stop); });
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
            setUnlocked(false);
            setError(std::nullopt);
        } else {
            lock();
        }
        return;
    }
    if (m_pendingUnlock && *m_pendingUnlock == m_generation) {
        m_pendingUnlock.reset();
        setUnlocked(true);
    }
}

void ChatPrivacyGate::report(const std::exception_ptr& failure, quint64 generation) {
    if (generation == m_generation && !isCancellation(failure)) {
        setError(describeError(failure));
    }
}

void ChatPrivacyGate::keepLockEnabled(bool enabled) {
    m_defaults.setBool(m_settingKey, enabled);
    if (m_isLockEnabled != enabled) {
        m_isLockEnabled = enabled;
        Q_EMIT lockEnabledChanged();
    }
}

void ChatPrivacyGate::setUnlocked(bool unlocked) {
    if (m_isUnlocked != unlocked) {
        m_isUnlocked = unlocked;
        Q_EMIT isUnlockedChanged();
    }
}

void ChatPrivacyGate::setError(std::optional<QString> error) {
    if (m_error != error) {
        m_error = std::move(error);
        Q_EMIT errorChanged();
    }
}
