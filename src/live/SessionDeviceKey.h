#pragma once

#include <QString>

#include <QCoroTask>

// This machine's device key of one account tab: a signing key that signs the service's challenges
// for sign-in and signed actions after the user confirms. Failures throw (LiveError or a
// cancellation the caller shows nothing for). Signing is a wait of its own: the owner check may take
// as long as the user does, and the caller checks staleness after it as after any wait.
class SessionDeviceKey {
public:
    virtual ~SessionDeviceKey() = default;

    [[nodiscard]] virtual bool exists() const = 0;
    [[nodiscard]] virtual bool biometryAvailable() const = 0;
    // True when a new key was written.
    virtual bool createIfNeeded() = 0;
    virtual void discard() noexcept = 0;
    [[nodiscard]] virtual QString publicKeyBase64URL() const = 0;
    [[nodiscard]] virtual QCoro::Task<QString> sign(QString challenge, QString reason) = 0;
};
