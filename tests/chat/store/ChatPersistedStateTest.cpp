/*
 * Checks how the chat's persisted state is written to JSON and read back. Most tests build a
 * state, encode it, decode the bytes and compare either the bytes or single collections, so writer
 * and reader are held to each other. The written form must also be canonical, with sorted keys and
 * exact numbers, and a scanner at the end of the file reads key order straight from the text. A
 * table of malformed documents checks that decoding throws and never returns a partly read state.
 */
#include "chat/store/ChatPersistedState.h"

#include "chat/e2ee/ChatCanonicalJson.h"
#include "chat/e2ee/ChatE2EE.h"
#include "core/Errors.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

const QUuid kPeer = QUuid::fromString(QStringLiteral("0f8e2d3c-4b5a-4968-8776-a5b4c3d2e1f0"));
const QUuid kMessage = QUuid::fromString(QStringLiteral("1a2b3c4d-5e6f-4a0b-8c1d-2e3f4a5b6c7d"));

// Puts one or two entries in each collection but leaves callEventCursor unset. The ids are
// constants, so two calls give equal states and a test may compare a decoded state with a fresh
// call.
PersistedState fullState() {
    PersistedState state;
    state.pins.insert(QStringLiteral("b-user"), PinRecord{2, QStringLiteral("cm9vdC9rZXk")});
    state.checkpoints.insert(QStringLiteral("b-user"),
                             CheckpointRecord{5, {QStringLiteral("a-device"), QStringLiteral("b-device")}});
    state.cursors.insert(QStringLiteral("b-user"), 12);
    state.seenMessageIDs = {QStringLiteral("m2"), QStringLiteral("m1")};
    state.seenEnvelopeHashes.insert(QStringLiteral("m1"), QStringLiteral("aGFzaA"));
    state.readSequences.insert(QStringLiteral("b-user"), 11);
    // The fraction .25 is exact in binary, so the time can be compared with plain equality after a
    // round trip.
    state.seenCallEnvelopes.insert(QStringLiteral("z"),
                                   CallReplayRecord{QStringLiteral("c2hh"), 1765000000.25});
    state.messageReactions.insert(QStringLiteral("m1"), QStringLiteral("❤️"));
    state.pinnedMessageIDs = {QStringLiteral("m1")};
    state.safetyPlaintexts.insert(
        QStringLiteral("12"), PersistedSafetyMessage{kPeer, 12, true,
                                                     ChatE2EE::MessagePlaintext(
                                                         kMessage, QStringLiteral("2026-12-01T12:00:00.000Z"),
                                                         QStringLiteral("a/b"), std::nullopt, {}, true),
                                                     false});
    return state;
}

// Every object's keys in the order the document lists them, depth first.
void collectKeyOrders(const QByteArray& json, QList<QStringList>& out);

} // namespace

TEST(ChatPersistedStateTest, EmptyObjectIsTheEmptyState) {
    const PersistedState state = PersistedState::decode("{}");
    EXPECT_TRUE(state.pins.isEmpty());
    EXPECT_TRUE(state.safetyPlaintexts.isEmpty());
    EXPECT_FALSE(state.callEventCursor.has_value());
    // Comparing the encoded bytes also covers the collections that are not looked at one by one
    // above.
    EXPECT_EQ(state.encoded(), PersistedState().encoded());
}

TEST(ChatPersistedStateTest, EmptyStateWritesEveryCollectionAndNoCursor) {
    const QJsonObject written = QJsonDocument::fromJson(PersistedState().encoded()).object();
    // QJsonObject hands out its keys sorted, so this proves which keys are written, not their
    // order in the text. The missing callEventCursor is the point: an unset cursor is left out,
    // not written as null.
    EXPECT_EQ(written.keys(), (QStringList{"checkpoints", "cursors", "messageReactions", "pinnedMessageIDs",
                                           "pins", "readSequences", "safetyPlaintexts", "seenCallEnvelopes",
                                           "seenEnvelopeHashes", "seenMessageIDs"}));
}

TEST(ChatPersistedStateTest, CursorIsWrittenAsAnIntegerWhenPresent) {
    PersistedState state;
    // The largest unsigned 64-bit value. Passing through a double would round it to
    // 18446744073709551616, so both the text and the value read back are checked.
    state.callEventCursor = 18446744073709551615ull;
    const QByteArray written = state.encoded();
    EXPECT_TRUE(written.contains("\"callEventCursor\":18446744073709551615")) << written.toStdString();
    EXPECT_EQ(PersistedState::decode(written).callEventCursor, 18446744073709551615ull);
}

TEST(ChatPersistedStateTest, FullStateRoundTripsByteForByte) {
    const QByteArray written = fullState().encoded();
    const PersistedState read = PersistedState::decode(written);
    EXPECT_EQ(read.encoded(), written);
    EXPECT_EQ(read.pins, fullState().pins);
    EXPECT_EQ(read.checkpoints, fullState().checkpoints);
    EXPECT_EQ(read.seenCallEnvelopes, fullState().seenCallEnvelopes);
    EXPECT_EQ(read.safetyPlaintexts.first().plaintext.text(), QStringLiteral("a/b"));
    // Slashes stay unescaped; the peer of a kept message is upper-case text.
    EXPECT_TRUE(written.contains("\"a/b\""));
    EXPECT_TRUE(written.contains(kPeer.toString(QUuid::WithoutBraces).toUpper().toUtf8()));
}

// The trust item is written in the one canonical JSON form of the chat: re-encoding what was read
// with the protocol's canonical writer gives the same bytes.
TEST(ChatPersistedStateTest, WrittenFormIsTheCanonicalJsonForm) {
    PersistedState state = fullState();
    state.callEventCursor = 3;
    state.cursors.insert(QStringLiteral("neg"), -2);
    // Keys beyond U+FFFF sort by their UTF-8 bytes, not by UTF-16 units.
    state.messageReactions.insert(QStringLiteral("\U0001F600"), QStringLiteral("a\"b\\c\n\u0001"));
    // U+FF5E is EF BD 9E in UTF-8 and sorts before U+1F600, which is F0 9F 98 80. By UTF-16 units
    // the order flips, because the surrogate D83D is below FF5E. Both keys are needed to tell the
    // two sort orders apart.
    state.messageReactions.insert(QString(QChar(0xFF5E)), QStringLiteral("x"));
    const QByteArray written = state.encoded();
    // The canonical writer can only reproduce the input if key order, escapes and number forms
    // already match its own.
    EXPECT_EQ(ChatE2EE::canonicalJsonBytes(ChatE2EE::parseStrictJson(written)), written);
    EXPECT_EQ(PersistedState::decode(written).messageReactions, state.messageReactions);
}

TEST(ChatPersistedStateTest, KeysAreSortedAtEveryLevel) {
    QList<QStringList> orders;
    collectKeyOrders(fullState().encoded(), orders);
    // Without this, a scanner that found no objects would let the loop below pass with nothing
    // checked.
    ASSERT_GT(orders.size(), 8);
    for (const QStringList& keys : orders) {
        QStringList sorted = keys;
        // QString compares UTF-16 units, which agrees with byte order here because the keys of
        // fullState are plain ASCII.
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(keys, sorted);
    }
}

// Call replay records nothing creates are carried through every save unchanged.
TEST(ChatPersistedStateTest, CallReplayRecordsSurviveSavesUnchanged) {
    const QByteArray stored =
        R"({"seenCallEnvelopes":{"k":{"consumedAt":1765000000.125,"envelopeSHA256":"abc"}},"x-unknown":[1]})";
    PersistedState state = PersistedState::decode(stored);
    // An unrelated change between load and save, as in normal use; the replay record must come
    // through it untouched.
    state.cursors.insert(QStringLiteral("p"), 3);
    const PersistedState again = PersistedState::decode(state.encoded());
    EXPECT_EQ(again.seenCallEnvelopes.value(QStringLiteral("k")),
              (CallReplayRecord{QStringLiteral("abc"), 1765000000.125}));
    // Looks at the text as well, so the fraction must be written out in full and without an
    // exponent.
    EXPECT_TRUE(state.encoded().contains(R"("consumedAt":1765000000.125)"));
}

TEST(ChatPersistedStateTest, NegativeIntegersOfSignedFieldsRoundTrip) {
    PersistedState state;
    state.cursors.insert(QStringLiteral("p"), -4);
    EXPECT_EQ(PersistedState::decode(state.encoded()).cursors.value(QStringLiteral("p")), -4);
}

// One malformed document. The name becomes part of the test's name, so it may hold only letters,
// digits and underscores.
struct BadStateRow {
    const char* name;
    QByteArray document;
};

class ChatPersistedStateBadTest : public ::testing::TestWithParam<BadStateRow> {};

// A present key of the wrong type fails the whole state: nothing of it is used.
TEST_P(ChatPersistedStateBadTest, FailsAsAWhole) {
    // Set only if decode returns. Either of the two caught exception types counts as a refusal;
    // another type would leave the test body and fail it.
    bool decoded = false;
    try {
        static_cast<void>(PersistedState::decode(GetParam().document));
        decoded = true;
    } catch (const DecodingError&) {
    } catch (const ChatE2EE::Failure&) {
    }
    EXPECT_FALSE(decoded);
}

// The rows cover wrong types, ranges, missing keys, broken JSON and bad nested records. Unlike the
// per-peer cursors, which may be negative, callEventCursor refuses -1. An unknown key inside a
// kept plaintext stands in the last row, while the replay test above shows one at the top level
// being ignored.
INSTANTIATE_TEST_SUITE_P(
    Rows, ChatPersistedStateBadTest,
    ::testing::Values(
        BadStateRow{"ReadSequencesAsString", R"({"readSequences":"5"})"},
        BadStateRow{"CursorNegative", R"({"callEventCursor":-1})"},
        BadStateRow{"SequenceFraction", R"({"cursors":{"p":1.5}})"},
        BadStateRow{"PinWithoutKey", R"({"pins":{"u":{"epoch":1}}})"},
        BadStateRow{"CheckpointVersionNegative",
                    R"({"checkpoints":{"u":{"minimumVersion":-1,"revokedDeviceIDs":[]}}})"},
        BadStateRow{"SetOfNumbers", R"({"seenMessageIDs":[1]})"}, BadStateRow{"NotAnObject", R"([])"},
        BadStateRow{"NotJson", R"({"pins":)"}, BadStateRow{"DuplicateKey", R"({"pins":{},"pins":{}})"},
        BadStateRow{
            "KeptPeerNoUUID",
            R"({"safetyPlaintexts":{"1":{"peerID":"x","sequence":1,"outgoing":false,"consumed":false,"plaintext":{}}}})"},
        BadStateRow{
            "KeptPlaintextWithUnknownKey",
            R"({"safetyPlaintexts":{"1":{"peerID":"0F8E2D3C-4B5A-4968-8776-A5B4C3D2E1F0","sequence":1,)"
            R"("outgoing":false,"consumed":false,"plaintext":{"attachments":[],"clientMessageID":)"
            R"("1a2b3c4d-5e6f-4a0b-8c1d-2e3f4a5b6c7d","extra":1,"safety":true,"sentAt":"2026-12-01T12:00:00Z",)"
            R"("text":"x","version":1}}}})"}),
    [](const ::testing::TestParamInfo<BadStateRow>& info) { return std::string(info.param.name); });

namespace {

// QJsonDocument sorts keys itself, so the order is read from the text: a small scanner that records
// the keys of each object as written.
void collectKeyOrders(const QByteArray& json, QList<QStringList>& out) {
    // Holds the keys of the objects still open, innermost last. For {"a":{"b":1},"c":2} the output
    // is [b] and then [a, c], since an object is handed over when it closes. The text must be well
    // formed, because each closing brace takes an entry off this stack.
    QList<QStringList> stack;
    bool inString = false;
    bool escaped = false;
    QByteArray current;
    bool expectKey = false;
    for (const char c : json) {
        if (inString) {
            if (escaped) {
                escaped = false;
                // The character after a backslash is taken as it stands, so an escaped quote does
                // not end the string. Escapes are not decoded: \n would be recorded as n.
                current.append(c);
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            } else {
                current.append(c);
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            current.clear();
            break;
        case ':':
            // A string proves to be a key only when a colon follows it, so the last finished
            // string is recorded here and not at its closing quote.
            if (expectKey && !stack.isEmpty()) {
                stack.last().append(QString::fromUtf8(current));
            }
            expectKey = false;
            break;
        case '{':
            stack.append(QStringList{});
            expectKey = true;
            break;
        case ',':
            // Commas between array items set this too. That does no harm, because no colon follows
            // an array item that is a string.
            expectKey = true;
            break;
        case '}':
            out.append(stack.takeLast());
            expectKey = false;
            break;
        case '[':
            expectKey = false;
            break;
        default:
            break;
        }
    }
}

} // namespace
