#pragma once

#include "chat/e2ee/ChatDeviceIdentity.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

// Verification of a user's device registry, which the (untrusted) service keeps. Trust starts at the
// pinned root key and the last checkpoint; the registry is replayed as a chain of signed events,
// one per version from 2 to N:
//
//   version 1      the genesis device, whose identity key is the pinned root
//   addition at v  a device authorized by a parent that is active just before v
//   revocation     a proof naming version v, signed by an active device, takes effect at v + 1
//
// Only devices the replay admitted are ever handed out: the active ones to encrypt to, and the
// admitted ones (revoked included) to check the senders of stored messages. A listed entry that the
// chain never reaches is in neither set, so the service cannot slip in a device for someone.
namespace ChatE2EE {

class RootPin final {
public:
    // Throws invalid("root pin") for epoch 0 or a key that is not 32 bytes.
    RootPin(QUuid userID, std::uint64_t identityEpoch, QByteArray rootIdentityPublicKey);

    [[nodiscard]] const QUuid& userID() const { return m_userID; }
    [[nodiscard]] std::uint64_t identityEpoch() const { return m_identityEpoch; }
    [[nodiscard]] const QByteArray& rootIdentityPublicKey() const { return m_rootIdentityPublicKey; }

    // 64 lower-case hex digits of SHA-256 over the root-pin statement; two users compare it.
    [[nodiscard]] QString safetyNumber() const;
    [[nodiscard]] QByteArray statement() const;

    friend bool operator==(const RootPin&, const RootPin&) = default;

private:
    QUuid m_userID;
    std::uint64_t m_identityEpoch;
    QByteArray m_rootIdentityPublicKey;
};

class RegistryCheckpoint final {
public:
    // Throws invalid("registry checkpoint") for epoch 0 or minimum version 0.
    RegistryCheckpoint(QUuid userID, std::uint64_t identityEpoch, std::uint64_t minimumRegistryVersion = 1,
                       QSet<QUuid> knownRevokedDeviceIDs = {});

    [[nodiscard]] const QUuid& userID() const { return m_userID; }
    [[nodiscard]] std::uint64_t identityEpoch() const { return m_identityEpoch; }
    [[nodiscard]] std::uint64_t minimumRegistryVersion() const { return m_minimumRegistryVersion; }
    [[nodiscard]] const QSet<QUuid>& knownRevokedDeviceIDs() const { return m_knownRevokedDeviceIDs; }

    friend bool operator==(const RegistryCheckpoint&, const RegistryCheckpoint&) = default;

private:
    QUuid m_userID;
    std::uint64_t m_identityEpoch;
    std::uint64_t m_minimumRegistryVersion;
    QSet<QUuid> m_knownRevokedDeviceIDs;
};

// One registry entry as the service lists it, before verification.
class RegistryDevice final {
public:
    // Throws invalid("registry device") for version 0 or a revocation aimed at another device.
    RegistryDevice(DeviceBundle bundle, std::uint64_t registryVersion,
                   std::optional<RevocationProof> revocation = std::nullopt);

    [[nodiscard]] const DeviceBundle& bundle() const { return m_bundle; }
    [[nodiscard]] std::uint64_t registryVersion() const { return m_registryVersion; }
    [[nodiscard]] const std::optional<RevocationProof>& revocation() const { return m_revocation; }

    friend bool operator==(const RegistryDevice&, const RegistryDevice&) = default;

private:
    DeviceBundle m_bundle;
    std::uint64_t m_registryVersion;
    std::optional<RevocationProof> m_revocation;
};

struct RegistryReplay;

// A device the registry verification admitted; nothing else creates one.
class VerifiedDevice final {
public:
    [[nodiscard]] const DeviceBundle& bundle() const { return m_bundle; }
    [[nodiscard]] const QUuid& deviceID() const { return m_bundle.deviceID(); }
    [[nodiscard]] const QByteArray& identityPublicKey() const { return m_bundle.identityPublicKey(); }
    [[nodiscard]] const QByteArray& signedPrekey() const { return m_bundle.signedPrekey(); }

private:
    friend struct RegistryReplay;
    explicit VerifiedDevice(DeviceBundle bundle)
        : m_bundle(std::move(bundle)) {}
    DeviceBundle m_bundle;
};

class VerifiedRegistry final {
public:
    [[nodiscard]] const RootPin& pin() const { return m_pin; }
    [[nodiscard]] const RegistryCheckpoint& checkpoint() const { return m_checkpoint; }

    // Active devices in ascending order of their id bytes (the same as their lower-case text).
    [[nodiscard]] QList<VerifiedDevice> devices() const;
    // The active device with that id; throws invalidDeviceChain for a revoked or unknown one.
    [[nodiscard]] const VerifiedDevice& device(const QUuid& id) const;
    // Any device the chain admitted, revoked ones included; throws invalidDeviceChain otherwise.
    [[nodiscard]] const VerifiedDevice& historicalDevice(const QUuid& id) const;

private:
    friend struct RegistryReplay;
    VerifiedRegistry(RootPin pin, RegistryCheckpoint checkpoint, QHash<QUuid, VerifiedDevice> active,
                     QHash<QUuid, VerifiedDevice> historical);

    RootPin m_pin;
    RegistryCheckpoint m_checkpoint;
    QHash<QUuid, VerifiedDevice> m_activeDevicesByID;
    QHash<QUuid, VerifiedDevice> m_historicalDevicesByID;
};

// Throws untrustedRoot when the stated root differs from the pin (checked first), invalidDeviceChain
// for any fault of the header, the entries or the chain.
[[nodiscard]] VerifiedRegistry verifyRegistry(const RootPin& pin, QByteArrayView serverRootPublicKey,
                                              std::uint64_t serverRegistryVersion,
                                              const RegistryCheckpoint& checkpoint,
                                              const QList<RegistryDevice>& devices);

} // namespace ChatE2EE
