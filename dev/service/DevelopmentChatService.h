#pragma once

#include "dev/service/DevelopmentRouteSwitches.h"
#include "dev/service/DevelopmentService.h"

#include "chat/e2ee/ChatDeviceIdentity.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace devservice {

class DevelopmentAccountService;
class DevelopmentChatBindingService;

// The encrypted chat's side of the service, stateful, on the routes of a DevelopmentService. The caller of
// every route is the account of its bearer token (DevelopmentAccountService::accountOfToken); that account id
// is the chat user id and must be canonical UUID text for the client to use it. Error answers are
// {"error": {"code", "message"}}; a request without a live token gets 401 "unauthorized".
//
// Routes (bodies and answers as the client's records write and read them):
//   GET  /mobile/chat/devices?user_id=U        the user's registry; 404 "not_found" without an identity
//   POST /mobile/chat/devices/bootstrap        {"device"}: the first device of the caller's identity,
//                                              epoch 1, version 1; 409 "identity_exists" when one exists
//   POST /mobile/chat/devices                  registration of a child device: the epoch, an active
//                                              parent and expected_registry_version == the current
//                                              version are required; answers {"registry_version"}
//   GET  /mobile/chat/conversations?limit=&before=   newest first by last message sequence
//   GET  /mobile/chat/messages?peer_id=&device_id=&after=|before=&limit=
//                                              the envelopes sealed for that device of the caller,
//                                              ascending; "before" gives the newest page below the
//                                              cursor (next_cursor = its first sequence), "after" the
//                                              oldest page above it (next_cursor = its last sequence)
//   POST /mobile/chat/messages                 a send; answers {"sequence"}
//   POST /mobile/chat/messages/N/consume       {"device_id"}: a received one-time message, per device
//   POST /mobile/chat/media/uploads            upload start; {"blob_id", "state": "uploading"|"ready"}
//   PUT  /mobile/chat/media/uploads/B/chunks/I sealed chunk; X-Chunk-SHA256 and its size are checked
//   POST /mobile/chat/media/uploads/B/complete all chunks, total size and SHA-256 are checked
//   GET  /mobile/chat/media/blobs/B/chunks/I   a chunk of a finished blob, for its uploader and for
//                                              both sides of a message that lists it
//
// Rules it holds the client to, as the service does:
// - every registry change raises the version by exactly 1; a registration is checked by replaying the
//   whole chain with the protocol library (signatures, parent, authorization);
// - one global message sequence; a send must name both users' current registry versions (else 409
//   "stale_registry") and carry exactly one envelope per active device of both users (else 409
//   "envelope_mismatch"); a peer without an identity gives 409 "recipient_unavailable";
// - a send repeated with the same (sender, client_message_id) is not stored again: it answers the first
//   sequence (another recipient: 409 "duplicate_message");
// - a consumed one-time message is no longer listed for the device that consumed it; consuming again
//   answers 200; only the recipient user may consume;
// - an upload start repeated for a finished blob with the same figures answers "ready".
//
// A route answered by a one-shot script of the DevelopmentService (enqueue, hold) never reaches this service.
// To let a held request through: `held.release(chat.answer(held.request()))`.
class DevelopmentChatService final {
public:
    struct Device {
        QString deviceID;
        std::uint32_t protocolVersion = 1;
        QByteArray identityPublicKey;
        std::uint32_t signedPrekeyID = 1;
        QByteArray signedPrekey;
        QByteArray signedPrekeySignature;
        QByteArray bundleSignature;
        std::optional<QString> parentDeviceID;
        std::optional<QByteArray> authorizationSignature;
        QString label;
        std::uint64_t registryVersion = 0; // the version its addition made
        // Present once revoked.
        std::optional<QString> revokedByDeviceID;
        std::optional<QByteArray> revocationSignature;
        std::optional<std::uint64_t> revocationRegistryVersion;
        [[nodiscard]] bool revoked() const { return revokedByDeviceID.has_value(); }
    };
    struct Registry {
        QString userID;
        std::uint64_t identityEpoch = 1;
        QByteArray rootPublicKey;
        std::uint64_t version = 1;
        QList<Device> devices; // in order of addition
        [[nodiscard]] const Device* device(const QString& id) const;
        [[nodiscard]] QStringList activeDeviceIDs() const;
    };
    struct Envelope {
        QString recipientDeviceID;
        QString ciphertext; // base64url, as sent
    };
    struct Message {
        std::int64_t sequence = 0;
        QString senderUserID;
        QString senderDeviceID;
        QString recipientUserID;
        QString clientMessageID;
        bool safety = false;
        QList<Envelope> envelopes; // in the order sent
        QStringList blobIDs;
        QSet<QString> consumedBy; // device ids
    };
    struct Upload {
        QString blobID;
        QString ownerUserID;
        std::int64_t encryptedSize = 0;
        QString encryptedSHA256;
        std::int64_t encryptedChunkSize = 0;
        int chunkCount = 0;
        QHash<int, QByteArray> chunks;
        bool ready = false;
    };

    DevelopmentChatService(DevelopmentService& fake, DevelopmentAccountService& accounts);
    ~DevelopmentChatService();
    DevelopmentChatService(const DevelopmentChatService&) = delete;
    DevelopmentChatService& operator=(const DevelopmentChatService&) = delete;

    // Chat routes then also answer 403 "chat_binding_mismatch" while the token holds a binding that the
    // request does not carry.
    void requireBindings(const DevelopmentChatBindingService& bindings) {
        m_switches.requireBindings(bindings);
    }

    // Carries out `request` now, as if it had just arrived on its route (for held requests).
    [[nodiscard]] Response answer(const RecordedRequest& request);

    // --- state set up by tests, as if clients had done it (a refused change is reported as a problem)
    // The identity of `userID` with `genesis` as its first device (epoch and root from the bundle).
    void installIdentity(const QString& userID, const ChatE2EE::DeviceBundle& genesis,
                         const QString& label = QStringLiteral("Test"));
    // Registers a child bundle (parent and authorization set); returns the new version, 0 if refused.
    std::uint64_t addDevice(const QString& userID, const ChatE2EE::DeviceBundle& authorized,
                            const QString& label = QStringLiteral("Test"));
    // Revokes proof.targetDeviceID(); the proof must name the current version. Returns the new
    // version, 0 if refused.
    std::uint64_t revokeDevice(const QString& userID, const ChatE2EE::RevocationProof& proof);
    // Forgets the user's identity: its registry answers 404 again (a service that hid it).
    void removeIdentity(const QString& userID);
    // Stores a message as a send would, unchecked; `sequence` is assigned and returned.
    std::int64_t deliver(Message message);

    // --- switches
    // Serves chunk `index` of the blob with one byte flipped (the stored chunk stays intact).
    void corruptChunk(const QString& blobID, int index);
    // GET of `userID`'s registry answers with `otherUserID`'s registry (its own user_id included).
    void substituteRegistry(const QString& userID, const QString& otherUserID);
    void clearSubstitutions() { m_substitutes.clear(); }
    // The next request to (method, path) is carried out, then its answer is lost: the connection
    // closes. `path` is the request's path without the query.
    void loseNextAnswer(const QByteArray& method, const QByteArray& path);
    // The `nth` request from now (1 = the next) to (method, path) answers `failure` and is not
    // carried out. A path ending in "*" matches every path with that prefix.
    void failRequest(const QByteArray& method, const QByteArray& path, int nth, const Response& failure);
    // {"error": {"code", "message"}} with `status`.
    [[nodiscard]] static Response error(int status, const QString& code, const QString& message);

    // --- what happened
    [[nodiscard]] const Registry* registry(const QString& userID) const;
    [[nodiscard]] std::uint64_t registryVersion(const QString& userID) const; // 0 without identity
    [[nodiscard]] const QList<Message>& messages() const { return m_messages; }
    [[nodiscard]] const Message* message(std::int64_t sequence) const;
    [[nodiscard]] std::int64_t lastSequence() const { return m_lastSequence; }
    [[nodiscard]] const Upload* upload(const QString& blobID) const;
    // Sends stored, and repeats answered with the first sequence.
    [[nodiscard]] int storedSends() const { return m_storedSends; }
    [[nodiscard]] int repeatedSends() const { return m_repeatedSends; }
    // Consume requests that marked a message for a device (repeats not counted).
    [[nodiscard]] int consumes() const { return m_consumes; }

private:
    using Handler = Response (DevelopmentChatService::*)(const RecordedRequest&, const QString& caller);
    void route(const QByteArray& method, const QByteArray& path, Handler handler);
    Response dispatch(const RecordedRequest& request, Handler handler);
    [[nodiscard]] Handler handlerFor(const QByteArray& method, const QByteArray& path) const;

    // DevelopmentChatService.cpp: registries
    Response registryAnswer(const RecordedRequest& request, const QString& caller);
    Response bootstrap(const RecordedRequest& request, const QString& caller);
    Response registration(const RecordedRequest& request, const QString& caller);
    // Replays the registry with `candidate` as it would be after a change; false when the chain fails.
    [[nodiscard]] static bool chainHolds(const Registry& candidate);
    [[nodiscard]] Registry* mutableRegistry(const QString& userID);

    // DevelopmentChatServiceMessages.cpp
    Response conversations(const RecordedRequest& request, const QString& caller);
    Response messagePage(const RecordedRequest& request, const QString& caller);
    Response send(const RecordedRequest& request, const QString& caller);
    Response consume(const RecordedRequest& request, const QString& caller);
    [[nodiscard]] Message* mutableMessage(std::int64_t sequence);

    // DevelopmentChatServiceMedia.cpp
    Response uploadStart(const RecordedRequest& request, const QString& caller);
    Response uploadPart(const RecordedRequest& request, const QString& caller);
    Response chunkUpload(const RecordedRequest& request, const QString& caller, Upload& upload, int index);
    Response uploadComplete(const RecordedRequest& request, const QString& caller, Upload& upload);
    Response chunkDownload(const RecordedRequest& request, const QString& caller);
    [[nodiscard]] bool mayRead(const QString& caller, const Upload& upload) const;

    DevelopmentService& m_fake;
    DevelopmentAccountService& m_accounts;
    DevelopmentRouteSwitches m_switches;
    QList<QPair<QByteArray, QByteArray>> m_routes;
    std::map<std::pair<QByteArray, QByteArray>, Handler> m_handlers;

    QHash<QString, Registry> m_registries;
    QList<Message> m_messages; // ascending sequence
    std::int64_t m_lastSequence = 0;
    QHash<QString, Upload> m_uploads;
    QSet<QPair<QString, int>> m_corruptChunks;
    QHash<QString, QString> m_substitutes;
    int m_storedSends = 0;
    int m_repeatedSends = 0;
    int m_consumes = 0;
};

} // namespace devservice
