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
#include <initializer_list>
#include <optional>
#include <variant>

// The chat's trust state as one JSON document, kept in the keychain item "trust". Keys are the
// field names; every identifier key is canonical lower-case text except the peer of a kept
// one-time message, which is upper-case UUID text.
//
// Reading is lenient per key (a missing key is the empty value) and strict per value (a present key
// of the wrong type fails the whole document with DecodingError). Writing emits every collection,
// also when empty, with keys sorted at every level, and the call event cursor only when present.
//
// The collections that grow with history keep their keys as UTF-8, so they are always in the
// document's order and a write is one pass without a sort. Every copy shares its data until one side
// changes, so taking a snapshot for a write elsewhere costs nothing up front.

namespace persisted_detail {
// A fresh number for every change of any collection below: equal versions mean equal contents,
// whichever copy they are read from.
[[nodiscard]] std::uint64_t nextVersion();
} // namespace persisted_detail

// Text keys in UTF-8 byte order (QString's own order differs for characters beyond U+FFFF).
class Utf8OrderedSet final {
public:
    using Keys = QMap<QByteArray, std::monostate>;

    Utf8OrderedSet() = default;
    Utf8OrderedSet(std::initializer_list<QString> texts);

    // True when the text was not there yet.
    bool insert(const QString& text);
    // True when the text was there.
    bool remove(const QString& text);
    [[nodiscard]] bool contains(const QString& text) const { return m_keys.contains(text.toUtf8()); }
    [[nodiscard]] qsizetype size() const { return m_keys.size(); }
    [[nodiscard]] bool isEmpty() const { return m_keys.isEmpty(); }
    // The UTF-8 keys, ascending.
    [[nodiscard]] const Keys& utf8Keys() const { return m_keys; }
    [[nodiscard]] std::uint64_t version() const { return m_version; }

    friend bool operator==(const Utf8OrderedSet& a, const Utf8OrderedSet& b) { return a.m_keys == b.m_keys; }

private:
    Keys m_keys;
    std::uint64_t m_version = 0;
};

// Text to text, keys in UTF-8 byte order.
class Utf8OrderedTextMap final {
public:
    using Entries = QMap<QByteArray, QString>;
    using const_iterator = Entries::const_iterator;

    void insert(const QString& key, const QString& value);
    bool remove(const QString& key);
    [[nodiscard]] const_iterator constFind(const QString& key) const {
        return m_entries.constFind(key.toUtf8());
    }
    [[nodiscard]] const_iterator cend() const { return m_entries.cend(); }
    [[nodiscard]] bool contains(const QString& key) const { return m_entries.contains(key.toUtf8()); }
    [[nodiscard]] QString value(const QString& key) const { return m_entries.value(key.toUtf8()); }
    [[nodiscard]] qsizetype size() const { return m_entries.size(); }
    [[nodiscard]] bool isEmpty() const { return m_entries.isEmpty(); }
    // Keyed by UTF-8, ascending.
    [[nodiscard]] const Entries& utf8Entries() const { return m_entries; }
    [[nodiscard]] std::uint64_t version() const { return m_version; }

    friend bool operator==(const Utf8OrderedTextMap& a, const Utf8OrderedTextMap& b) {
        return a.m_entries == b.m_entries;
    }

private:
    Entries m_entries;
    std::uint64_t m_version = 0;
};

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
    Utf8OrderedSet seenMessageIDs;
    Utf8OrderedTextMap seenEnvelopeHashes;
    QMap<QString, qint64> readSequences;
    QMap<QString, CallReplayRecord> seenCallEnvelopes;
    std::optional<std::uint64_t> callEventCursor;
    QMap<QString, QString> messageReactions;
    Utf8OrderedSet pinnedMessageIDs;
    // Keyed by the decimal text of the message's sequence.
    QMap<QString, PersistedSafetyMessage> safetyPlaintexts;

    // The written form of the collections that grow with history, from an earlier encoded() call;
    // reused while their version is unchanged. One cache serves one writer at a time.
    struct EncodingCache {
        std::optional<std::uint64_t> seenMessageIDsVersion;
        QByteArray seenMessageIDs;
        std::optional<std::uint64_t> seenEnvelopeHashesVersion;
        QByteArray seenEnvelopeHashes;
        // The last document written, reused once its readers let go of it.
        QByteArray buffer;
    };

    // Compact JSON, keys sorted, slashes unescaped, in one pass linear in the state's size.
    [[nodiscard]] QByteArray encoded() const;
    [[nodiscard]] QByteArray encoded(EncodingCache& cache) const;
    // Throws DecodingError for a document of the wrong shape, ChatE2EE::Failure for a kept plaintext
    // its own reader refuses.
    [[nodiscard]] static PersistedState decode(QByteArrayView bytes);
};
