#include "chat/store/ChatPersistedState.h"

#include "chat/e2ee/ChatCanonicalJson.h"
#include "chat/store/ChatStateText.h"
#include "core/Errors.h"
#include "core/Uuid.h"

#include <QLocale>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using ChatE2EE::JsonMember;
using ChatE2EE::JsonValue;
using Type = JsonValue::Type;

// --- Writing ------------------------------------------------------------------------------------
//
// Written straight into the output, in the canonical form (keys in UTF-8 byte order, no whitespace,
// the same escapes as ChatE2EE's canonical writer): the state can hold many thousands of entries, and
// a value tree of them first would cost more than the writing itself.

void writeString(QByteArray& out, const QString& text) {
    ChatStateText::appendString(out, text);
}

void writeKey(QByteArray& out, const char* key) {
    out.append('"').append(key).append("\":");
}

void writeSigned(QByteArray& out, qint64 value) {
    out.append(QByteArray::number(value));
}

void writeUnsigned(QByteArray& out, std::uint64_t value) {
    out.append(QByteArray::number(qulonglong(value)));
}

void writeBool(QByteArray& out, bool value) {
    out.append(value ? "true" : "false");
}

// QString orders by UTF-16 code units, which is UTF-8 byte order unless a key holds a surrogate (a
// character beyond U+FFFF sorts below U+E000..U+FFFF in UTF-16, above them in UTF-8).
template <class Map>
bool keysInUtf8Order(const Map& map) {
    for (auto it = map.keyBegin(); it != map.keyEnd(); ++it) {
        for (const QChar c : *it) {
            if (c.isSurrogate()) {
                return false;
            }
        }
    }
    return true;
}

template <class Map, class Write>
void writeDictionary(QByteArray& out, const Map& map, Write writeValue) {
    out.append('{');
    bool first = true;
    const auto writeEntry = [&](const QByteArray& key, const auto& value) {
        if (!first) {
            out.append(',');
        }
        first = false;
        ChatE2EE::appendJsonString(out, key);
        out.append(':');
        writeValue(out, value);
    };
    if (keysInUtf8Order(map)) {
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            writeEntry(it.key().toUtf8(), it.value());
        }
    } else {
        std::vector<std::pair<QByteArray, typename Map::const_iterator>> entries;
        entries.reserve(std::size_t(map.size()));
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            entries.emplace_back(it.key().toUtf8(), it);
        }
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [key, it] : entries) {
            writeEntry(key, it.value());
        }
    }
    out.append('}');
}

template <class Collection>
void writeChunked(QByteArray& out, const Collection& collection, char open, char close) {
    out.append(open);
    collection.entries().appendJson(out);
    out.append(close);
}

void writeTextValue(QByteArray& out, const QString& text) {
    writeString(out, text);
}

void writeSignedValue(QByteArray& out, qint64 value) {
    writeSigned(out, value);
}

// --- Reading ------------------------------------------------------------------------------------

[[noreturn]] void mismatch(const QString& path) {
    throw DecodingError(DecodingError::Kind::TypeMismatch, path);
}

const JsonValue* member(const JsonValue& object, QLatin1StringView key) {
    for (const JsonMember& m : object.members()) {
        if (m.key == key) {
            return &m.value;
        }
    }
    return nullptr;
}

// A member that a lenient key may leave out: missing and null both read as absent.
const JsonValue* presentMember(const JsonValue& object, QLatin1StringView key) {
    const JsonValue* value = member(object, key);
    return value && value->type() != Type::Null ? value : nullptr;
}

const JsonValue& requiredMember(const JsonValue& object, QLatin1StringView key, const QString& path) {
    const JsonValue* value = presentMember(object, key);
    if (!value) {
        throw DecodingError(DecodingError::Kind::Missing, path + u'.' + key);
    }
    return *value;
}

const JsonValue& expect(const JsonValue& value, Type type, const QString& path) {
    if (value.type() != type) {
        mismatch(path);
    }
    return value;
}

QString readString(const JsonValue& value, const QString& path) {
    return expect(value, Type::String, path).text();
}

bool readBool(const JsonValue& value, const QString& path) {
    return expect(value, Type::Boolean, path).toBoolean();
}

std::uint64_t readUnsigned(const JsonValue& value, const QString& path) {
    return expect(value, Type::Integer, path).toInteger();
}

qint64 readSigned(const JsonValue& value, const QString& path) {
    if (value.type() == Type::Integer) {
        if (value.toInteger() > std::uint64_t(std::numeric_limits<qint64>::max())) {
            mismatch(path);
        }
        return static_cast<qint64>(value.toInteger());
    }
    if (value.type() == Type::Number) {
        bool ok = false;
        const qint64 negative = value.text().toLongLong(&ok);
        if (ok) {
            return negative;
        }
    }
    mismatch(path);
}

double readDouble(const JsonValue& value, const QString& path) {
    if (value.type() == Type::Integer) {
        return static_cast<double>(value.toInteger());
    }
    if (value.type() == Type::Number) {
        bool ok = false;
        const double number = value.text().toDouble(&ok);
        if (ok) {
            return number;
        }
    }
    mismatch(path);
}

template <class Value, class Convert>
QMap<QString, Value> readDictionary(const JsonValue& root, QLatin1StringView key, Convert convert) {
    QMap<QString, Value> map;
    const JsonValue* value = presentMember(root, key);
    if (!value) {
        return map;
    }
    const QString path = QStringLiteral("$.") + key;
    for (const JsonMember& m : expect(*value, Type::Object, path).members()) {
        map.insert(m.key, convert(m.value, path + u'.' + m.key));
    }
    return map;
}

Utf8OrderedSet readStringSet(const JsonValue& root, QLatin1StringView key) {
    Utf8OrderedSet set;
    const JsonValue* value = presentMember(root, key);
    if (!value) {
        return set;
    }
    const QString path = QStringLiteral("$.") + key;
    for (const JsonValue& item : expect(*value, Type::Array, path).items()) {
        set.insert(readString(item, path));
    }
    return set;
}

PinRecord readPin(const JsonValue& value, const QString& path) {
    expect(value, Type::Object, path);
    return PinRecord{
        readSigned(requiredMember(value, QLatin1StringView("epoch"), path), path + QStringLiteral(".epoch")),
        readString(requiredMember(value, QLatin1StringView("rootPublicKey"), path),
                   path + QStringLiteral(".rootPublicKey"))};
}

CheckpointRecord readCheckpoint(const JsonValue& value, const QString& path) {
    expect(value, Type::Object, path);
    CheckpointRecord record;
    record.minimumVersion = readUnsigned(requiredMember(value, QLatin1StringView("minimumVersion"), path),
                                         path + QStringLiteral(".minimumVersion"));
    const QString listPath = path + QStringLiteral(".revokedDeviceIDs");
    const JsonValue& list = requiredMember(value, QLatin1StringView("revokedDeviceIDs"), path);
    for (const JsonValue& item : expect(list, Type::Array, listPath).items()) {
        record.revokedDeviceIDs.append(readString(item, listPath));
    }
    return record;
}

CallReplayRecord readCallReplay(const JsonValue& value, const QString& path) {
    expect(value, Type::Object, path);
    return CallReplayRecord{readString(requiredMember(value, QLatin1StringView("envelopeSHA256"), path),
                                       path + QStringLiteral(".envelopeSHA256")),
                            readDouble(requiredMember(value, QLatin1StringView("consumedAt"), path),
                                       path + QStringLiteral(".consumedAt"))};
}

PersistedSafetyMessage readSafetyMessage(const JsonValue& value, const QString& path) {
    expect(value, Type::Object, path);
    const QString peerText = readString(requiredMember(value, QLatin1StringView("peerID"), path),
                                        path + QStringLiteral(".peerID"));
    const std::optional<QUuid> peerID = parseUuid(peerText, UuidCase::AnyCase);
    if (!peerID) {
        throw DecodingError(DecodingError::Kind::Corrupted, path + QStringLiteral(".peerID"));
    }
    const qint64 sequence = readSigned(requiredMember(value, QLatin1StringView("sequence"), path),
                                       path + QStringLiteral(".sequence"));
    const bool outgoing = readBool(requiredMember(value, QLatin1StringView("outgoing"), path),
                                   path + QStringLiteral(".outgoing"));
    ChatE2EE::MessagePlaintext plaintext =
        ChatE2EE::MessagePlaintext::fromJson(requiredMember(value, QLatin1StringView("plaintext"), path));
    const bool consumed = readBool(requiredMember(value, QLatin1StringView("consumed"), path),
                                   path + QStringLiteral(".consumed"));
    return PersistedSafetyMessage{*peerID, sequence, outgoing, std::move(plaintext), consumed};
}

} // namespace

QByteArray PersistedState::encoded() const {
    EncodingCache unused;
    return encoded(unused);
}

QByteArray PersistedState::encoded(EncodingCache& cache) const {
    // The buffer of the previous write, when nobody holds it any more: a document of tens of
    // megabytes in fresh memory costs more in page faults than in writing.
    QByteArray out = std::move(cache.buffer);
    out.resize(0);
    // Seen ids and their digests are ASCII of known length; the rest is small.
    out.reserve(4096 +
                64 * (cursors.size() + readSequences.size() + messageReactions.size() + pins.size() +
                      checkpoints.size() + pinnedMessageIDs.size()) +
                40 * seenMessageIDs.size() + 88 * seenEnvelopeHashes.size());
    out.append('{');
    if (callEventCursor) {
        writeKey(out, "callEventCursor");
        writeUnsigned(out, *callEventCursor);
        out.append(',');
    }
    writeKey(out, "checkpoints");
    writeDictionary(out, checkpoints, [](QByteArray& o, const CheckpointRecord& record) {
        writeKey(o.append('{'), "minimumVersion");
        writeUnsigned(o, record.minimumVersion);
        writeKey(o.append(','), "revokedDeviceIDs");
        o.append('[');
        for (qsizetype i = 0; i < record.revokedDeviceIDs.size(); ++i) {
            if (i > 0) {
                o.append(',');
            }
            writeString(o, record.revokedDeviceIDs.at(i));
        }
        o.append("]}");
    });
    writeKey(out.append(','), "cursors");
    writeDictionary(out, cursors, writeSignedValue);
    writeKey(out.append(','), "messageReactions");
    writeDictionary(out, messageReactions, writeTextValue);
    writeKey(out.append(','), "pinnedMessageIDs");
    writeChunked(out, pinnedMessageIDs, '[', ']');
    writeKey(out.append(','), "pins");
    writeDictionary(out, pins, [](QByteArray& o, const PinRecord& pin) {
        writeKey(o.append('{'), "epoch");
        writeSigned(o, pin.epoch);
        writeKey(o.append(','), "rootPublicKey");
        writeString(o, pin.rootPublicKey);
        o.append('}');
    });
    writeKey(out.append(','), "readSequences");
    writeDictionary(out, readSequences, writeSignedValue);
    writeKey(out.append(','), "safetyPlaintexts");
    writeDictionary(out, safetyPlaintexts, [](QByteArray& o, const PersistedSafetyMessage& kept) {
        writeKey(o.append('{'), "consumed");
        writeBool(o, kept.consumed);
        writeKey(o.append(','), "outgoing");
        writeBool(o, kept.outgoing);
        writeKey(o.append(','), "peerID");
        writeString(o, upperUuid(kept.peerID));
        writeKey(o.append(','), "plaintext");
        o.append(ChatE2EE::canonicalJsonBytes(kept.plaintext.toJson()));
        writeKey(o.append(','), "sequence");
        writeSigned(o, kept.sequence);
        o.append('}');
    });
    writeKey(out.append(','), "seenCallEnvelopes");
    writeDictionary(out, seenCallEnvelopes, [](QByteArray& o, const CallReplayRecord& record) {
        writeKey(o.append('{'), "consumedAt");
        o.append(QString::number(record.consumedAt, 'g', QLocale::FloatingPointShortest).toLatin1());
        writeKey(o.append(','), "envelopeSHA256");
        writeString(o, record.envelopeSHA256);
        o.append('}');
    });
    writeKey(out.append(','), "seenEnvelopeHashes");
    writeChunked(out, seenEnvelopeHashes, '{', '}');
    writeKey(out.append(','), "seenMessageIDs");
    writeChunked(out, seenMessageIDs, '[', ']');
    out.append('}');
    cache.buffer = out;
    return out;
}

PersistedState PersistedState::decode(QByteArrayView bytes) {
    const JsonValue root = ChatE2EE::parseStrictJson(bytes);
    expect(root, Type::Object, QStringLiteral("$"));

    PersistedState state;
    state.pins = readDictionary<PinRecord>(root, QLatin1StringView("pins"), readPin);
    state.checkpoints =
        readDictionary<CheckpointRecord>(root, QLatin1StringView("checkpoints"), readCheckpoint);
    state.cursors = readDictionary<qint64>(root, QLatin1StringView("cursors"), readSigned);
    state.seenMessageIDs = readStringSet(root, QLatin1StringView("seenMessageIDs"));
    const QMap<QString, QString> hashes =
        readDictionary<QString>(root, QLatin1StringView("seenEnvelopeHashes"), readString);
    for (auto it = hashes.cbegin(); it != hashes.cend(); ++it) {
        state.seenEnvelopeHashes.insert(it.key(), it.value());
    }
    state.readSequences = readDictionary<qint64>(root, QLatin1StringView("readSequences"), readSigned);
    state.seenCallEnvelopes =
        readDictionary<CallReplayRecord>(root, QLatin1StringView("seenCallEnvelopes"), readCallReplay);
    if (const JsonValue* cursor = presentMember(root, QLatin1StringView("callEventCursor"))) {
        state.callEventCursor = readUnsigned(*cursor, QStringLiteral("$.callEventCursor"));
    }
    state.messageReactions = readDictionary<QString>(root, QLatin1StringView("messageReactions"), readString);
    state.pinnedMessageIDs = readStringSet(root, QLatin1StringView("pinnedMessageIDs"));
    state.safetyPlaintexts = readDictionary<PersistedSafetyMessage>(
        root, QLatin1StringView("safetyPlaintexts"), readSafetyMessage);
    return state;
}

namespace persisted_detail {

namespace {

// Small enough that copying one on a change is cheap, large enough that a state of 300,000 entries
// is a few thousand pointers.
constexpr qsizetype kMaximumChunk = 512;

} // namespace

// Every key and value of a chunk sits in one block, so writing or copying it reads memory in order
// instead of chasing one allocation per text (a state of hundreds of thousands of entries would
// otherwise cost a cache miss or two per entry), and a write goes straight into the document's
// buffer, which the writer reuses: pieces kept per chunk would be fresh memory on every first write.
// Immutable once another copy holds it: only a chunk that one collection alone holds is changed in
// place, so copies on other threads read it without a lock.
struct ChunkedEntries::Chunk {
    struct Entry {
        quint32 keyAt = 0;
        quint32 keySize = 0;
        quint32 valueAt = 0;
        quint32 valueSize = 0;
        bool escaped = false; // key or value needs an escape in JSON
    };

    bool mapped = false;
    // Keys and values, UTF-8, in the order they came; `entries` (sorted by key) says where each is.
    QByteArray bytes;
    std::vector<Entry> entries;
    // Bytes of `bytes` that no entry points at any more (removed keys, replaced values).
    qsizetype dead = 0;
    qsizetype escapedEntries = 0;

    explicit Chunk(bool withValues)
        : mapped(withValues) {}

    // Entries [begin, end) of `from`, packed in key order.
    Chunk(const Chunk& from, std::size_t begin, std::size_t end)
        : mapped(from.mapped) {
        qsizetype size = 0;
        for (std::size_t i = begin; i < end; ++i) {
            size += from.entries[i].keySize + from.entries[i].valueSize;
        }
        bytes.reserve(size);
        entries.reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) {
            entries.push_back(packed(from.key(i), from.value(i)));
        }
    }

    [[nodiscard]] QByteArrayView key(std::size_t i) const {
        return QByteArrayView(bytes.constData() + entries[i].keyAt, entries[i].keySize);
    }
    [[nodiscard]] QByteArrayView value(std::size_t i) const {
        return QByteArrayView(bytes.constData() + entries[i].valueAt, entries[i].valueSize);
    }
    [[nodiscard]] QByteArrayView firstKey() const { return key(0); }

    // The position of `k`, or of the first key above it.
    [[nodiscard]] std::size_t lowerBound(QByteArrayView k) const {
        const auto at = std::lower_bound(
            entries.cbegin(), entries.cend(), k, [this](const Entry& e, QByteArrayView wanted) {
                return QByteArrayView(bytes.constData() + e.keyAt, e.keySize) < wanted;
            });
        return std::size_t(at - entries.cbegin());
    }

    Entry packed(QByteArrayView k, QByteArrayView v) {
        Entry entry;
        entry.keyAt = quint32(bytes.size());
        entry.keySize = quint32(k.size());
        bytes.append(k);
        entry.valueAt = quint32(bytes.size());
        entry.valueSize = quint32(v.size());
        bytes.append(v);
        entry.escaped = !ChatStateText::isPlainUtf8(k) || !ChatStateText::isPlainUtf8(v);
        escapedEntries += entry.escaped ? 1 : 0;
        return entry;
    }

    void forget(const Entry& entry) {
        dead += entry.keySize + entry.valueSize;
        escapedEntries -= entry.escaped ? 1 : 0;
    }

    void insertAt(std::size_t at, QByteArrayView k, QByteArrayView v) {
        entries.insert(entries.begin() + std::ptrdiff_t(at), packed(k, v));
    }

    void replaceValue(std::size_t at, QByteArrayView v) {
        const QByteArray k = key(at).toByteArray();
        forget(entries[at]);
        entries[at] = packed(k, v);
    }

    void removeAt(std::size_t at) {
        forget(entries[at]);
        entries.erase(entries.begin() + std::ptrdiff_t(at));
    }

    // Bounded: the block never holds more dead bytes than live ones for long.
    void compactIfWasteful() {
        if (dead > 4096 && dead * 2 > bytes.size()) {
            Chunk fresh(*this, 0, entries.size());
            *this = std::move(fresh);
        }
    }

    void appendJson(QByteArray& out) const {
        if (escapedEntries > 0) {
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (i > 0) {
                    out.append(',');
                }
                ChatStateText::appendUtf8(out, key(i));
                if (mapped) {
                    out.append(':');
                    ChatStateText::appendUtf8(out, value(i));
                }
            }
            return;
        }
        // Nothing to escape: every text is copied between its quotes into room made once.
        const qsizetype start = out.size();
        const qsizetype room = bytes.size() - dead + qsizetype(entries.size()) * (mapped ? 6 : 3);
        out.resize(start + room);
        char* to = out.data() + start;
        const char* from = bytes.constData();
        const auto copy = [&to](const char* text, quint32 size) {
            *to++ = '"';
            if (size > 0) {
                std::memcpy(to, text, size);
                to += size;
            }
            *to++ = '"';
        };
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& entry = entries[i];
            if (i > 0) {
                *to++ = ',';
            }
            copy(from + entry.keyAt, entry.keySize);
            if (mapped) {
                *to++ = ':';
                copy(from + entry.valueAt, entry.valueSize);
            }
        }
        out.resize(to - out.constData());
    }
};

std::size_t ChunkedEntries::chunkFor(QByteArrayView key) const {
    // The last chunk whose first key is not above `key`; the first chunk for a key below them all.
    const auto after =
        std::upper_bound(m_chunks.cbegin(), m_chunks.cend(), key,
                         [](QByteArrayView k, const auto& chunk) { return k < chunk->firstKey(); });
    return after == m_chunks.cbegin() ? 0 : std::size_t(after - m_chunks.cbegin()) - 1;
}

ChunkedEntries::Chunk& ChunkedEntries::writable(std::size_t index) {
    // Nobody else can take a new reference to a chunk only this collection holds, so a count of one
    // stays one while it changes.
    if (m_chunks[index].use_count() != 1) {
        const Chunk& shared = *m_chunks[index];
        m_chunks[index] = std::make_shared<Chunk>(shared, 0, shared.entries.size());
    }
    return *m_chunks[index];
}

bool ChunkedEntries::insert(QByteArrayView key, const QString* value) {
    const QByteArray valueUtf8 = value ? value->toUtf8() : QByteArray();
    if (m_chunks.empty()) {
        auto first = std::make_shared<Chunk>(value != nullptr);
        first->insertAt(0, key, valueUtf8);
        m_chunks.push_back(std::move(first));
        m_size = 1;
        return true;
    }
    const std::size_t index = chunkFor(key);
    const Chunk& current = *m_chunks[index];
    const std::size_t at = current.lowerBound(key);
    const bool present = at < current.entries.size() && current.key(at) == key;
    if (present && (!value || current.value(at) == QByteArrayView(valueUtf8))) {
        return false;
    }
    Chunk& chunk = writable(index);
    if (present) {
        chunk.replaceValue(at, valueUtf8);
    } else {
        chunk.insertAt(at, key, valueUtf8);
        ++m_size;
    }
    chunk.compactIfWasteful();
    if (qsizetype(chunk.entries.size()) > kMaximumChunk) {
        const std::size_t half = chunk.entries.size() / 2;
        auto lower = std::make_shared<Chunk>(chunk, 0, half);
        auto upper = std::make_shared<Chunk>(chunk, half, chunk.entries.size());
        m_chunks[index] = std::move(lower);
        m_chunks.insert(m_chunks.begin() + std::ptrdiff_t(index) + 1, std::move(upper));
    }
    return true;
}

bool ChunkedEntries::remove(QByteArrayView key) {
    if (m_chunks.empty()) {
        return false;
    }
    const std::size_t index = chunkFor(key);
    const Chunk& current = *m_chunks[index];
    const std::size_t at = current.lowerBound(key);
    if (at == current.entries.size() || current.key(at) != key) {
        return false;
    }
    Chunk& chunk = writable(index);
    chunk.removeAt(at);
    --m_size;
    if (chunk.entries.empty()) {
        m_chunks.erase(m_chunks.begin() + std::ptrdiff_t(index));
    } else {
        chunk.compactIfWasteful();
    }
    return true;
}

std::optional<QByteArrayView> ChunkedEntries::find(QByteArrayView key) const {
    if (m_chunks.empty()) {
        return std::nullopt;
    }
    const Chunk& chunk = *m_chunks[chunkFor(key)];
    const std::size_t at = chunk.lowerBound(key);
    if (at == chunk.entries.size() || chunk.key(at) != key) {
        return std::nullopt;
    }
    return chunk.value(at);
}

void ChunkedEntries::appendJson(QByteArray& out) const {
    bool first = true;
    for (const auto& chunk : m_chunks) {
        if (!first) {
            out.append(',');
        }
        first = false;
        chunk->appendJson(out);
    }
}

QList<QByteArray> ChunkedEntries::keys() const {
    QList<QByteArray> all;
    all.reserve(m_size);
    for (const auto& chunk : m_chunks) {
        for (std::size_t i = 0; i < chunk->entries.size(); ++i) {
            all.append(chunk->key(i).toByteArray());
        }
    }
    return all;
}

QList<QString> ChunkedEntries::values() const {
    QList<QString> all;
    for (const auto& chunk : m_chunks) {
        if (!chunk->mapped) {
            continue;
        }
        for (std::size_t i = 0; i < chunk->entries.size(); ++i) {
            all.append(QString::fromUtf8(chunk->value(i)));
        }
    }
    return all;
}

bool operator==(const ChunkedEntries& a, const ChunkedEntries& b) {
    return a.size() == b.size() &&
           (a.sharesChunksWith(b) || (a.keys() == b.keys() && a.values() == b.values()));
}

} // namespace persisted_detail

Utf8OrderedSet::Utf8OrderedSet(std::initializer_list<QString> texts) {
    for (const QString& text : texts) {
        insert(text);
    }
}

bool Utf8OrderedSet::insert(const QString& text) {
    return m_entries.insert(text.toUtf8(), nullptr);
}
