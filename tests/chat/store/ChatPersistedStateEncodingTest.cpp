// The trust item's bytes are part of what is stored: the one-pass writer must give exactly the bytes
// of the earlier writer, which sorted every collection on each write. That writer is kept here as
// the reference.
#include "chat/store/ChatPersistedState.h"

#include "chat/e2ee/ChatCanonicalJson.h"
#include "chat/e2ee/ChatE2EE.h"
#include "core/Uuid.h"

#include <QLocale>
#include <QMap>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// --- The reference writer: every collection sorted by its UTF-8 keys on each write ------------------

void refString(QByteArray& out, const QString& text) {
    // Escaping is left to ChatE2EE::appendJsonString, which takes UTF-8 bytes; the reference
    // itself decides order, separators and nesting.
    ChatE2EE::appendJsonString(out, text.toUtf8());
}

// Writes the key as it stands, without escaping, so it suits the literal field names used here and
// not keys taken from data. It adds no separator either: callers pass `out.append(',')` or
// `o.append('{')`, which return the buffer they appended to.
void refKey(QByteArray& out, const char* key) {
    out.append('"').append(key).append("\":");
}

template <class Value>
using ReferenceEntries = std::vector<std::pair<QByteArray, Value>>;

// Keys are converted to UTF-8 before the sort because the maps' own order need not be byte order.
// U+1F600 is D83D DE00 in UTF-16 and so comes before U+FF5E, but in UTF-8 it starts with F0
// against EF and comes after it.
template <class Map>
auto referenceSortedEntries(const Map& map) {
    ReferenceEntries<typename Map::mapped_type> entries;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        entries.emplace_back(it.key().toUtf8(), it.value());
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return entries;
}

// Relies on the entries being sorted already and keeps their order. `write` must append exactly
// one JSON value and no comma, since the separators are placed here; no entries gives `{}`.
template <class Value, class Write>
void refDictionary(QByteArray& out, const ReferenceEntries<Value>& entries, Write write) {
    out.append('{');
    bool first = true;
    for (const auto& [key, value] : entries) {
        if (!first) {
            out.append(',');
        }
        first = false;
        ChatE2EE::appendJsonString(out, key);
        out.append(':');
        write(out, value);
    }
    out.append('}');
}

// The keys are copied out and sorted again, so the result does not lean on the order in which the
// set hands them over. An order mistake inside the set then shows as a difference from the writer
// under test.
void refStringSet(QByteArray& out, const Utf8OrderedSet& set) {
    std::vector<QByteArray> items;
    for (const QByteArray& key : set.utf8Keys()) {
        items.push_back(QString::fromUtf8(key).toUtf8());
    }
    std::sort(items.begin(), items.end());
    out.append('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out.append(',');
        }
        ChatE2EE::appendJsonString(out, items[i]);
    }
    out.append(']');
}

// The members are written by hand in byte order of their names, at the top level and inside each
// record: "pinnedMessageIDs" goes before "pins" because 'n' is less than 's'. A new field has to
// be added at its sorted place, or the reference itself stops being sorted.
QByteArray referenceEncoding(const PersistedState& s) {
    const auto text = [](QByteArray& o, const QString& v) { refString(o, v); };
    const auto number = [](QByteArray& o, qint64 v) { o.append(QByteArray::number(v)); };
    QByteArray out("{");
    // An unset cursor is left out altogether, while a cursor of 0 is written. Its comma goes
    // behind it, because this optional member is the first one and "checkpoints" always follows.
    if (s.callEventCursor) {
        refKey(out, "callEventCursor");
        out.append(QByteArray::number(qulonglong(*s.callEventCursor))).append(',');
    }
    refKey(out, "checkpoints");
    refDictionary(out, referenceSortedEntries(s.checkpoints), [](QByteArray& o, const CheckpointRecord& r) {
        refKey(o.append('{'), "minimumVersion");
        o.append(QByteArray::number(qulonglong(r.minimumVersion)));
        refKey(o.append(','), "revokedDeviceIDs");
        o.append('[');
        // The revoked IDs keep the order in which the record holds them, unlike the sets: {"z",
        // "a"} is written as ["z","a"]. Sorting them here would change the expected bytes.
        for (qsizetype i = 0; i < r.revokedDeviceIDs.size(); ++i) {
            if (i > 0) {
                o.append(',');
            }
            refString(o, r.revokedDeviceIDs.at(i));
        }
        o.append("]}");
    });
    refKey(out.append(','), "cursors");
    refDictionary(out, referenceSortedEntries(s.cursors), number);
    refKey(out.append(','), "messageReactions");
    refDictionary(out, referenceSortedEntries(s.messageReactions), text);
    refKey(out.append(','), "pinnedMessageIDs");
    refStringSet(out, s.pinnedMessageIDs);
    refKey(out.append(','), "pins");
    refDictionary(out, referenceSortedEntries(s.pins), [](QByteArray& o, const PinRecord& pin) {
        refKey(o.append('{'), "epoch");
        o.append(QByteArray::number(pin.epoch));
        refKey(o.append(','), "rootPublicKey");
        refString(o, pin.rootPublicKey);
        o.append('}');
    });
    refKey(out.append(','), "readSequences");
    refDictionary(out, referenceSortedEntries(s.readSequences), number);
    refKey(out.append(','), "safetyPlaintexts");
    refDictionary(out, referenceSortedEntries(s.safetyPlaintexts),
                  [](QByteArray& o, const PersistedSafetyMessage& kept) {
                      refKey(o.append('{'), "consumed");
                      o.append(kept.consumed ? "true" : "false");
                      refKey(o.append(','), "outgoing");
                      o.append(kept.outgoing ? "true" : "false");
                      refKey(o.append(','), "peerID");
                      refString(o, upperUuid(kept.peerID));
                      refKey(o.append(','), "plaintext");
                      // The plaintext is nested as a JSON object, not as a string holding JSON, so
                      // its bytes are appended without quoting.
                      o.append(ChatE2EE::canonicalJsonBytes(kept.plaintext.toJson()));
                      refKey(o.append(','), "sequence");
                      o.append(QByteArray::number(kept.sequence));
                      o.append('}');
                  });
    refKey(out.append(','), "seenCallEnvelopes");
    refDictionary(out, referenceSortedEntries(s.seenCallEnvelopes),
                  [](QByteArray& o, const CallReplayRecord& r) {
                      refKey(o.append('{'), "consumedAt");
                      // The shortest form that reads back as the same double. For n = 3 in the
                      // awkward keys, 0.1 * 3 gives 0.30000000000000004, so a writer with a fixed,
                      // smaller number of digits would differ here.
                      o.append(QString::number(r.consumedAt, 'g', QLocale::FloatingPointShortest).toLatin1());
                      refKey(o.append(','), "envelopeSHA256");
                      refString(o, r.envelopeSHA256);
                      o.append('}');
                  });
    refKey(out.append(','), "seenEnvelopeHashes");
    ReferenceEntries<QString> hashes;
    // Keys and values come as two separate lists and are paired by index, which needs both to be
    // in the same entry order. The sort below moves the pairs as a whole, so a value stays with
    // its key.
    const QList<QByteArray> hashKeys = s.seenEnvelopeHashes.utf8Keys();
    const QList<QString> hashValues = s.seenEnvelopeHashes.values();
    for (qsizetype i = 0; i < hashKeys.size(); ++i) {
        hashes.emplace_back(hashKeys.at(i), hashValues.at(i));
    }
    std::sort(hashes.begin(), hashes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    refDictionary(out, hashes, text);
    refKey(out.append(','), "seenMessageIDs");
    refStringSet(out, s.seenMessageIDs);
    out.append('}');
    return out;
}

// --- States ---------------------------------------------------------------------------------------

const QUuid kEncodingPeer = QUuid::fromString(QStringLiteral("0f8e2d3c-4b5a-4968-8776-a5b4c3d2e1f0"));

// Keys whose UTF-16 order and UTF-8 order disagree (U+1F600 against U+FF5E), the empty key and
// a key that only differs in case.
const QStringList kAwkwardKeys{QStringLiteral("\U0001F600"), QString(QChar(0xFF5E)), QString(),
                               QStringLiteral("é"),          QStringLiteral("E"),    QStringLiteral("e"),
                               QStringLiteral("\U00010000x")};

PersistedState awkwardKeysEverywhere() {
    PersistedState s;
    qint64 n = 0;
    for (const QString& key : kAwkwardKeys) {
        // Numbering the keys 1 to 7 gives the pins, cursors and read sequences a different value
        // under each key, so a value written under the wrong key changes the bytes.
        ++n;
        s.pins.insert(key, PinRecord{n, QStringLiteral("k%1").arg(n)});
        s.checkpoints.insert(key,
                             CheckpointRecord{std::uint64_t(n), {QStringLiteral("z"), QStringLiteral("a")}});
        s.cursors.insert(key, -n);
        s.seenMessageIDs.insert(key);
        s.seenEnvelopeHashes.insert(key, key + key);
        s.readSequences.insert(key, n);
        s.seenCallEnvelopes.insert(key, CallReplayRecord{key, 0.1 * double(n)});
        s.messageReactions.insert(key, QStringLiteral("❤️"));
        s.pinnedMessageIDs.insert(key);
        // Over n = 1 to 7 the two flags take all four combinations: neither at 1, the first alone
        // at 2, the second alone at 3, both at 6. Swapping them would therefore show.
        s.safetyPlaintexts.insert(
            key, PersistedSafetyMessage{
                     kEncodingPeer, n, n % 2 == 0,
                     ChatE2EE::MessagePlaintext(QUuid(), QStringLiteral("2026-12-01T12:00:00.000Z"),
                                                QStringLiteral("text %1").arg(n), std::nullopt, {}, false),
                     n % 3 == 0});
    }
    return s;
}

PersistedState escapesInKeysAndValues() {
    PersistedState s;
    const QStringList texts{QStringLiteral("a\"b"),      QStringLiteral("back\\slash"),
                            QStringLiteral("new\nline"), QStringLiteral("ctl\u0001\u001f"),
                            QStringLiteral("a/b"),       QStringLiteral("\u2028\u2029"),
                            QStringLiteral("\u007f")};
    for (const QString& t : texts) {
        s.seenMessageIDs.insert(t);
        s.seenEnvelopeHashes.insert(t, t);
        s.messageReactions.insert(t, t);
        s.pins.insert(t, PinRecord{0, t});
    }
    // The largest unsigned 64-bit value. Written through a signed type it would come out as -1,
    // and read through a double it would be rounded to 18446744073709551616.
    s.callEventCursor = 18446744073709551615ull;
    return s;
}

// The same escapes and characters beyond ASCII inside longer texts, at every place of a block of 8
// or 16 and in the tail after the last whole block.
PersistedState escapesPastTheFirstBlock() {
    PersistedState s;
    const QStringList specials{QStringLiteral("\""),     QStringLiteral("\\"), QStringLiteral("\n"),
                               QStringLiteral("\u001f"), QStringLiteral("é"),  QStringLiteral("\U0001F600"),
                               QStringLiteral("\u007f")};
    for (const QString& special : specials) {
        for (int before = 0; before < 40; before += 3) {
            // The padding always adds up to 40 characters, so the special character moves through
            // a text of constant length. Steps of 3 give 14 offsets, 0 to 39, which reach all
            // eight positions within a block of 8.
            const QString t = QString(before, u'x') + special + QString(40 - before, u'y');
            s.seenMessageIDs.insert(t);
            s.seenEnvelopeHashes.insert(t, t);
        }
    }
    return s;
}

PersistedState manyRandomIDs() {
    PersistedState s;
    // The fixed seed and the name-based V5 UUIDs give the same IDs on each run, so a failure can
    // be repeated and two calls build equal states. The entries under `i % 7 == 0` number 286 of
    // the 2000 rounds, which leaves those collections much sparser than the seen ones.
    QRandomGenerator random(7);
    for (int i = 0; i < 2000; ++i) {
        const QString id =
            ChatE2EE::canonicalUUID(QUuid::createUuidV5(kEncodingPeer, QString::number(random.generate())));
        s.seenMessageIDs.insert(id);
        s.seenEnvelopeHashes.insert(id, QString::number(i));
        if (i % 7 == 0) {
            s.messageReactions.insert(id, QStringLiteral("👍"));
            s.pinnedMessageIDs.insert(id);
            s.cursors.insert(id, i);
            s.readSequences.insert(id, i);
        }
    }
    return s;
}

// As another writer might have stored it: keys out of order and repeated items.
PersistedState decodedFromUnsortedDocument() {
    // Several members are absent, so decode has to cope with a partial document. The hash keys
    // arrive as z, U+1F600, U+FF5E, while their byte order is z, U+FF5E, U+1F600.
    return PersistedState::decode(
        R"({"seenMessageIDs":["c","a","b","a"],"seenEnvelopeHashes":{"z":"1","\ud83d\ude00":"2","\uff5e":"3"},)"
        R"("pinnedMessageIDs":["y","x"],"cursors":{"q":1,"p":-2},"callEventCursor":0})");
}

PersistedState afterRemovals() {
    PersistedState s = manyRandomIDs();
    // The key list is taken before the loop, so the indexes keep their meaning while entries
    // disappear. Many of these keys were never pinned, which makes the loop remove absent keys
    // from `pinnedMessageIDs` as well.
    const auto keys = s.seenMessageIDs.utf8Keys();
    for (qsizetype i = 0; i < keys.size(); i += 3) {
        s.seenMessageIDs.remove(QString::fromUtf8(keys.at(i)));
        s.seenEnvelopeHashes.remove(QString::fromUtf8(keys.at(i)));
        s.pinnedMessageIDs.remove(QString::fromUtf8(keys.at(i)));
    }
    return s;
}

// Whole chunks emptied, and the first and last keys gone.
PersistedState mostRemoved() {
    PersistedState s = manyRandomIDs();
    const auto keys = s.seenMessageIDs.utf8Keys();
    for (qsizetype i = 0; i < keys.size(); ++i) {
        // With 2000 keys, those at 17, 617, 1217 and 1817 survive. They lie far apart in key
        // order, with long emptied runs between them.
        if (i % 600 != 17) {
            s.seenMessageIDs.remove(QString::fromUtf8(keys.at(i)));
            s.seenEnvelopeHashes.remove(QString::fromUtf8(keys.at(i)));
        }
    }
    return s;
}

// `build` is a function so that the state is made when its test runs, not while the rows are being
// registered. `name` becomes part of the test's name, so it must be unique and hold just letters,
// digits or underscores.
struct EncodingRow {
    const char* name;
    std::function<PersistedState()> build;
};

class ChatPersistedStateEncodingTest : public ::testing::TestWithParam<EncodingRow> {};

TEST_P(ChatPersistedStateEncodingTest, BytesEqualTheSortingWritersBytes) {
    const PersistedState state = GetParam().build();
    const QByteArray expected = referenceEncoding(state);
    EXPECT_EQ(state.encoded(), expected);
    // The first call meets an empty cache and the second one a cache filled from the same state;
    // both must agree with the write that uses no cache.
    PersistedState::EncodingCache cache;
    EXPECT_EQ(state.encoded(cache), expected);
    EXPECT_EQ(state.encoded(cache), expected) << "from the cache";
    // Decoding the expected bytes and writing them again must change nothing, so a field that
    // decode drops or alters is noticed even when the direct write is right.
    EXPECT_EQ(PersistedState::decode(expected).encoded(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChatPersistedStateEncodingTest,
    ::testing::Values(EncodingRow{"Empty", [] { return PersistedState(); }},
                      EncodingRow{"AwkwardKeysEverywhere", awkwardKeysEverywhere},
                      EncodingRow{"EscapesPastTheFirstBlock", escapesPastTheFirstBlock},
                      EncodingRow{"EscapesInKeysAndValues", escapesInKeysAndValues},
                      EncodingRow{"ManyRandomIDs", manyRandomIDs},
                      EncodingRow{"DecodedFromUnsortedDocument", decodedFromUnsortedDocument},
                      EncodingRow{"AfterRemovals", afterRemovals}, EncodingRow{"MostRemoved", mostRemoved}),
    [](const ::testing::TestParamInfo<EncodingRow>& info) { return std::string(info.param.name); });

// One cache follows one state through its changes, and copies that part ways never share a cached
// piece: each step must give the bytes of a fresh write.
TEST(ChatPersistedStateEncodingCacheTest, CachedPiecesFollowEveryChangeOfEveryCopy) {
    PersistedState::EncodingCache cache;
    PersistedState state;
    // All steps share the one cache, whichever state they write, while the reference is built
    // afresh from the state passed in.
    const auto check = [&cache](const PersistedState& s, const char* step) {
        EXPECT_EQ(s.encoded(cache), referenceEncoding(s)) << step;
    };
    check(state, "empty");
    state.seenMessageIDs.insert(QStringLiteral("b"));
    state.seenEnvelopeHashes.insert(QStringLiteral("b"), QStringLiteral("h1"));
    check(state, "first entry");
    state.seenMessageIDs.insert(QStringLiteral("b"));
    // The keys and their number stay as they were and the value alone changes, so a cache that
    // noticed nothing but added or removed keys would still give "h1".
    state.seenEnvelopeHashes.insert(QStringLiteral("b"), QStringLiteral("h2"));
    check(state, "hash replaced under the same key");
    PersistedState copy = state;
    state.seenMessageIDs.insert(QStringLiteral("a"));
    // The original now holds a and b, the copy b and c. Both have two message IDs, so size cannot
    // tell them apart, and the alternating checks below would reveal a piece cached for one and
    // used for the other.
    copy.seenMessageIDs.insert(QStringLiteral("c"));
    check(state, "original changed");
    check(copy, "copy changed the other way");
    check(state, "original again");
    state.seenMessageIDs.remove(QStringLiteral("a"));
    // The message IDs are now empty while the hash for "b" remains, so one collection must shrink
    // to `[]` without disturbing the other.
    state.seenMessageIDs.remove(QStringLiteral("b"));
    check(state, "emptied by removals");
    state = PersistedState::decode(copy.encoded());
    check(state, "replaced by a decoded state");
    EXPECT_FALSE(state.seenMessageIDs.remove(QStringLiteral("absent")));
    check(state, "nothing removed");
}

TEST(ChatPersistedStateEncodingCacheTest, UnchangedSetsStaySharedWithTheirCopy) {
    PersistedState state = manyRandomIDs();
    // Stands for the state a pending write holds, and must be copied before the calls below so
    // that there is storage to share.
    const PersistedState snapshot = state;
    // Re-recording what is already there must not copy the data a pending write still shares.
    const QString known = QString::fromUtf8(state.seenMessageIDs.utf8Keys().at(5));
    EXPECT_FALSE(state.seenMessageIDs.insert(known));
    state.seenEnvelopeHashes.insert(known, state.seenEnvelopeHashes.value(known));
    // Storage is compared, not contents: after a needless copy the contents would still be equal
    // and the test would miss it.
    EXPECT_TRUE(state.seenMessageIDs.entries().sharesChunksWith(snapshot.seenMessageIDs.entries()));
    EXPECT_TRUE(state.seenEnvelopeHashes.entries().sharesChunksWith(snapshot.seenEnvelopeHashes.entries()));
}

// Two copies of a state of many chunks change apart: neither sees the other's changes, and a
// snapshot written after the original changed still gives its own bytes.
TEST(ChatPersistedStateEncodingCacheTest, CopiesThatPartWaysKeepTheirOwnEntries) {
    PersistedState original = manyRandomIDs();
    const PersistedState snapshot = original;
    const QByteArray snapshotBytes = snapshot.encoded();
    PersistedState other = original;
    const QList<QByteArray> keys = original.seenMessageIDs.utf8Keys();
    for (qsizetype i = 0; i < keys.size(); i += 50) {
        original.seenMessageIDs.remove(QString::fromUtf8(keys.at(i)));
        // The key is already present, so this replaces its value and leaves the number of hashes
        // unchanged, while the line above does shrink the set of IDs.
        original.seenEnvelopeHashes.insert(QString::fromUtf8(keys.at(i)), QStringLiteral("changed"));
        other.seenMessageIDs.insert(QString::fromUtf8(keys.at(i)) + QStringLiteral("-other"));
    }
    for (int i = 0; i < 1200; ++i) {
        // The common prefix puts all 1200 new keys side by side in key order, so the growth falls
        // on one place. They do not arrive in that order, since "zz-10" sorts before "zz-2".
        original.seenMessageIDs.insert(QStringLiteral("zz-%1").arg(i));
    }
    EXPECT_EQ(snapshot.encoded(), snapshotBytes);
    EXPECT_EQ(original.encoded(), referenceEncoding(original));
    EXPECT_EQ(other.encoded(), referenceEncoding(other));
    // `(size + 49) / 50` rounds up to the number of loop passes. For 2000 keys that is 40, so the
    // original ends with 2000 - 40 + 1200 = 3160 IDs and the other copy with 2040.
    EXPECT_EQ(original.seenMessageIDs.size(), keys.size() - (keys.size() + 49) / 50 + 1200);
    EXPECT_EQ(other.seenMessageIDs.size(), keys.size() + (keys.size() + 49) / 50);
    EXPECT_EQ(other.seenEnvelopeHashes, snapshot.seenEnvelopeHashes);
    EXPECT_FALSE(original.seenEnvelopeHashes == snapshot.seenEnvelopeHashes);
}

// Values replaced again and again, keys removed and put back, while earlier copies are kept: every
// copy must still give each key its own last value (the writer's reference reads the same storage,
// so only a plain map kept beside it shows a value read from the wrong place).
TEST(ChatPersistedStateEncodingCacheTest, ManyReplacementsKeepEveryCopysValues) {
    QRandomGenerator random(11);
    Utf8OrderedTextMap map;
    QMap<QString, QString> model;
    std::vector<std::pair<Utf8OrderedTextMap, QMap<QString, QString>>> copies;
    for (int step = 0; step < 20000; ++step) {
        // 20000 steps over 1500 possible keys touch a key about 13 times on average, so replacing,
        // removing and putting back all happen often.
        const QString key = QStringLiteral("key-%1").arg(random.bounded(1500));
        switch (random.bounded(4)) {
        case 0:
            // QMap returns how many entries it removed, 0 or 1 here, so this also checks that the
            // map reports correctly whether the key was present.
            EXPECT_EQ(map.remove(key), model.remove(key) > 0) << step;
            break;
        default: {
            // Values of changing length, escapes and characters beyond ASCII included.
            const QString value = QString(int(random.bounded(40)), u'v') + QStringLiteral("\"é%1").arg(step);
            // Each value ends in its step number, so no two steps store the same text and an
            // outdated value cannot pass for the current one.
            map.insert(key, value);
            model.insert(key, value);
        }
        }
        // Copies are taken at steps 0, 2500 and so on up to 17500, eight in all, and the final
        // state after the loop makes nine. Each is kept with the model of the same moment, and
        // later steps change the map it was copied from.
        if (step % 2500 == 0) {
            copies.emplace_back(map, model);
        }
    }
    copies.emplace_back(map, model);
    for (const auto& [copy, expected] : copies) {
        ASSERT_EQ(copy.size(), expected.size());
        QList<QByteArray> expectedKeys;
        // QMap iterates in QString order, which equals UTF-8 byte order here because the keys are
        // plain ASCII. That is why the key lists can be compared without sorting.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            expectedKeys.append(it.key().toUtf8());
            ASSERT_EQ(copy.value(it.key()), it.value()) << it.key().toStdString();
        }
        EXPECT_EQ(copy.utf8Keys(), expectedKeys);
        EXPECT_EQ(copy.values(), expected.values());
        EXPECT_FALSE(copy.contains(QStringLiteral("key-absent")));
    }
}

} // namespace
