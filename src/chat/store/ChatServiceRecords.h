#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

namespace ChatE2EE {
class DeviceBundle;
}
namespace wire {
class ObjectReader;
}

// The bodies and answers of the chat requests under "/mobile/chat/". Answers keep identifiers and
// byte strings as the text the service sent; the operation that reads a record parses them, so a
// malformed value fails with that operation's own error. Decoding follows the strict reader of
// core/Json.h: a missing, null or mistyped required key fails the whole answer (DecodingError),
// optional keys read as absent when missing or null, unknown keys are ignored.
namespace ChatRecords {

// One device of a registry, revoked ones included.
struct PublicDeviceResponse {
    QString deviceID;
    qint64 protocolVersion = 0;
    QString identityPublicKey;
    qint64 signedPrekeyID = 0;
    QString signedPrekey;
    QString signedPrekeySignature;
    QString bundleSignature;
    std::optional<QString> parentDeviceID;
    std::optional<QString> authorizationSignature;
    qint64 registryVersion = 0;
    bool revoked = false;
    std::optional<QString> revokedByDeviceID;
    std::optional<QString> revocationSignature;
    std::optional<qint64> revocationRegistryVersion;

    [[nodiscard]] static PublicDeviceResponse fromJson(const wire::ObjectReader& reader);
    friend bool operator==(const PublicDeviceResponse&, const PublicDeviceResponse&) = default;
};

// The answer of GET "/mobile/chat/devices?user_id=…".
struct BundleResponse {
    QString userID;
    qint64 identityEpoch = 0;
    QString rootPublicKey;
    qint64 registryVersion = 0;
    std::vector<PublicDeviceResponse> devices;

    [[nodiscard]] static BundleResponse decode(const QByteArray& body);
    friend bool operator==(const BundleResponse&, const BundleResponse&) = default;
};

// The answer of a device registration: an unsigned 64-bit version, read from its exact text.
struct Mutation {
    std::uint64_t registryVersion = 0;

    [[nodiscard]] static Mutation decode(const QByteArray& body);
};

struct ConversationPage {
    struct Summary {
        QString peerID;
        qint64 lastMessageSequence = 0;
    };
    std::vector<Summary> conversations;
    std::optional<qint64> nextCursor;
    bool hasMore = false;

    [[nodiscard]] static ConversationPage decode(const QByteArray& body);
};

struct MessagePage {
    struct Envelope {
        qint64 sequence = 0;
        QString clientMessageID;
        QString senderUserID;
        QString senderDeviceID;
        QString ciphertext;
        // Absent (missing or null) counts as not one-time.
        std::optional<bool> safety;
    };
    std::vector<Envelope> messages;
    std::optional<qint64> nextCursor;
    bool hasMore = false;

    [[nodiscard]] static MessagePage decode(const QByteArray& body);
};

struct EnvelopeUpload {
    QUuid recipientDeviceID;
    QString ciphertext;
};

// Written with sorted keys and unescaped slashes; every field always present.
struct SendRequest {
    QUuid recipientUserID;
    QUuid clientMessageID;
    QUuid senderDeviceID;
    std::uint64_t senderRegistryVersion = 0;
    std::uint64_t recipientRegistryVersion = 0;
    std::uint32_t protocolVersion = 1;
    QList<EnvelopeUpload> envelopes;
    bool safety = false;
    QList<QUuid> blobIDs;

    [[nodiscard]] QByteArray encoded() const;
};

struct SendReceipt {
    qint64 sequence = 0;

    [[nodiscard]] static SendReceipt decode(const QByteArray& body);
};

struct MediaStartRequest {
    QUuid clientUploadID;
    qint64 encryptedSize = 0;
    QString encryptedSHA256;
    qint64 encryptedChunkSize = 0;
    qint64 chunkCount = 0;

    [[nodiscard]] QByteArray encoded() const;
};

struct MediaStartResponse {
    QString blobID;
    QString state;

    [[nodiscard]] static MediaStartResponse decode(const QByteArray& body);
};

// Labels are cut to this many user-perceived characters.
inline constexpr qsizetype kMaximumDeviceLabelLength = 80;

// The first 80 grapheme clusters of `label`.
[[nodiscard]] QString truncatedDeviceLabel(const QString& label);

// The device body of a bundle: its seven public fields and the label (cut to 80 characters). The
// bundle's user, epoch, parent and authorization are not part of it.
[[nodiscard]] QJsonObject deviceBody(const ChatE2EE::DeviceBundle& bundle, const QString& label);

// {"device": device body}.
[[nodiscard]] QByteArray bootstrapBody(const QJsonObject& device);

// The body with which a trusted device registers a device that asked to be paired.
[[nodiscard]] QByteArray registrationBody(std::uint64_t identityEpoch, std::uint64_t expectedRegistryVersion,
                                          const QUuid& parentDeviceID,
                                          const QByteArray& authorizationSignature,
                                          const QJsonObject& device);

// {"device_id": canonical id}.
[[nodiscard]] QByteArray consumeBody(const QUuid& deviceID);

} // namespace ChatRecords
