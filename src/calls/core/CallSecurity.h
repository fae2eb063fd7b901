#pragma once

#include "core/Errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace ChatE2EE {
class LocalDevice;
class VerifiedRegistry;
} // namespace ChatE2EE

// The failures of sealing and opening a call's media key.
class CallSecurityFailure final : public VelarinError {
public:
    enum class Kind {
        InvalidEnvelope,
        NoVerifiedRecipientDevices,
        WrongCall,
        WrongRoute,
        UnverifiedDevice,
        InvalidSignature,
        DecryptionFailed,
        RandomGenerationFailed,
    };
    explicit CallSecurityFailure(Kind kind)
        : m_kind(kind) {}
    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString description() const override;
    // Spelled out: the base has no equality, so a defaulted one would be deleted.
    friend bool operator==(const CallSecurityFailure& a, const CallSecurityFailure& b) {
        return a.m_kind == b.m_kind;
    }

private:
    Kind m_kind;
};

// A call's media key sealed for one device of another user. No value ever breaks validate(): the
// only ways to get one are make() and decode().
class CallKeyEnvelope final {
public:
    // Throws invalidEnvelope unless version 1, a 32-byte ephemeral key, 28–256 bytes of combined
    // ciphertext and a 64-byte signature (tested in that order).
    [[nodiscard]] static CallKeyEnvelope make(std::uint32_t version, QUuid callID, QUuid senderUserID,
                                              QUuid senderDeviceID, QUuid recipientUserID,
                                              QUuid recipientDeviceID, QByteArray ephemeralPublicKey,
                                              QByteArray combinedCiphertext, QByteArray signature);
    // The JSON object with exactly the nine keys: a key outside them, a UUID not in canonical
    // lower-case text or a byte field not canonical unpadded base64url of the right length gives
    // invalidEnvelope; a missing key, a null, a wrong type or a repeated key gives the JSON reader's
    // DecodingError.
    [[nodiscard]] static CallKeyEnvelope decode(QByteArrayView json);
    // Compact JSON, keys sorted, "/" not escaped (606 bytes for a sealed envelope).
    [[nodiscard]] QByteArray encode() const;

    [[nodiscard]] std::uint32_t version() const { return m_version; }
    [[nodiscard]] const QUuid& callID() const { return m_callID; }
    [[nodiscard]] const QUuid& senderUserID() const { return m_senderUserID; }
    [[nodiscard]] const QUuid& senderDeviceID() const { return m_senderDeviceID; }
    [[nodiscard]] const QUuid& recipientUserID() const { return m_recipientUserID; }
    [[nodiscard]] const QUuid& recipientDeviceID() const { return m_recipientDeviceID; }
    [[nodiscard]] const QByteArray& ephemeralPublicKey() const { return m_ephemeralPublicKey; }
    [[nodiscard]] const QByteArray& combinedCiphertext() const { return m_combinedCiphertext; }
    [[nodiscard]] const QByteArray& signature() const { return m_signature; }

    friend bool operator==(const CallKeyEnvelope&, const CallKeyEnvelope&) = default;

private:
    CallKeyEnvelope() = default;
    void validate() const;

    std::uint32_t m_version = 0;
    QUuid m_callID;
    QUuid m_senderUserID;
    QUuid m_senderDeviceID;
    QUuid m_recipientUserID;
    QUuid m_recipientDeviceID;
    QByteArray m_ephemeralPublicKey;
    QByteArray m_combinedCiphertext;
    QByteArray m_signature;
};

// What sealing and opening work with; the referenced values outlive the call that uses it.
struct CallSecurityMaterial {
    QUuid accountID; // the signed-in user; must be localDevice's user
    const ChatE2EE::LocalDevice& localDevice;
    const ChatE2EE::VerifiedRegistry& peerRegistry;
};

// The media key of one call and the media identities allowed to hold it.
class CallSecurityContext final {
public:
    // Throws invalidEnvelope unless a 32-byte key, a non-empty local identity and a non-empty set.
    [[nodiscard]] static CallSecurityContext make(QUuid callID, QByteArray mediaKey, QString localRTCIdentity,
                                                  QSet<QString> allowedRemoteRTCIdentities);

    [[nodiscard]] const QUuid& callID() const { return m_callID; }
    [[nodiscard]] const QByteArray& mediaKey() const { return m_mediaKey; }
    [[nodiscard]] const QString& localRTCIdentity() const { return m_localRTCIdentity; }
    [[nodiscard]] const QSet<QString>& allowedRemoteRTCIdentities() const { return m_allowed; }
    friend bool operator==(const CallSecurityContext&, const CallSecurityContext&) = default;

private:
    CallSecurityContext() = default;
    QUuid m_callID;
    QByteArray m_mediaKey;
    QString m_localRTCIdentity;
    QSet<QString> m_allowed;
};

struct CallOutgoingSecurity {
    CallSecurityContext context;
    QList<CallKeyEnvelope> envelopes; // one per recipient device, in recipient order
    friend bool operator==(const CallOutgoingSecurity&, const CallOutgoingSecurity&) = default;
};

// Sealing a call's media key once per active verified device of the callee, and opening the one
// addressed to this computer. Pure: no I/O, no clock, no state.
namespace CallSecurity {

// A fresh random key when `mediaKey` is absent (the store always passes none).
[[nodiscard]] CallOutgoingSecurity prepareOutgoing(const QUuid& callID, const QUuid& peerID,
                                                   const CallSecurityMaterial& material,
                                                   std::optional<QByteArray> mediaKey = std::nullopt);
[[nodiscard]] CallSecurityContext openIncoming(const QUuid& callID, const QUuid& peerID,
                                               const CallKeyEnvelope& envelope,
                                               const CallSecurityMaterial& material);
// A device's media identity: its id in canonical lower-case text; the user id is not used.
[[nodiscard]] QString rtcIdentity(const QUuid& userID, const QUuid& deviceID);

} // namespace CallSecurity
