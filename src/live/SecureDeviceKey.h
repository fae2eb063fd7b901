#pragma once

#include "live/SessionDeviceKey.h"
#include "live/SessionStorageIdentity.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

class UserPresence;

// The decoder for challenges the service sends: "-" and "_" read as "+" and "/", padding appended
// up to a multiple of four, then strict standard base64. So padded text and the standard alphabet
// are accepted as well; anything else (white space, stray "=", a fifth leftover character) is not.
[[nodiscard]] std::optional<QByteArray> dataFromBase64URL(QStringView text);

// This machine's device key of one tab. A key lives in the hardware enclave and its file holds only
// the enclave's wrapped form; this machine has no such enclave, so no key can be made or used here:
// the key never exists, creating one fails with the enclave text, and signing fails as a missing
// key once the challenge itself has been checked. discard() still removes a file left in the key
// folder, so a tab never keeps a stale key behind.
class SecureDeviceKey final : public SessionDeviceKey {
public:
    // `keyFolder` is the application's data folder ("Velarin"); the file name comes from the
    // tab's storage profile. `presence` is the owner check a key would be used under.
    SecureDeviceKey(std::optional<QUuid> profileID, QString keyFolder, UserPresence& presence);

    [[nodiscard]] bool exists() const override;
    [[nodiscard]] bool biometryAvailable() const override;
    bool createIfNeeded() override;
    void discard() noexcept override;
    [[nodiscard]] QString publicKeyBase64URL() const override;
    [[nodiscard]] QCoro::Task<QString> sign(QString challenge, QString reason) override;

    [[nodiscard]] QString keyPath() const;

private:
    const SessionStorageIdentity m_storageIdentity;
    const QString m_keyFolder;
    [[maybe_unused]] UserPresence& m_presence;
};
