#pragma once

#include "chat/e2ee/ChatDeviceIdentity.h"
#include "chat/store/ChatPersistedState.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

class Keychain;

// The chat's three keychain items of one account: "device" (this computer's trusted identity),
// "pairing-device" (an identity waiting to be paired) and "trust" (the persisted trust state). Each
// is the item of service "velarinwire.macos.chat." + kind and the account's canonical id. No state
// besides the keychain; every call is synchronous.
//
// Status rules: an item found with data is read; not found is absent; found without data, or any
// other status, fails with the read text. A save updates the item and adds it only when it is not
// found. A failed save leaves the earlier item in place.
//
// saveState keeps the written pieces of the state's large sets from one save to the next (one
// object is used from one thread at a time).
class ChatKeychain final {
public:
    static inline const QString kDevice = QStringLiteral("device");
    static inline const QString kPairingDevice = QStringLiteral("pairing-device");
    static inline const QString kTrust = QStringLiteral("trust");

    explicit ChatKeychain(std::shared_ptr<Keychain> keychain);

    [[nodiscard]] static QString service(const QString& kind);

    [[nodiscard]] std::optional<QByteArray> read(const QUuid& accountID, const QString& kind) const;
    void save(const QByteArray& data, const QUuid& accountID, const QString& kind) const;

    [[nodiscard]] std::optional<PersistedState> readState(const QUuid& accountID) const;
    void saveState(const PersistedState& state, const QUuid& accountID) const;

    [[nodiscard]] std::optional<ChatE2EE::LocalDevice> readDevice(const QUuid& accountID) const;
    [[nodiscard]] std::optional<ChatE2EE::LocalDevice> readPendingDevice(const QUuid& accountID) const;
    void saveDevice(const ChatE2EE::LocalDevice& device, const QUuid& accountID) const;
    void savePendingDevice(const ChatE2EE::LocalDevice& device, const QUuid& accountID,
                           const std::optional<QString>& rootPublicKey,
                           const std::optional<QString>& requestCode) const;
    // The two pairing fields of "pairing-device"; absent with the item. The record's user must be
    // the account's canonical text exactly, else ChatE2EE::Failure::untrustedRoot.
    [[nodiscard]] std::optional<QString> pendingPairingRequest(const QUuid& accountID) const;
    [[nodiscard]] std::optional<QString> pendingPairingRoot(const QUuid& accountID) const;
    // Deletes "pairing-device"; an item already gone counts as deleted. Otherwise LiveError
    // ChatKeyDeleteFailed of the platform wording.
    void deletePendingDevice(const QUuid& accountID) const;

    // The stored form of a device, for tests and tools that build items by hand.
    [[nodiscard]] static QByteArray encodeDevice(const ChatE2EE::LocalDevice& device,
                                                 const std::optional<QString>& rootPublicKey = std::nullopt,
                                                 const std::optional<QString>& requestCode = std::nullopt);

private:
    [[nodiscard]] std::optional<ChatE2EE::LocalDevice>
    readDeviceItem(const QUuid& accountID, const QString& kind, const QString& corruptText) const;
    [[nodiscard]] std::optional<QString> pendingField(const QUuid& accountID, bool requestCode) const;

    std::shared_ptr<Keychain> m_keychain;
    mutable PersistedState::EncodingCache m_stateCache;
};
