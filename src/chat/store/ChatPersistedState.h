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
#include <memory>
#include <optional>
#include <vector>

// The chat's trust state as one JSON document, kept in the keychain item "trust". Keys are the
// field names; every identifier key is canonical lower-case text except the peer of a kept
// one-time message, which is upper-case UUID text.
//
// Reading is lenient per key (a missing key is the empty value) and strict per value (a present key
// of the wrong type fails the whole document with DecodingError). Writing emits every collection,
// also when empty, with keys sorted at every level, and the call event cursor only when present.
//
// The collections that grow with history keep their keys as UTF-8, so they are always in the
// document's order and a write is one pass without a sort. They are held in chunks of a few hundred
// entries that copies share, each chunk's texts packed in one block: a snapshot for a write elsewhere
// costs a pointer per chunk, a change afterwards copies only the chunk it touches, and a write copies
// the blocks in order into one buffer, at the same cost per entry however many there are.

namespace persisted_detail {

// Sorted UTF-8 keys, with a text value each for a map.
class ChunkedEntries final {
public:
    struct Chunk;

    // False when nothing changed (the key was there, with that value). `value` is null for a set.
    bool insert(QByteArrayView key, const QString* value);
    // False when the key was not there.
    bool remove(QByteArrayView key);
    // The UTF-8 value of `key` (empty for a set), valid until the next change; nullopt when absent.
    [[nodiscard]] std::optional<QByteArrayView> find(QByteArrayView key) const;
    [[nodiscard]] qsizetype size() const { return m_size; }
    // The entries as JSON array items or object members, comma-separated.
    void appendJson(QByteArray& out) const;
    [[nodiscard]] QList<QByteArray> keys() const;
    [[nodiscard]] QList<QString> values() const;
    [[nodiscard]] bool sharesChunksWith(const ChunkedEntries& other) const {
        return m_chunks == other.m_chunks;
    }

    friend bool operator==(const ChunkedEntries& a, const ChunkedEntries& b);

private:
    Chunk& writable(std::size_t index);
    [[nodiscard]] std::size_t chunkFor(QByteArrayView key) const;

    std::vector<std::shared_ptr<Chunk>> m_chunks;
    qsizetype m_size = 0;
};

} // namespace persisted_detail

// Text keys in UTF-8 byte order (QString's own order differs for characters beyond U+FFFF).
class Utf8OrderedSet final {
public:
    Utf8OrderedSet() = default;
    Utf8OrderedSet(std::initializer_list<QString> texts);

    // True when the text was not there yet.
    bool insert(const QString& text);
    // True when the text was there.
    bool remove(const QString& text) { return m_entries.remove(text.toUtf8()); }
    [[nodiscard]] bool contains(const QString& text) const {
        return m_entries.find(text.toUtf8()).has_value();
    }
    [[nodiscard]] qsizetype size() const { return m_entries.size(); }
    [[nodiscard]] bool isEmpty() const { return m_entries.size() == 0; }
    // The UTF-8 keys, ascending (a copy: for tests and tools).
    [[nodiscard]] QList<QByteArray> utf8Keys() const { return m_entries.keys(); }
    [[nodiscard]] const persisted_detail::ChunkedEntries& entries() const { return m_entries; }

    friend bool operator==(const Utf8OrderedSet&, const Utf8OrderedSet&) = default;

private:
    persisted_detail::ChunkedEntries m_entries;
};

// Text to text, keys in UTF-8 byte order.
class Utf8OrderedTextMap final {
public:
    // What constFind gives: compares equal to cend() when the key is absent.
    class const_iterator {
    public:
        const_iterator() = default;
        explicit const_iterator(QString value)
            : m_value(std::move(value)) {}
        const QString& operator*() const { return *m_value; }
        const QString* operator->() const { return &*m_value; }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.m_value.has_value() == b.m_value.has_value();
        }

    private:
        std::optional<QString> m_value;
    };

    void insert(const QString& key, const QString& value) { m_entries.insert(key.toUtf8(), &value); }
    bool remove(const QString& key) { return m_entries.remove(key.toUtf8()); }
    [[nodiscard]] const_iterator constFind(const QString& key) const {
        const std::optional<QByteArrayView> found = m_entries.find(key.toUtf8());
        return found ? const_iterator(QString::fromUtf8(*found)) : const_iterator();
    }
    [[nodiscard]] const_iterator cend() const { return const_iterator(); }
    [[nodiscard]] bool contains(const QString& key) const { return m_entries.find(key.toUtf8()).has_value(); }
    [[nodiscard]] QString value(const QString& key) const {
        const std::optional<QByteArrayView> found = m_entries.find(key.toUtf8());
        return found ? QString::fromUtf8(*found) : QString();
    }
    [[nodiscard]] qsizetype size() const { return m_entries.size(); }
    [[nodiscard]] bool isEmpty() const { return m_entries.size() == 0; }
    // Keys (UTF-8, ascending) and their values (copies: for tests and tools).
    [[nodiscard]] QList<QByteArray> utf8Keys() const { return m_entries.keys(); }
    [[nodiscard]] QList<QString> values() const { return m_entries.values(); }
    [[nodiscard]] const persisted_detail::ChunkedEntries& entries() const { return m_entries; }

    friend bool operator==(const Utf8OrderedTextMap&, const Utf8OrderedTextMap&) = default;

private:
    persisted_detail::ChunkedEntries m_entries;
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

    // What one writer keeps from one write to the next. One cache serves one writer at a time.
    struct EncodingCache {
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
