/*
 * Turns a PersistedState into canonical JSON bytes and back again. Encoding appends each member
 * straight to one output buffer in sorted key order, while decoding first parses the whole text
 * into a value tree and then fills a new state from it, member by member. The two directions share
 * nothing but the member names and the shape of each record, so a change to either has to be made
 * on both sides. Readers carry a path such as $.pins.abc.epoch, which goes into the DecodingError
 * thrown for a value of the wrong type or a record field that is absent. Between calls only the
 * buffer in EncodingCache carries over.
 */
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

// The name is written without escaping, so it must be plain ASCII with no quote or backslash.
// Callers often pass the result of out.append(','), which returns the same array, so the separator
// lands before the key.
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
    // One surrogate anywhere is enough to give up. False therefore means only that the order is
    // not guaranteed, and the caller then sorts; true means the map can be walked as it is.
    for (auto it = map.keyBegin(); it != map.keyEnd(); ++it) {
        for (const QChar c : *it) {
            if (c.isSurrogate()) {
                return false;
            }
        }
    }
    return true;
}

// Writes a map as a JSON object, leaving the form of each value to `writeValue`, which must append
// exactly one JSON value. An empty map gives {}.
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
        // Holds each key in UTF-8 with an iterator to its entry, so that values are not copied for
        // the sort. The iterators stay good because the map is not changed meanwhile.
        std::vector<std::pair<QByteArray, typename Map::const_iterator>> entries;
        entries.reserve(std::size_t(map.size()));
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            entries.emplace_back(it.key().toUtf8(), it);
        }
        // QByteArray compares byte by byte, which is the order wanted. For example U+1F600 starts
        // with F0 and goes after U+E000, which starts with EE, though its first UTF-16 unit D83D
        // is the lower one.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [key, it] : entries) {
            writeEntry(key, it.value());
        }
    }
    out.append('}');
}

// Needs no ordering step, since the chunks already keep their entries as UTF-8 sorted by bytes.
// The brackets must suit the collection: entries with values come out as "key":"value" and need
// braces, entries without come out as bare strings and need square brackets.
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

// Scans from the front and returns the first match. The pointer leads into `object` and must not
// outlive it.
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

// A null counts as missing here too, so {"epoch":null} is reported as Missing rather than as a
// type mismatch.
const JsonValue& requiredMember(const JsonValue& object, QLatin1StringView key, const QString& path) {
    const JsonValue* value = presentMember(object, key);
    if (!value) {
        throw DecodingError(DecodingError::Kind::Missing, path + u'.' + key);
    }
    return *value;
}

// Hands back the value it was given, so that a check and the read that depends on it fit in one
// expression.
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

// Takes Type::Integer alone. A value that the parser holds as Type::Number is refused, even one
// that readSigned() would accept.
std::uint64_t readUnsigned(const JsonValue& value, const QString& path) {
    return expect(value, Type::Integer, path).toInteger();
}

qint64 readSigned(const JsonValue& value, const QString& path) {
    if (value.type() == Type::Integer) {
        // Without this bound the cast below would turn 9223372036854775808, one above the largest
        // qint64, into a negative number.
        if (value.toInteger() > std::uint64_t(std::numeric_limits<qint64>::max())) {
            mismatch(path);
        }
        return static_cast<qint64>(value.toInteger());
    }
    // Negative values come this way, as text: "-5" gives -5, while "1.5" and "1e3" do not convert
    // and end in the mismatch.
    if (value.type() == Type::Number) {
        bool ok = false;
        const qint64 negative = value.text().toLongLong(&ok);
        if (ok) {
            return negative;
        }
    }
    mismatch(path);
}

// Both types are needed for one field: a double of 12 is written without a decimal point and can
// come back as an integer, while 1.5 cannot.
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

// A missing or null member gives an empty map, but a present one must be an object. The first
// entry that `convert` refuses throws, so no partly filled map is returned. Should a key come
// twice, the later value replaces the earlier.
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
    // Repeated texts collapse into one and the order of the array is not kept, since the set sorts
    // its entries itself. An error names the array, not the position of the item.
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
    // Unlike the sets, this list keeps the order and any repeats of the document. It must be there
    // even when empty, which holds for encoded() because it writes [] then.
    for (const JsonValue& item : expect(list, Type::Array, listPath).items()) {
        record.revokedDeviceIDs.append(readString(item, listPath));
    }
    return record;
}

CallReplayRecord readCallReplay(const JsonValue& value, const QString& path) {
    expect(value, Type::Object, path);
    // Filled by position, so these two must follow the field order of CallReplayRecord, which is
    // not the sorted order in which they are written.
    return CallReplayRecord{readString(requiredMember(value, QLatin1StringView("envelopeSHA256"), path),
                                       path + QStringLiteral(".envelopeSHA256")),
                            readDouble(requiredMember(value, QLatin1StringView("consumedAt"), path),
                                       path + QStringLiteral(".consumedAt"))};
}

PersistedSafetyMessage readSafetyMessage(const JsonValue& value, const QString& path) {
    expect(value, Type::Object, path);
    const QString peerText = readString(requiredMember(value, QLatin1StringView("peerID"), path),
                                        path + QStringLiteral(".peerID"));
    // Accepts either letter case, though encoded() writes upper case. A string that is no UUID has
    // the right JSON type, hence Corrupted instead of a mismatch.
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

// Starts from an empty cache that is dropped afterwards, so each call allocates anew. Repeated
// writes gain from keeping one EncodingCache and passing it to the other overload.
QByteArray PersistedState::encoded() const {
    EncodingCache unused;
    return encoded(unused);
}

// The size reserved is an estimate and not a limit: a 36-character id with two quotes and a comma
// takes 39 of its 40 bytes, and longer texts just make the buffer grow.
QByteArray PersistedState::encoded(EncodingCache& cache) const {
    // The buffer of the previous write, when nobody holds it any more: a document of tens of
    // megabytes in fresh memory costs more in page faults than in writing.
    QByteArray out = std::move(cache.buffer);
    // Sets the length to zero but keeps the memory, which clear() would release. If an earlier
    // result still shares the block, this detaches first, so that result stays unchanged.
    out.resize(0);
    // Seen ids and their digests are ASCII of known length; the rest is small.
    out.reserve(4096 +
                64 * (cursors.size() + readSequences.size() + messageReactions.size() + pins.size() +
                      checkpoints.size() + pinnedMessageIDs.size()) +
                40 * seenMessageIDs.size() + 88 * seenEnvelopeHashes.size());
    out.append('{');
    // The one optional member sorts first and brings its own trailing comma. All later ones are
    // written even when empty, so each can put its comma in front without checking.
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
    // Comes before "pins" because the names first differ at 'n' against 's'. A new member has to
    // go in at its sorted place in the same way, or the output is no longer canonical.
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
        // Already complete JSON, so it is appended raw; writeString() would quote it as text.
        o.append(ChatE2EE::canonicalJsonBytes(kept.plaintext.toJson()));
        writeKey(o.append(','), "sequence");
        writeSigned(o, kept.sequence);
        o.append('}');
    });
    writeKey(out.append(','), "seenCallEnvelopes");
    writeDictionary(out, seenCallEnvelopes, [](QByteArray& o, const CallReplayRecord& record) {
        writeKey(o.append('{'), "consumedAt");
        // The shortest digits that read back as the same double, so a decoded record compares
        // equal to the one written.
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
    // Shares the block with the returned bytes instead of copying it. The next write can reuse the
    // memory only if the caller has let go of its result by then.
    cache.buffer = out;
    return out;
}

// Throws on malformed text or a wrong type, and since the state is local, the caller never gets a
// half-read one. Absent top-level members leave their collections empty. Names not asked for here
// are ignored, and so are gone after the next encoded().
PersistedState PersistedState::decode(QByteArrayView bytes) {
    const JsonValue root = ChatE2EE::parseStrictJson(bytes);
    expect(root, Type::Object, QStringLiteral("$"));

    PersistedState state;
    state.pins = readDictionary<PinRecord>(root, QLatin1StringView("pins"), readPin);
    state.checkpoints =
        readDictionary<CheckpointRecord>(root, QLatin1StringView("checkpoints"), readCheckpoint);
    state.cursors = readDictionary<qint64>(root, QLatin1StringView("cursors"), readSigned);
    state.seenMessageIDs = readStringSet(root, QLatin1StringView("seenMessageIDs"));
    // Read through a temporary QMap, because readDictionary() builds nothing else; the loop then
    // moves the pairs into the chunked map, which finds the UTF-8 place of each key itself.
    const QMap<QString, QString> hashes =
        readDictionary<QString>(root, QLatin1StringView("seenEnvelopeHashes"), readString);
    for (auto it = hashes.cbegin(); it != hashes.cend(); ++it) {
        state.seenEnvelopeHashes.insert(it.key(), it.value());
    }
    state.readSequences = readDictionary<qint64>(root, QLatin1StringView("readSequences"), readSigned);
    state.seenCallEnvelopes =
        readDictionary<CallReplayRecord>(root, QLatin1StringView("seenCallEnvelopes"), readCallReplay);
    // Keeps "no cursor" apart from a cursor of 0: when absent the optional stays unset, and
    // encoded() then leaves the member out again.
    if (const JsonValue* cursor = presentMember(root, QLatin1StringView("callEventCursor"))) {
        state.callEventCursor = readUnsigned(*cursor, QStringLiteral("$.callEventCursor"));
    }
    state.messageReactions = readDictionary<QString>(root, QLatin1StringView("messageReactions"), readString);
    state.pinnedMessageIDs = readStringSet(root, QLatin1StringView("pinnedMessageIDs"));
    state.safetyPlaintexts = readDictionary<PersistedSafetyMessage>(
        root, QLatin1StringView("safetyPlaintexts"), readSafetyMessage);
    return state;
}
