#pragma once

#include "chat/e2ee/ChatPlaintext.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <optional>

// The chat's trust state as one JSON document, kept in the keychain item "trust". Keys are the
// field names; every identifier key is canonical lower-case text except the peer of a kept
// one-time message, which is upper-case UUID text.
//
// Reading is lenient per key (a missing key is the empty value) and strict per value (a present key
// of the wrong type fails the whole document with DecodingError). Writing emits every collection,
// also when empty, with keys sorted at every level, and the call event cursor only when present.

struct PinRecord {
    qint64 epoch = 0;
    // base64url text exactly as the service sent it.
    QString rootPublicKey;

    friend bool operator==(const PinRecord&, const PinRecord&) = default;
};

struct CheckpointRecord {
    std::uint64_t minimumVersion = 0;
    // Canonical device ids, ascending.
    QStringList revokedDeviceIDs;

    friend bool operator==(const CheckpointRecord&, const CheckpointRecord&) = default;
};

struct PersistedSafetyMessage {
    QUuid peerID;
    qint64 sequence = 0;
    bool outgoing = false;
    ChatE2EE::MessagePlaintext plaintext;
    bool consumed = false;
};

// Carried along unchanged; nothing creates these.
struct CallReplayRecord {
    QString envelopeSHA256;
    double consumedAt = 0;

    friend bool operator==(const CallReplayRecord&, const CallReplayRecord&) = default;
};

struct PersistedState {
    QMap<QString, PinRecord> pins;
    QMap<QString, CheckpointRecord> checkpoints;
    QMap<QString, qint64> cursors;
    QSet<QString> seenMessageIDs;
    QHash<QString, QString> seenEnvelopeHashes;
    QMap<QString, qint64> readSequences;
    QMap<QString, CallReplayRecord> seenCallEnvelopes;
    std::optional<std::uint64_t> callEventCursor;
    QMap<QString, QString> messageReactions;
    QSet<QString> pinnedMessageIDs;
    // Keyed by the decimal text of the message's sequence.
    QMap<QString, PersistedSafetyMessage> safetyPlaintexts;

    // Compact JSON, keys sorted, slashes unescaped. Cost linear in the state's size (plus the sort
    // of the two hashed collections).
    [[nodiscard]] QByteArray encoded() const;
    // Throws DecodingError for a document of the wrong shape, ChatE2EE::Failure for a kept plaintext
    // its own reader refuses.
    [[nodiscard]] static PersistedState decode(QByteArrayView bytes);
};
