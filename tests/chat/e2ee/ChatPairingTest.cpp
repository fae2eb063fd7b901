/*
 * Tests the text codes by which a pending device asks to join and an approved one is confirmed,
 * along with the two short hex strings people can compare. A code is a prefix followed by
 * base64url JSON. Builder tests go from a device through request() or approval() to a code, then
 * back through the matching decoder and bundle() to an equal DeviceBundle. Failure tests edit the
 * JSON or the code text in one place and expect the error of the stage that refuses it. Devices
 * come from fixed seeds, which is what lets some results be compared with literal strings.
 */
#include "chat/e2ee/ChatPairing.h"

#include "ChatIdentityTestSupport.h"
#include "chat/e2ee/ChatCrypto.h"
#include "chat/e2ee/ChatE2EE.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QRegularExpression>

#include <algorithm>
#include <string>

using namespace ChatIdentityTest;
using ChatE2EE::DeviceBundle;
using ChatE2EE::Failure;
using ChatE2EE::LocalDevice;

namespace {

// Wraps any bytes as a code, valid JSON or not, so the reader can be given records that request()
// and approval() would not produce.
QString codeOf(QLatin1StringView prefix, const QByteArray& json) {
    return prefix + ChatE2EE::base64URLEncodedString(json);
}

// The prefix is cut off by length without being compared, so the caller must pass the prefix the
// code really has.
QByteArray bodyOf(const QString& code, QLatin1StringView prefix) {
    return ChatE2EE::decodeBase64URL(code.sliced(prefix.size()));
}

std::string text(const QString& s) {
    return s.toStdString();
}

// A hand-written request record, so tests can vary what a builder would never write.
QByteArray requestJson(const QString& members, const QString& deviceMembers = {}) {
    // The keys and signatures are those of the real device 2, so an unedited record still turns
    // into that device's public bundle.
    const LocalDevice d = device(2);
    // Other tests edit this text by exact match, for example on "label":"Mac". If the spelling
    // changes here and a pattern stops matching, the edit silently does nothing.
    QString device =
        QStringLiteral(R"("bundle_signature":"%1","device_id":"%2","identity_public_key":"%3",)"
                       R"("label":"Mac","protocol_version":1,"signed_prekey":"%4","signed_prekey_id":1,)"
                       R"("signed_prekey_signature":"%5")")
            .arg(ChatE2EE::base64URLEncodedString(d.publicBundle().bundleSignature()),
                 ChatE2EE::canonicalUUID(d.deviceID()),
                 ChatE2EE::base64URLEncodedString(d.publicBundle().identityPublicKey()),
                 ChatE2EE::base64URLEncodedString(d.publicBundle().signedPrekey()),
                 ChatE2EE::base64URLEncodedString(d.publicBundle().signedPrekeySignature()));
    if (!deviceMembers.isNull()) {
        device = deviceMembers;
    }
    // Both values go in with one arg() call, so a percent sign inside the first could not be taken
    // for a placeholder of the second.
    return QStringLiteral(R"({"device":{%1},%2})").arg(device, members).toUtf8();
}

// User and epoch repeat kUser and kEpoch as text. The failure rows rely on "7," and "version":1
// each occurring once in this string, so keep that true when adding members.
const QString kStandardMembers =
    QStringLiteral(R"("identity_epoch":7,"user_id":"11111111-2222-4333-8444-555555555555","version":1)");

// ---- building and reading ----

TEST(PairingRequestTest, RequestCodeCarriesThePendingDeviceAndReadsBackToItsBundle) {
    // The label mixes Latin and Cyrillic letters, so the round trip also shows that text beyond
    // ASCII survives.
    const LocalDevice pending = device(2);
    const QString code = ChatPairing::request(pending, QStringLiteral("MacBook Анны"));
    EXPECT_TRUE(code.startsWith(ChatPairing::requestPrefix));
    const ChatPairing::Request request = ChatPairing::decodeRequest(code);
    EXPECT_EQ(request.version, 1u);
    EXPECT_EQ(request.userID, ChatE2EE::canonicalUUID(kUser));
    EXPECT_EQ(request.identityEpoch, kEpoch);
    EXPECT_EQ(request.device.label, QStringLiteral("MacBook Анны"));
    EXPECT_FALSE(request.device.parentDeviceID.has_value());
    EXPECT_FALSE(request.device.authorizationSignature.has_value());
    // The device record holds neither user nor epoch; bundle() gets both from its caller.
    const DeviceBundle bundle = ChatPairing::bundle(request.device, kUser, kEpoch);
    EXPECT_EQ(bundle, pending.publicBundle());
    EXPECT_NO_THROW(bundle.verifySelfSignature());
    // Building again must give the same text, because the fingerprint and the verification code
    // are hashes over the code and would differ for any changed character.
    EXPECT_EQ(ChatPairing::request(pending, QStringLiteral("MacBook Анны")), code);
}

TEST(PairingRequestTest, WritesSortedCompactJsonWithoutTheAbsentKeys) {
    const LocalDevice pending = device(2);
    // The slash in the label is there to show that it is written plainly and not as an escaped \/
    // pair.
    const QByteArray json =
        bodyOf(ChatPairing::request(pending, QStringLiteral("a/b")), ChatPairing::requestPrefix);
    const DeviceBundle& b = pending.publicBundle();
    const QString expected =
        QStringLiteral(R"({"device":{"bundle_signature":"%1","device_id":"%2","identity_public_key":"%3",)"
                       R"("label":"a/b","protocol_version":1,"signed_prekey":"%4","signed_prekey_id":1,)"
                       R"("signed_prekey_signature":"%5"},"identity_epoch":7,)"
                       R"("user_id":"11111111-2222-4333-8444-555555555555","version":1})")
            .arg(ChatE2EE::base64URLEncodedString(b.bundleSignature()), ChatE2EE::canonicalUUID(b.deviceID()),
                 ChatE2EE::base64URLEncodedString(b.identityPublicKey()),
                 ChatE2EE::base64URLEncodedString(b.signedPrekey()),
                 ChatE2EE::base64URLEncodedString(b.signedPrekeySignature()));
    // Comparing the whole text fixes the key order, the lack of spaces and the omission of
    // parent_device_id and authorization_signature, none of which a parsed comparison would
    // notice.
    EXPECT_EQ(json.toStdString(), expected.toStdString());
}

TEST(PairingApprovalTest, ApprovalCodeCarriesTheAuthorizedDeviceAndReadsBackToItsBundle) {
    // Device 1 authorizes device 2, which is why the parent id read back below is that of device
    // 1.
    const LocalDevice trusted = device(1);
    const DeviceBundle authorized = trusted.authorizing(device(2));
    const QByteArray root = trusted.publicBundle().identityPublicKey();
    const QString code = ChatPairing::approval(kUser, kEpoch, root, 12, authorized, QStringLiteral("Mac"));
    EXPECT_TRUE(code.startsWith(ChatPairing::approvalPrefix));
    const ChatPairing::Approval approval = ChatPairing::decodeApproval(code);
    EXPECT_EQ(approval.version, 1u);
    EXPECT_EQ(approval.userID, ChatE2EE::canonicalUUID(kUser));
    EXPECT_EQ(approval.identityEpoch, kEpoch);
    // The decoded approval keeps the root key as base64url text, while the builder takes raw
    // bytes.
    EXPECT_EQ(approval.rootPublicKey, ChatE2EE::base64URLEncodedString(root));
    EXPECT_EQ(approval.registryVersion, 12u);
    EXPECT_EQ(approval.device.parentDeviceID, ChatE2EE::canonicalUUID(deviceId(1)));
    EXPECT_EQ(ChatPairing::bundle(approval.device, kUser, kEpoch), authorized);
    const QByteArray json = bodyOf(code, ChatPairing::approvalPrefix);
    // The order expected is "device" first, then the keys nested in it, then the remaining outer
    // keys, each level sorted by name. The quotes belong to the search text: without them
    // signed_prekey would also match inside signed_prekey_id.
    const QStringList keys = {"\"device\"",           "\"authorization_signature\"", "\"bundle_signature\"",
                              "\"device_id\"",        "\"identity_public_key\"",     "\"label\"",
                              "\"parent_device_id\"", "\"protocol_version\"",        "\"signed_prekey\"",
                              "\"signed_prekey_id\"", "\"signed_prekey_signature\"", "\"identity_epoch\"",
                              "\"registry_version\"", "\"root_public_key\"",         "\"user_id\"",
                              "\"version\""};
    // Starting at -1 makes the first search begin at index 0, and a missing first key, also
    // reported as -1, still fails the greater-than check.
    qsizetype at = -1;
    for (const QString& key : keys) {
        // Each search starts just past the previous hit. A key that is absent or stands earlier
        // gives -1, which is not greater than the last position.
        const qsizetype next = json.indexOf(key.toUtf8(), at + 1);
        EXPECT_GT(next, at) << key.toStdString() << " out of order";
        at = next;
    }
}

TEST(PairingApprovalTest, AllowsAnyRootKeyLengthWhenBuilding) {
    // Neither the builder nor decodeApproval() checks the size of the root key, so five bytes pass
    // through both. verificationCode() is stricter and takes 32 bytes only.
    const DeviceBundle authorized = device(1).authorizing(device(2));
    const QString code = ChatPairing::approval(kUser, kEpoch, QByteArray(5, 'r'), 1, authorized, {});
    EXPECT_EQ(ChatPairing::decodeApproval(code).rootPublicKey,
              ChatE2EE::base64URLEncodedString(QByteArray(5, 'r')));
}

TEST(PairingApprovalTest, RefusesABundleWithoutParentOrAuthorization) {
    // The three cases are a bundle lacking just the signature, one lacking just the parent, and a
    // plain public bundle lacking both. One missing part is enough for refusal.
    const DeviceBundle authorized = device(1).authorizing(device(2));
    const DeviceBundle noSignature =
        changed(authorized, [](BundleFields& f) { f.authorizationSignature.reset(); });
    const DeviceBundle noParent = changed(authorized, [](BundleFields& f) { f.parentDeviceID.reset(); });
    for (const DeviceBundle& bundle : {noSignature, noParent, device(2).publicBundle()}) {
        EXPECT_EQ(failureOf([&] {
                      (void)ChatPairing::approval(kUser, kEpoch, QByteArray(32, 'r'), 1, bundle, {});
                  }),
                  Failure::invalid("pairing approval"));
    }
}

// Fixed device, label and root: a change of prefix, key order, label or byte order shows here.
TEST(PairingFrozenTest, RequestCodeVerificationCodeAndFingerprintOfAFixedDevice) {
    // The literals below also depend on the support header: altering seed(), deviceId(), kUser or
    // kEpoch changes the code and with it the first two results.
    const QString code = ChatPairing::request(device(2), QStringLiteral("Mac"));
    EXPECT_EQ(text(ChatPairing::fingerprint(code)), "9D 42 96 AE 7B 73");
    const QString root = ChatE2EE::base64URLEncodedString(device(1).publicBundle().identityPublicKey());
    EXPECT_EQ(text(ChatPairing::verificationCode(code, root)), "F0EF 71D2 3C07 F023 F182 AF05 97D4 C9D4");
    // This input does not come from the code builder. If it still passes while the checks above
    // fail, the hashing and grouping of the fingerprint are unchanged and the code text is what
    // moved.
    EXPECT_EQ(text(ChatPairing::fingerprint(QStringLiteral("velarin"))), "62 08 4D AD EF 61");
}

// ---- labels ----

struct LabelRow {
    // Becomes the test's name suffix, so it must be unique in the table and hold only letters,
    // digits or underscores.
    const char* name;
    QString label;
    // The label expected after building and decoding, which is shorter than the input when that
    // exceeds 80 characters.
    QString written;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const LabelRow& row, std::ostream* out) {
    *out << row.name;
}

class PairingLabelTest : public testing::TestWithParam<LabelRow> {};

TEST_P(PairingLabelTest, BuilderKeepsAtMostEightyUserPerceivedCharacters) {
    // The limit is seen through a full round trip; since decodeRequest() does not shorten labels,
    // any cut comes from the builder.
    const QString code = ChatPairing::request(device(2), GetParam().label);
    EXPECT_EQ(text(ChatPairing::decodeRequest(code).device.label), text(GetParam().written));
}

QString repeated(const QString& unit, int count) {
    return unit.repeated(count);
}

// Sizes of 80 and 81 bracket the limit. The other rows show that it counts neither UTF-16 units
// nor code points: an emoji takes two units, "e" with its accent is two code points, and a flag is
// two code points in four units. So 81 flags are 324 units and must shrink to 80 flags, or 320
// units, with no flag split.
INSTANTIATE_TEST_SUITE_P(
    Lengths, PairingLabelTest,
    testing::Values(
        LabelRow{"Empty", QString(), QString()},
        LabelRow{"Eighty", repeated(QStringLiteral("a"), 80), repeated(QStringLiteral("a"), 80)},
        LabelRow{"EightyOne", repeated(QStringLiteral("a"), 81), repeated(QStringLiteral("a"), 80)},
        LabelRow{"EightyEmoji", repeated(QStringLiteral("😀"), 80), repeated(QStringLiteral("😀"), 80)},
        LabelRow{"EightyOneEmoji", repeated(QStringLiteral("😀"), 81), repeated(QStringLiteral("😀"), 80)},
        LabelRow{"CombiningMarksCountOnce", repeated(QStringLiteral("e\u0301"), 81),
                 repeated(QStringLiteral("e\u0301"), 80)},
        LabelRow{"FlagsCountOnce", repeated(QStringLiteral("🇷🇺"), 81), repeated(QStringLiteral("🇷🇺"), 80)}),
    [](const testing::TestParamInfo<LabelRow>& info) { return std::string(info.param.name); });

TEST(PairingLabelTest, ReaderReturnsALongerReceivedLabelWhole) {
    const QString label = repeated(QStringLiteral("b"), 200);
    // The long label is put into a hand-written record because request() would cut it to 80
    // characters before the reader saw it.
    const QString code =
        codeOf(ChatPairing::requestPrefix,
               requestJson(kStandardMembers)
                   .replace("\"label\":\"Mac\"", QStringLiteral("\"label\":\"%1\"").arg(label).toUtf8()));
    EXPECT_EQ(ChatPairing::decodeRequest(code).device.label, label);
}

// ---- reading codes ----

TEST(PairingCodeTest, BlanksAndLineBreaksAroundACodeAreIgnored) {
    const QString code = ChatPairing::request(device(2), QStringLiteral("Mac"));
    // The tail holds a no-break space (U+00A0) as well as ASCII blanks, so trimming has to go by
    // Unicode white space.
    EXPECT_EQ(ChatPairing::decodeRequest(QStringLiteral(" \t\n") + code + QStringLiteral("\r\n \u00a0")),
              ChatPairing::decodeRequest(code));
}

TEST(PairingCodeTest, ExtraKeysAreIgnoredAndNullOptionalsAreAbsent) {
    // Unknown keys are placed at both levels, one of them with nested values, and the two optional
    // device keys are present but null.
    const QString withExtras = codeOf(
        ChatPairing::requestPrefix, requestJson(kStandardMembers + QStringLiteral(R"(,"zz":[1,{"a":null}])"))
                                        .replace("\"label\"", "\"parent_device_id\":null,\"authorization_"
                                                              "signature\":null,\"extra\":true,\"label\""));
    const ChatPairing::Request request = ChatPairing::decodeRequest(withExtras);
    EXPECT_FALSE(request.device.parentDeviceID.has_value());
    EXPECT_FALSE(request.device.authorizationSignature.has_value());
    // The extras must leave no trace: the bundle equals the one from the untouched device.
    EXPECT_EQ(ChatPairing::bundle(request.device, kUser, kEpoch), device(2).publicBundle());
}

// A valid request code padded through its label to exactly `length` characters.
QString requestCodeOfLength(qsizetype length) {
    // One more label byte adds one or two characters to the code, because unpadded base64url turns
    // 1, 2 and 3 bytes into 2, 3 and 4 characters.
    const auto withLabel = [](qsizetype size) {
        const QByteArray json =
            requestJson(kStandardMembers)
                .replace("\"label\":\"Mac\"", "\"label\":\"" + QByteArray(size, 'm') + '"');
        return codeOf(ChatPairing::requestPrefix, json);
    };
    // Four base64url characters carry three bytes; search the few label sizes around the estimate.
    const qsizetype base = withLabel(0).size();
    // For a code 8 characters longer than the base this gives 6 label bytes, and the loop then
    // tries sizes 2 to 10 to absorb rounding.
    const qsizetype estimate = (length - base) * 3 / 4;
    // The lower bound is held at zero since a label cannot have a negative size when the wanted
    // length is close to the base.
    for (qsizetype size = std::max<qsizetype>(0, estimate - 4); size <= estimate + 4; ++size) {
        const QString code = withLabel(size);
        if (code.size() == length) {
            return code;
        }
    }
    // Some lengths cannot be reached, as an unpadded body never has a length of 4k + 1. Callers
    // therefore assert the size before using the result.
    return {};
}

TEST(PairingCodeTest, CodeOfExactly16384CharactersIsReadAndOneMoreIsRefused) {
    const QString longest = requestCodeOfLength(16384);
    ASSERT_EQ(longest.size(), 16384);
    // With the blanks the text is 16387 characters long and is still read, so the limit applies
    // after trimming.
    EXPECT_NO_THROW((void)ChatPairing::decodeRequest(QStringLiteral("\n ") + longest + u' '));
    // Well-formed in every other way: only the length refuses it.
    const QString tooLong = requestCodeOfLength(16385);
    ASSERT_EQ(tooLong.size(), 16385);
    EXPECT_EQ(failureOf([&] { (void)ChatPairing::decodeRequest(tooLong); }),
              Failure::invalid("pairing code"));
    // A body of "=" signs is not valid base64url either, yet the failure names the pairing code:
    // length is checked before the body is decoded.
    EXPECT_EQ(failureOf([&] {
                  (void)ChatPairing::decodeRequest(ChatPairing::requestPrefix + QString(20000, u'='));
              }),
              Failure::invalid("pairing code"));
}

struct CodeFailureRow {
    const char* name;
    // A function rather than a string, so the code is built inside the running test and not while
    // the table is set up.
    std::function<QString()> code;
    // Chooses the decoder, not the kind of code: true reads with decodeApproval(), false with
    // decodeRequest(). The first two rows cross them on purpose.
    bool approvalKind;
    std::optional<Failure> failure; // absent: the JSON reader's own error
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const CodeFailureRow& row, std::ostream* out) {
    *out << row.name;
}

class PairingCodeFailureTest : public testing::TestWithParam<CodeFailureRow> {};

TEST_P(PairingCodeFailureTest, FailsWithItsCase) {
    const CodeFailureRow& row = GetParam();
    const QString code = row.code();
    const auto read = [&] {
        if (row.approvalKind) {
            (void)ChatPairing::decodeApproval(code);
        } else {
            (void)ChatPairing::decodeRequest(code);
        }
    };
    if (row.failure) {
        // A read that succeeds yields an empty optional, which cannot equal the failure set in the
        // row, so unexpected success fails here too.
        EXPECT_EQ(failureOf(read), row.failure);
    } else {
        try {
            read();
            // Reached only if nothing was thrown. An exception other than DecodingError passes the
            // catch below and also fails the test.
            FAIL() << "the code was read";
        } catch (const DecodingError& error) {
            // The reader's error reaches the user with a Russian sentence, never in English.
            EXPECT_TRUE(error.description().startsWith(QStringLiteral("Не удалось прочитать данные")));
        }
    }
}

QString requestCode() {
    return ChatPairing::request(device(2), QStringLiteral("Mac"));
}

QString approvalCode() {
    // The root is filler of the right size, which is enough because approval() does not compare it
    // with the authorizing device.
    return ChatPairing::approval(kUser, kEpoch, QByteArray(32, 'r'), 3, device(1).authorizing(device(2)),
                                 QStringLiteral("Mac"));
}

// Varies the outer members only; the device part stays that of the valid device 2.
QString requestWith(const QString& members) {
    return codeOf(ChatPairing::requestPrefix, requestJson(members));
}

// The expected errors follow the order of reading. A wrong prefix gives "pairing code", a body
// with foreign characters or padding gives "base64url", bad JSON or a missing or mistyped member
// gives the reader's DecodingError, and only a fully read record can give unsupportedVersion. When
// adding a row, break one stage alone, since an earlier fault hides a later one.
INSTANTIATE_TEST_SUITE_P(
    Codes, PairingCodeFailureTest,
    testing::Values(
        CodeFailureRow{"ApprovalCodeAsRequest", approvalCode, false, Failure::invalid("pairing code")},
        CodeFailureRow{"RequestCodeAsApproval", requestCode, true, Failure::invalid("pairing code")},
        CodeFailureRow{"NoPrefix", [] { return requestCode().sliced(ChatPairing::requestPrefix.size()); },
                       false, Failure::invalid("pairing code")},
        CodeFailureRow{"UpperCasePrefix",
                       [] { return requestCode().replace(0, 7, QStringLiteral("VELARIN")); }, false,
                       Failure::invalid("pairing code")},
        CodeFailureRow{"LineBreakInsideBody",
                       [] {
                           // Index 40 lies beyond the prefix, so the prefix still matches and the
                           // body decoder is what refuses the break. Only blanks around a code are
                           // dropped, not those within.
                           QString code = requestCode();
                           return code.insert(40, u'\n');
                       },
                       false, Failure::invalid("base64url")},
        CodeFailureRow{"PaddedBody", [] { return requestCode() + QStringLiteral("=="); }, false,
                       Failure::invalid("base64url")},
        CodeFailureRow{"PrefixAlone", [] { return QString(ChatPairing::requestPrefix); }, false,
                       std::nullopt},
        CodeFailureRow{"BodyNotJson", [] { return codeOf(ChatPairing::requestPrefix, "not json"); }, false,
                       std::nullopt},
        CodeFailureRow{"BodyAnArray", [] { return codeOf(ChatPairing::requestPrefix, "[1]"); }, false,
                       std::nullopt},
        CodeFailureRow{
            "VersionTwo",
            [] { return requestWith(QString(kStandardMembers).replace("\"version\":1", "\"version\":2")); },
            false, Failure::unsupportedVersion()},
        CodeFailureRow{"ApprovalVersionTwo",
                       [] {
                           // The opening quote in the pattern matters: it keeps protocol_version
                           // and registry_version from matching, so just the outer version
                           // changes.
                           QByteArray json = bodyOf(approvalCode(), ChatPairing::approvalPrefix);
                           return codeOf(ChatPairing::approvalPrefix,
                                         json.replace("\"version\":1", "\"version\":2"));
                       },
                       true, Failure::unsupportedVersion()},
        // Read in full before the version is looked at.
        CodeFailureRow{"VersionTwoMissingUser",
                       [] { return requestWith(QStringLiteral(R"("identity_epoch":7,"version":2)")); }, false,
                       std::nullopt},
        CodeFailureRow{"MissingLabel",
                       [] {
                           // The comma goes with the member, leaving valid JSON whose only fault
                           // is the absent key.
                           return codeOf(ChatPairing::requestPrefix,
                                         requestJson(kStandardMembers).replace("\"label\":\"Mac\",", ""));
                       },
                       false, std::nullopt},
        CodeFailureRow{"NullLabel",
                       [] {
                           // Null counts as absent for the optional device keys, but the label is
                           // required, so null is an error here.
                           return codeOf(
                               ChatPairing::requestPrefix,
                               requestJson(kStandardMembers).replace("\"label\":\"Mac\"", "\"label\":null"));
                       },
                       false, std::nullopt},
        CodeFailureRow{"EpochAsText",
                       [] { return requestWith(QString(kStandardMembers).replace("7,", "\"7\",")); }, false,
                       std::nullopt},
        CodeFailureRow{"NegativeEpoch",
                       [] { return requestWith(QString(kStandardMembers).replace("7,", "-7,")); }, false,
                       std::nullopt},
        CodeFailureRow{
            "FractionalVersion",
            [] { return requestWith(QString(kStandardMembers).replace("\"version\":1", "\"version\":1.0")); },
            false, std::nullopt},
        CodeFailureRow{"ProtocolVersionAbove32Bits",
                       [] {
                           // 4294967296 is 2^32, one more than 32 bits can hold. Plain narrowing
                           // would turn it into 0 rather than raise an error.
                           return codeOf(
                               ChatPairing::requestPrefix,
                               requestJson(kStandardMembers)
                                   .replace("\"protocol_version\":1", "\"protocol_version\":4294967296"));
                       },
                       false, std::nullopt},
        CodeFailureRow{"VersionAbove32Bits",
                       [] {
                           // 4294967297 is 2^32 + 1, which narrowing would turn into 1, the
                           // supported version. The row thus proves that the range is checked
                           // before the value is used.
                           return requestWith(
                               QString(kStandardMembers).replace("\"version\":1", "\"version\":4294967297"));
                       },
                       false, std::nullopt},
        CodeFailureRow{"DeviceNotAnObject",
                       [] {
                           // The record is written out here because requestJson() puts braces
                           // around the device members and so cannot produce a string in their
                           // place.
                           return codeOf(
                               ChatPairing::requestPrefix,
                               QStringLiteral(R"({"device":"x",%1})").arg(kStandardMembers).toUtf8());
                       },
                       false, std::nullopt},
        CodeFailureRow{"TrailingGarbageAfterJson",
                       [] { return codeOf(ChatPairing::requestPrefix, requestJson(kStandardMembers) + "}"); },
                       false, std::nullopt}),
    [](const testing::TestParamInfo<CodeFailureRow>& info) { return std::string(info.param.name); });

TEST(PairingCodeTest, FieldsInsideTheRecordAreTakenAsTheyCome) {
    // The epoch is 2^64 - 1, the largest 64-bit value. A reader that went through a double would
    // round it, so the exact match below shows integers are kept whole.
    const QString code =
        requestWith(QStringLiteral(R"("identity_epoch":18446744073709551615,"user_id":"NOT A UUID",)"
                                   R"("version":1)"));
    const ChatPairing::Request request = ChatPairing::decodeRequest(code);
    // Reading does not check that the user id is a UUID; the text comes back untouched for the
    // caller to judge.
    EXPECT_EQ(request.userID, QStringLiteral("NOT A UUID"));
    EXPECT_EQ(request.identityEpoch, 18446744073709551615ull);
}

// ---- from pairing device to bundle ----

struct BundleFailureRow {
    const char* name;
    // Edits a correctly decoded device in place, so the expected failure can come only from what
    // the row changes.
    std::function<void(ChatPairing::Device&)> change;
    Failure failure;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const BundleFailureRow& row, std::ostream* out) {
    *out << row.name;
}

class PairingBundleFailureTest : public testing::TestWithParam<BundleFailureRow> {};

TEST_P(PairingBundleFailureTest, FailsWithItsFieldWord) {
    // An approval is used since it fills both optional fields; a row below dereferences the parent
    // id, which a request would leave empty.
    ChatPairing::Device pairingDevice = ChatPairing::decodeApproval(approvalCode()).device;
    GetParam().change(pairingDevice);
    EXPECT_EQ(failureOf([&] { (void)ChatPairing::bundle(pairingDevice, kUser, kEpoch); }),
              GetParam().failure);
}

QString bytesText(qsizetype size) {
    // The text is well-formed base64url whatever the size, so a refusal is about the number of
    // decoded bytes and not about the characters.
    return ChatE2EE::base64URLEncodedString(QByteArray(size, 'k'));
}

// Sizes one byte to either side show that lengths must match exactly, not just reach a minimum.
// The uuid rows use forms that QUuid itself would parse, upper case and braces, so the check
// demands the canonical spelling. The "=" row adds what would be ordinary padding for a 32-byte
// key of 43 characters, and it is refused all the same.
INSTANTIATE_TEST_SUITE_P(
    Fields, PairingBundleFailureTest,
    testing::Values(
        BundleFailureRow{"DeviceIdUpperCase",
                         [](auto& d) { d.deviceID = QStringLiteral("ABCDEF02-0000-4000-8000-00000000000A"); },
                         Failure::invalid("uuid")},
        // The device id is checked first.
        BundleFailureRow{"DeviceIdAndKeyBothBad",
                         [](auto& d) {
                             d.deviceID = QStringLiteral("x");
                             d.identityPublicKey = bytesText(31);
                         },
                         Failure::invalid("uuid")},
        BundleFailureRow{"IdentityKey31Bytes", [](auto& d) { d.identityPublicKey = bytesText(31); },
                         Failure::invalid("base64url")},
        BundleFailureRow{"IdentityKey33Bytes", [](auto& d) { d.identityPublicKey = bytesText(33); },
                         Failure::invalid("base64url")},
        BundleFailureRow{"IdentityKeyNotBase64url", [](auto& d) { d.identityPublicKey += u'='; },
                         Failure::invalid("base64url")},
        BundleFailureRow{"PrekeyShort", [](auto& d) { d.signedPrekey = bytesText(16); },
                         Failure::invalid("base64url")},
        BundleFailureRow{"PrekeySignatureShort", [](auto& d) { d.signedPrekeySignature = bytesText(63); },
                         Failure::invalid("base64url")},
        BundleFailureRow{"BundleSignatureLong", [](auto& d) { d.bundleSignature = bytesText(65); },
                         Failure::invalid("base64url")},
        BundleFailureRow{"ParentWithBraces",
                         [](auto& d) { d.parentDeviceID = u'{' + *d.parentDeviceID + u'}'; },
                         Failure::invalid("uuid")},
        BundleFailureRow{"AuthorizationSignatureKeySized",
                         [](auto& d) { d.authorizationSignature = bytesText(32); },
                         Failure::invalid("base64url")}),
    [](const testing::TestParamInfo<BundleFailureRow>& info) { return std::string(info.param.name); });

TEST(PairingBundleTest, CopiesVersionAndPrekeyIdWithoutRequirementAndLeavesTheLabelOut) {
    ChatPairing::Device pairingDevice = ChatPairing::decodeRequest(requestCode()).device;
    pairingDevice.protocolVersion = 0;
    // Above 2147483647, so a signed 32-bit step on the way would show up as a changed number.
    pairingDevice.signedPrekeyID = 4000000000u;
    pairingDevice.label = QStringLiteral("other");
    // User and epoch differ from those the request was made for, and bundle() still succeeds: it
    // takes both from its arguments and checks no signature against them. That is the separate
    // verifySelfSignature() call.
    const DeviceBundle bundle = ChatPairing::bundle(pairingDevice, kOtherUser, 99);
    EXPECT_EQ(bundle.protocolVersion(), 0u);
    EXPECT_EQ(bundle.signedPrekeyID(), 4000000000u);
    EXPECT_EQ(bundle.userID(), kOtherUser);
    EXPECT_EQ(bundle.identityEpoch(), 99u);
    EXPECT_EQ(bundle.identityPublicKey(), device(2).publicBundle().identityPublicKey());
}

// ---- verification code and fingerprint ----

TEST(PairingVerificationCodeTest, IsEightGroupsOfFourHexDigitsOverLabelCodeAndRoot) {
    const QString code = requestCode();
    const QByteArray root = device(1).publicBundle().identityPublicKey();
    const QString shown = ChatPairing::verificationCode(code, ChatE2EE::base64URLEncodedString(root));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^([0-9A-F]{4} ){7}[0-9A-F]{4}$")).match(shown).hasMatch())
        << text(shown);
    // Rebuilds the hashed input by hand. 0x00000018 is 24, the byte length of the label that
    // follows; then come the framed code text and the framed root. The root is hashed as raw bytes
    // although verificationCode() receives it as base64url.
    const QByteArray digest =
        ChatCrypto::sha256(QByteArray::fromHex("00000018") + "velarin-chat-pair-sas-v1" +
                           ChatE2EE::frame({code.toUtf8()}) + ChatE2EE::frame({root}));
    // The first 16 of the digest's 32 bytes give 32 hex digits, hence eight groups of four. The
    // copy is needed because remove() changes the string it is called on.
    EXPECT_EQ(QString(shown).remove(u' '), QString::fromLatin1(digest.first(16).toHex().toUpper()));
}

TEST(PairingVerificationCodeTest, CodeIsTakenExactlyAsPassed) {
    const QString code = requestCode();
    const QString root = ChatE2EE::base64URLEncodedString(QByteArray(32, 'r'));
    EXPECT_EQ(ChatPairing::verificationCode(code, root), ChatPairing::verificationCode(code, root));
    // decodeRequest() would ignore this line break, but the hash does not. Both sides must pass
    // the identical text, or their codes differ for the same request.
    EXPECT_NE(ChatPairing::verificationCode(code + u'\n', root), ChatPairing::verificationCode(code, root));
    EXPECT_NE(ChatPairing::verificationCode(code, ChatE2EE::base64URLEncodedString(QByteArray(32, 's'))),
              ChatPairing::verificationCode(code, root));
    // No prefix requirement either.
    EXPECT_EQ(ChatPairing::verificationCode(QStringLiteral("anything"), root).size(), 39);
}

TEST(PairingVerificationCodeTest, RefusesARootKeyThatIsNot32Bytes) {
    // Covers one byte too few, one too many, empty text and padded text; all end in the same
    // failure, so a caller cannot tell a wrong size from wrong characters.
    for (const QString& root : {bytesText(31), bytesText(33), QString(), QStringLiteral("AA==")}) {
        EXPECT_EQ(failureOf([&] { (void)ChatPairing::verificationCode(requestCode(), root); }),
                  Failure::invalid("base64url"));
    }
}

TEST(PairingFingerprintTest, IsSixPairsOfHexDigitsOverTheTextExactlyAsPassed) {
    const QString code = requestCode();
    const QString shown = ChatPairing::fingerprint(code);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^([0-9A-F]{2} ){5}[0-9A-F]{2}$")).match(shown).hasMatch())
        << text(shown);
    // The first 6 digest bytes give 12 hex digits, shown as six pairs. Unlike the verification
    // code, the hash covers the text alone, with no label or framing.
    EXPECT_EQ(QString(shown).remove(u' '),
              QString::fromLatin1(ChatCrypto::sha256(code.toUtf8()).first(6).toHex().toUpper()));
    // Blanks around the code change the fingerprint even though the decoder would skip them.
    EXPECT_NE(ChatPairing::fingerprint(u' ' + code + u' '), shown);
    // Empty text is hashed like any other, so the result is still full length: 12 digits and 5
    // spaces make 17.
    EXPECT_EQ(ChatPairing::fingerprint(QString()).size(), 17);
}

} // namespace
