/*
 * Pins the JSON form of a call key envelope and the limits on its fields. Envelopes are made from
 * fixed ids and patterned bytes, then encoded and decoded, or their JSON is written by hand so
 * that a single member can be wrong. Two families of failure are kept apart: CallSecurityFailure
 * for a document that reads as JSON but is no acceptable envelope, and DecodingError for what the
 * JSON reader itself rejects. Several cases carry two faults at once and so fix which of them is
 * reported.
 */
#include "calls/core/CallSecurity.h"

#include "core/Base64Url.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace {

using Kind = CallSecurityFailure::Kind;

const QUuid kEnvelopeCall(QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"));
const QUuid kSenderUser(QStringLiteral("11111111-2222-4333-8444-555555555555"));
const QUuid kSenderDevice(QStringLiteral("00000001-0000-4000-8000-000000000001"));
const QUuid kRecipientUser(QStringLiteral("99999999-2222-4333-8444-555555555555"));
const QUuid kRecipientDevice(QStringLiteral("abcdef02-0000-4000-8000-000000000002"));

// Bytes whose base64url text holds both "-" and "_", so an encoder with the standard alphabet shows.
QByteArray bytes(qsizetype size, char seed) {
    // A group starts with 0xfb, whose top six bits are 62, written "-". Its last two bits and the
    // top four of the next byte, which lies between 0xf9 and 0xff, make 63, written "_". Three
    // bytes are therefore enough to show both characters.
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        out[i] = static_cast<char>(i % 3 == 0 ? '\xfb' : '\xff' - (seed + i) % 7);
    }
    return out;
}

// The defaults form an acceptable envelope, so a test names just the sizes it wants to bend. The
// signature is patterned bytes and not a real one: make and decode look at its length, and nothing
// in these tests verifies it.
CallKeyEnvelope envelopeWith(std::uint32_t version = 1, qsizetype ephemeral = 32, qsizetype ciphertext = 93,
                             qsizetype signature = 64) {
    return CallKeyEnvelope::make(version, kEnvelopeCall, kSenderUser, kSenderDevice, kRecipientUser,
                                 kRecipientDevice, bytes(ephemeral, 'e'), bytes(ciphertext, 'c'),
                                 bytes(signature, 's'));
}

// Gives the failure's kind, or nullopt when the call returns normally. A DecodingError is not
// caught here, so it escapes and fails the test instead of passing for a refusal by the envelope.
template <class Call>
std::optional<Kind> envelopeFailureKind(Call&& call) {
    try {
        std::invoke(std::forward<Call>(call));
    } catch (const CallSecurityFailure& failure) {
        return failure.kind();
    }
    return std::nullopt;
}

// ---- the validating constructor ----

struct SizeCase {
    // The defaults are the accepted values and valid starts as false. A refused case can thus stop
    // at the field it bends: {"Box27", 1, 32, 27} keeps the 64-byte signature and expects a
    // refusal.
    std::string name;
    std::uint32_t version = 1;
    qsizetype ephemeral = 32;
    qsizetype ciphertext = 93;
    qsizetype signature = 64;
    bool valid = false;
};

class CallKeyEnvelopeSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(CallKeyEnvelopeSizes, ConstructionAndDecodingAgreeOnTheLimits) {
    const SizeCase& c = GetParam();
    // make throws inside the lambda, so the outcome is kept as a value and can be compared with
    // what decoding the same sizes gives.
    const auto made =
        envelopeFailureKind([&] { (void)envelopeWith(c.version, c.ephemeral, c.ciphertext, c.signature); });
    // The same values written by hand must meet the same judgement when read.
    const QByteArray json =
        QStringLiteral(R"({"call_id":"%1","ciphertext":"%2","ephemeral_public_key":"%3",)"
                       R"("recipient_device_id":"%4","recipient_user_id":"%5","sender_device_id":"%6",)"
                       R"("sender_user_id":"%7","signature":"%8","version":%9})")
            .arg(kEnvelopeCall.toString(QUuid::WithoutBraces), base64UrlEncode(bytes(c.ciphertext, 'c')),
                 base64UrlEncode(bytes(c.ephemeral, 'e')), kRecipientDevice.toString(QUuid::WithoutBraces),
                 kRecipientUser.toString(QUuid::WithoutBraces), kSenderDevice.toString(QUuid::WithoutBraces),
                 kSenderUser.toString(QUuid::WithoutBraces), base64UrlEncode(bytes(c.signature, 's')))
            .arg(c.version)
            .toUtf8();
    const auto decoded = envelopeFailureKind([&] { (void)CallKeyEnvelope::decode(json); });
    if (c.valid) {
        EXPECT_EQ(made, std::nullopt);
        EXPECT_EQ(decoded, std::nullopt);
        // Decoding without an exception is not enough: the box must also come back at its full
        // length.
        EXPECT_EQ(CallKeyEnvelope::decode(json).combinedCiphertext().size(), c.ciphertext);
    } else {
        EXPECT_EQ(made, Kind::InvalidEnvelope);
        EXPECT_EQ(decoded, Kind::InvalidEnvelope);
    }
}

// The box length is tested on both sides of each limit: 28 and 256 are accepted, 27 and 257
// refused. The ephemeral key and the signature have one accepted length each, so one byte less and
// one byte more are both tried.
INSTANTIATE_TEST_SUITE_P(
    Limits, CallKeyEnvelopeSizes,
    testing::Values(SizeCase{"Sealed", 1, 32, 93, 64, true}, SizeCase{"ShortestBox", 1, 32, 28, 64, true},
                    SizeCase{"LongestBox", 1, 32, 256, 64, true}, SizeCase{"Version0", 0},
                    SizeCase{"Version2", 2}, SizeCase{"Ephemeral31", 1, 31}, SizeCase{"Ephemeral33", 1, 33},
                    SizeCase{"Box27", 1, 32, 27}, SizeCase{"Box257", 1, 32, 257},
                    SizeCase{"Signature63", 1, 32, 93, 63}, SizeCase{"Signature65", 1, 32, 93, 65},
                    SizeCase{"EmptyBox", 1, 32, 0}),
    [](const testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

// ---- writing ----

TEST(CallKeyEnvelopeJson, WritesCompactSortedKeysAndReadsBackEqual) {
    const CallKeyEnvelope envelope = envelopeWith();
    const QByteArray json = envelope.encode();
    // The keys stand in alphabetical order with no whitespace, and the ids are written out as
    // literals, so a change in how a QUuid is turned into text shows up here as well.
    const QByteArray expected =
        QStringLiteral(
            R"({"call_id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","ciphertext":"%1",)"
            R"("ephemeral_public_key":"%2","recipient_device_id":"abcdef02-0000-4000-8000-000000000002",)"
            R"("recipient_user_id":"99999999-2222-4333-8444-555555555555",)"
            R"("sender_device_id":"00000001-0000-4000-8000-000000000001",)"
            R"("sender_user_id":"11111111-2222-4333-8444-555555555555","signature":"%3","version":1})")
            .arg(base64UrlEncode(envelope.combinedCiphertext()),
                 base64UrlEncode(envelope.ephemeralPublicKey()), base64UrlEncode(envelope.signature()))
            .toUtf8();
    EXPECT_EQ(json, expected);
    // Confirms that the sample bytes really produce the two characters in which the base64
    // alphabets differ. Without them the next check could pass for an encoder that uses the wrong
    // alphabet.
    EXPECT_TRUE(json.contains('-') && json.contains('_'));
    EXPECT_FALSE(json.contains('=') || json.contains('+') || json.contains('/'));
    EXPECT_EQ(CallKeyEnvelope::decode(json), envelope);
}

TEST(CallKeyEnvelopeJson, ReadsAnyKeyOrderAndWhitespace) {
    // The reader does not ask for the canonical form: nothing is re-encoded and compared.
    const CallKeyEnvelope envelope = envelopeWith();
    // The keys run in exactly the reverse of the order encode() writes, with spaces and line
    // breaks between the tokens.
    const QByteArray json =
        QStringLiteral("{ \"version\" : 1,\n \"signature\": \"%1\", \"sender_user_id\": \"%2\",\n"
                       " \"sender_device_id\": \"%3\", \"recipient_user_id\": \"%4\",\n"
                       " \"recipient_device_id\": \"%5\", \"ephemeral_public_key\": \"%6\",\n"
                       " \"ciphertext\": \"%7\", \"call_id\": \"%8\" }\n")
            .arg(base64UrlEncode(envelope.signature()), kSenderUser.toString(QUuid::WithoutBraces),
                 kSenderDevice.toString(QUuid::WithoutBraces), kRecipientUser.toString(QUuid::WithoutBraces),
                 kRecipientDevice.toString(QUuid::WithoutBraces),
                 base64UrlEncode(envelope.ephemeralPublicKey()),
                 base64UrlEncode(envelope.combinedCiphertext()), kEnvelopeCall.toString(QUuid::WithoutBraces))
            .toUtf8();
    EXPECT_EQ(CallKeyEnvelope::decode(json), envelope);
}

// ---- reading refusals ----

// The document as ordered (key, raw JSON value) pairs, so a case can drop, add, repeat or replace one.
using Members = QList<QPair<QString, QString>>;

// Values are raw JSON text, so strings carry their own quotes while the version does not. The nine
// members form a document that decodes, which means a case's single change is what causes its
// failure.
Members validMembers() {
    const CallKeyEnvelope e = envelopeWith();
    const auto text = [](const QString& s) { return u'"' + s + u'"'; };
    return {
        {QStringLiteral("version"), QStringLiteral("1")},
        {QStringLiteral("call_id"), text(kEnvelopeCall.toString(QUuid::WithoutBraces))},
        {QStringLiteral("sender_user_id"), text(kSenderUser.toString(QUuid::WithoutBraces))},
        {QStringLiteral("sender_device_id"), text(kSenderDevice.toString(QUuid::WithoutBraces))},
        {QStringLiteral("recipient_user_id"), text(kRecipientUser.toString(QUuid::WithoutBraces))},
        {QStringLiteral("recipient_device_id"), text(kRecipientDevice.toString(QUuid::WithoutBraces))},
        {QStringLiteral("ephemeral_public_key"), text(base64UrlEncode(e.ephemeralPublicKey()))},
        {QStringLiteral("ciphertext"), text(base64UrlEncode(e.combinedCiphertext()))},
        {QStringLiteral("signature"), text(base64UrlEncode(e.signature()))},
    };
}

// Joins the pairs as they stand, without escaping, sorting or merging. That lets a case write
// null, an array or the same key twice, which a JSON object class would not keep.
QByteArray render(const Members& members) {
    QStringList parts;
    for (const auto& [key, value] : members) {
        parts.append(u'"' + key + QStringLiteral("\":") + value);
    }
    return (u'{' + parts.join(u',') + u'}').toUtf8();
}

// Replaces the value of each member with this key. A key that is not in the list changes nothing,
// so a misspelt one would leave the document valid and the case would fail as "decoded".
void set(Members& members, const QString& key, const QString& value) {
    for (auto& member : members) {
        if (member.first == key) {
            member.second = value;
        }
    }
}

void remove(Members& members, const QString& key) {
    members.removeIf([&](const auto& member) { return member.first == key; });
}

QString quoted(const QString& s) {
    return u'"' + s + u'"';
}

using Expected = std::variant<Kind, DecodingError::Kind>;

// One way to spoil the valid document. The change works on the member list before it is rendered,
// and expected holds the kind from whichever of the two exception families should come out.
struct RefusalCase {
    std::string name;
    std::function<void(Members&)> change;
    Expected expected;
};

// Lets gtest print the case's name in failure messages; a struct holding a std::function has no
// readable form of its own.
std::ostream& operator<<(std::ostream& out, const RefusalCase& c) {
    return out << c.name;
}

class CallKeyEnvelopeRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(CallKeyEnvelopeRefusals, GiveTheirOwnFailure) {
    Members members = validMembers();
    GetParam().change(members);
    const QByteArray json = render(members);
    try {
        (void)CallKeyEnvelope::decode(json);
        // Reached when decode returns without throwing, which is itself the failure here.
        ADD_FAILURE() << "decoded: " << json.toStdString();
    } catch (const CallSecurityFailure& failure) {
        // Must be an ASSERT: if the exception came from the other family, std::get on the next
        // line would throw bad_variant_access and hide the real mismatch.
        ASSERT_TRUE(std::holds_alternative<Kind>(GetParam().expected)) << json.toStdString();
        EXPECT_EQ(failure.kind(), std::get<Kind>(GetParam().expected)) << json.toStdString();
    } catch (const DecodingError& error) {
        ASSERT_TRUE(std::holds_alternative<DecodingError::Kind>(GetParam().expected)) << json.toStdString();
        EXPECT_EQ(error.kind(), std::get<DecodingError::Kind>(GetParam().expected)) << json.toStdString();
    }
}

// The same id as kEnvelopeCall with its hex letters in upper case, so the letter case is the one
// thing wrong with it.
const QString kUpperUuid = quoted(QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"));

// Most cases make one change to the valid document, and those with two faults settle which is
// reported. The number in VersionAboveU32 is 2^32 + 1: cut down to 32 bits it would become 1, the
// accepted version, so the range has to be checked before narrowing.
INSTANTIATE_TEST_SUITE_P(
    Decode, CallKeyEnvelopeRefusals,
    testing::Values(
        // Keys outside the nine are refused before any value is read, whatever the rest holds.
        RefusalCase{"TenthKey",
                    [](Members& m) {
                        m.append({QStringLiteral("extra"), QStringLiteral("1")});
                    },
                    Kind::InvalidEnvelope},
        RefusalCase{"TenthKeyNull",
                    [](Members& m) {
                        // A member whose value is null still counts as present, so it is refused
                        // like one with a value.
                        m.append({QStringLiteral("nonce"), QStringLiteral("null")});
                    },
                    Kind::InvalidEnvelope},
        RefusalCase{"TenthKeyBeforeAMissingOne",
                    [](Members& m) {
                        // The document still has nine keys, but "Version" is not "version". An
                        // unknown key and a missing one occur together, and the unknown one must
                        // be reported.
                        remove(m, QStringLiteral("version"));
                        m.prepend({QStringLiteral("Version"), QStringLiteral("1")});
                    },
                    Kind::InvalidEnvelope},
        RefusalCase{"TenthKeyBeforeABadValue",
                    [](Members& m) {
                        set(m, QStringLiteral("call_id"), QStringLiteral("[]"));
                        // The trailing space makes this an unknown key. The array under call_id is
                        // a fault too, but the key is expected to be refused before that value is
                        // looked at.
                        m.append({QStringLiteral("ciphertext "), QStringLiteral("\"\"")});
                    },
                    Kind::InvalidEnvelope},
        RefusalCase{"UpperCaseUuid", [](Members& m) { set(m, QStringLiteral("call_id"), kUpperUuid); },
                    Kind::InvalidEnvelope},
        RefusalCase{"UuidWithoutHyphens",
                    [](Members& m) {
                        set(m, QStringLiteral("sender_device_id"),
                            quoted(QStringLiteral("00000001000040008000000000000001")));
                    },
                    Kind::InvalidEnvelope},
        RefusalCase{"UuidInBraces",
                    [](Members& m) {
                        set(m, QStringLiteral("recipient_user_id"),
                            quoted(kRecipientUser.toString(QUuid::WithBraces)));
                    },
                    Kind::InvalidEnvelope},
        RefusalCase{"UuidEmpty",
                    [](Members& m) { set(m, QStringLiteral("recipient_device_id"), quoted({})); },
                    Kind::InvalidEnvelope},
        RefusalCase{"PaddedBase64",
                    [](Members& m) {
                        // 64 bytes take 86 characters plus "==" when padded.
                        set(m, QStringLiteral("signature"),
                            quoted(base64UrlEncode(bytes(64, 's')) + QStringLiteral("==")));
                    },
                    Kind::InvalidEnvelope},
        RefusalCase{"StandardAlphabetPlus",
                    [](Members& m) {
                        set(m, QStringLiteral("ephemeral_public_key"),
                            quoted(base64UrlEncode(bytes(32, 'e')).replace(u'-', u'+')));
                    },
                    Kind::InvalidEnvelope},
        RefusalCase{"StandardAlphabetSlash",
                    [](Members& m) {
                        set(m, QStringLiteral("ciphertext"),
                            quoted(base64UrlEncode(bytes(93, 'c')).replace(u'_', u'/')));
                    },
                    Kind::InvalidEnvelope},
        RefusalCase{"Base64WithNonZeroSpareBits",
                    [](Members& m) {
                        // 32 bytes end in a character that carries two spare bits; "B" sets one.
                        QString text = base64UrlEncode(QByteArray(32, '\0'));
                        // 32 bytes are 256 bits, which is 42 full characters and 4 bits in a 43rd.
                        // For zero bytes that last character is "A"; "B" would decode to the same
                        // bytes if the spare bits were ignored, giving one key two spellings.
                        text.back() = u'B';
                        set(m, QStringLiteral("ephemeral_public_key"), quoted(text));
                    },
                    Kind::InvalidEnvelope},
        RefusalCase{"Ephemeral31",
                    [](Members& m) {
                        set(m, QStringLiteral("ephemeral_public_key"),
                            quoted(base64UrlEncode(bytes(31, 'e'))));
                    },
                    Kind::InvalidEnvelope},
        RefusalCase{"Version2", [](Members& m) { set(m, QStringLiteral("version"), QStringLiteral("2")); },
                    Kind::InvalidEnvelope},
        // The JSON reader's own failures pass through unchanged.
        RefusalCase{"MissingKey", [](Members& m) { remove(m, QStringLiteral("signature")); },
                    DecodingError::Kind::Missing},
        RefusalCase{"NullValue",
                    [](Members& m) { set(m, QStringLiteral("sender_user_id"), QStringLiteral("null")); },
                    DecodingError::Kind::Missing},
        RefusalCase{"UuidAsNumber",
                    [](Members& m) { set(m, QStringLiteral("call_id"), QStringLiteral("7")); },
                    DecodingError::Kind::TypeMismatch},
        RefusalCase{"VersionAsText",
                    [](Members& m) { set(m, QStringLiteral("version"), QStringLiteral("\"1\"")); },
                    DecodingError::Kind::TypeMismatch},
        RefusalCase{"VersionNegative",
                    [](Members& m) { set(m, QStringLiteral("version"), QStringLiteral("-1")); },
                    DecodingError::Kind::Corrupted},
        RefusalCase{"VersionAboveU32",
                    [](Members& m) { set(m, QStringLiteral("version"), QStringLiteral("4294967297")); },
                    DecodingError::Kind::Corrupted},
        RefusalCase{"RepeatedKey",
                    [](Members& m) {
                        // The repeat is refused even though both values agree.
                        m.append({QStringLiteral("version"), QStringLiteral("1")});
                    },
                    DecodingError::Kind::Corrupted},
        RefusalCase{"RepeatedKeyWithAnotherValue",
                    [](Members& m) {
                        // The upper-case id alone would give InvalidEnvelope, as UpperCaseUuid
                        // shows. Expecting Corrupted here means the repeated key is noticed before
                        // the value is judged.
                        m.prepend({QStringLiteral("call_id"), kUpperUuid});
                    },
                    DecodingError::Kind::Corrupted}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(CallKeyEnvelopeJson, NonObjectsAndBrokenDocumentsAreTheReadersFailure) {
    const QByteArray valid = render(validMembers());
    // The chopped document lacks its closing brace and the "x" follows a complete object. The last
    // entry is sound JSON with the envelope inside an array, so it fails by type and not as
    // corrupted.
    const QList<QPair<QByteArray, DecodingError::Kind>> cases = {
        {QByteArray("[]"), DecodingError::Kind::TypeMismatch},
        {QByteArray("null"), DecodingError::Kind::TypeMismatch},
        {QByteArray(), DecodingError::Kind::Corrupted},
        {valid + "x", DecodingError::Kind::Corrupted},
        {valid.chopped(1), DecodingError::Kind::Corrupted},
        {"[" + valid + "]", DecodingError::Kind::TypeMismatch},
    };
    for (const auto& [json, kind] : cases) {
        // Only DecodingError is caught, so a CallSecurityFailure for one of these inputs would
        // escape and fail the test.
        try {
            (void)CallKeyEnvelope::decode(json);
            ADD_FAILURE() << "decoded: " << json.toStdString();
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), kind) << json.toStdString();
        }
    }
}

} // namespace
