#pragma once

#include "core/Errors.h"
#include "live/SessionDeviceKey.h"
#include "live/SessionStorageIdentity.h"
#include "platform/UserPresence.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>

// P-256 with OpenSSL, shared by the software key and the fake account service.
namespace software_p256 {
// Whether `x963` is a 65-byte uncompressed point of the curve.
[[nodiscard]] bool isPublicKey(QByteArrayView x963);
// Whether `derSignature` is a valid ECDSA-SHA256 signature of `message` under the 65-byte X9.63
// public key. A key that is not a point of the curve verifies nothing.
[[nodiscard]] bool verify(QByteArrayView publicKeyX963, QByteArrayView message, QByteArrayView derSignature);
} // namespace software_p256

// The hardware enclave of one test machine, imitated: a wrapping key held in memory only, under
// which the machine's device keys are stored (ChaCha20-Poly1305). A key file wrapped by another
// enclave does not make a key here, as a file copied from another machine would not.
class SoftwareEnclave final {
public:
    SoftwareEnclave();
    ~SoftwareEnclave();
    SoftwareEnclave(const SoftwareEnclave&) = delete;
    SoftwareEnclave& operator=(const SoftwareEnclave&) = delete;

    // A machine without an enclave: no key exists and none can be made.
    bool available = true;

    [[nodiscard]] QByteArray wrap(QByteArrayView secret) const;
    // None when `blob` was not wrapped by this enclave or was changed. The caller wipes the result.
    [[nodiscard]] std::optional<QByteArray> unwrap(QByteArrayView blob) const;

private:
    QByteArray m_wrappingKey;
};

// The owner check, scripted: available or not (with or without the platform's reason), and how the
// next prompts are answered. Every prompt's reason is recorded.
class ScriptedUserPresence final : public UserPresence {
public:
    [[nodiscard]] Availability availability() const override { return {available, availabilityError}; }
    void confirm(const QString& reason) override;

    // Prompts from now on fail with this LocalAuthentication code (-2, -9 and -4 are cancels;
    // -8 is a lockout); none allows them.
    void refuseWith(int code) { refusal = code; }
    void allow() { refusal.reset(); }

    bool available = true;
    std::optional<LocalAuthenticationError> availabilityError;
    std::optional<int> refusal;
    QStringList reasons;
};

// A device key that behaves as the hardware one, in software: a P-256 key whose file in `keyFolder`
// holds it wrapped by the machine's enclave (folder 0700, file written atomically, then 0600), read
// again by every operation, and usable only after the owner check. Public key: 65-byte X9.63;
// signature: DER ECDSA-SHA256 over the 32 challenge bytes; both base64url without padding.
class SoftwareDeviceKey final : public SessionDeviceKey {
public:
    SoftwareDeviceKey(std::optional<QUuid> profileID, QString keyFolder,
                      std::shared_ptr<const SoftwareEnclave> enclave, std::shared_ptr<UserPresence> presence);

    [[nodiscard]] bool exists() const override;
    [[nodiscard]] bool biometryAvailable() const override;
    bool createIfNeeded() override;
    void discard() noexcept override;
    [[nodiscard]] QString publicKeyBase64URL() const override;
    [[nodiscard]] QCoro::Task<QString> sign(QString challenge, QString reason) override;

    [[nodiscard]] QString keyPath() const;

private:
    struct Loaded;
    enum class Load { Missing, Damaged, Ready };
    [[nodiscard]] Load load(Loaded* into) const;

    const SessionStorageIdentity m_storageIdentity;
    const QString m_keyFolder;
    const std::shared_ptr<const SoftwareEnclave> m_enclave;
    const std::shared_ptr<UserPresence> m_presence;
};
