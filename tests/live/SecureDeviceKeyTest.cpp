/*
 * Checks the device key that signs login challenges, from decoding the challenge text to verifying
 * the signature. SecureDeviceKey is tried on a machine without an enclave, where it can only
 * refuse; the rest runs SoftwareDeviceKey over a temporary folder, a software enclave and a
 * scripted owner check. Keys built by one fixture share that folder and owner check, so a test can
 * open the same file through a second key object or a second enclave. Signing goes through a fixed
 * order that the tests pin down: challenge, then key, then prompt. The last test checks the
 * signature verifier itself against a known vector.
 */
#include "live/SecureDeviceKey.h"

#include "core/Base64Url.h"
#include "core/Errors.h"
#include "core/PlatformWording.h"
#include "live/PKCEChallenge.h"
#include "platform/UserPresence.h"

#include "support/Coro.h"
#include "support/SoftwareDeviceKey.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <ostream>

namespace {

const QUuid kDeviceKeyProfile = QUuid::fromString(QStringLiteral("6f1c1d2e-3b4a-4c5d-9e8f-0a1b2c3d4e5f"));
const QString kNotFound = PlatformWording::text(PlatformWording::Phrase::DeviceKeyMissing);
// Distinct from kNotFound: this one means a key file is there but this enclave can't use it, while
// kNotFound means there is no key to use.
const QString kDamaged =
    QStringLiteral("Ключ этого Mac повреждён или больше недоступен. Привяжите Mac заново.");
const QString kBadChallenge = QStringLiteral("Сервер вернул некорректный запрос подписи.");

// The text of the LiveError `operation` throws; "<none>" or "<other>" otherwise.
QString liveErrorOf(const std::function<void()>& operation) {
    // Gives back a marker instead of letting other exceptions escape, so a wrong exception type
    // shows up as a failed comparison with the expected text.
    try {
        operation();
    } catch (const LiveError& e) {
        return e.message();
    } catch (...) {
        return QStringLiteral("<other>");
    }
    return QStringLiteral("<none>");
}

// Signing is awaitable: runs it to its end and returns its signature or throws its failure.
QString signNow(SessionDeviceKey& key, const QString& challenge, const QString& reason) {
    // run() captures a failure in the outcome; rethrowing it keeps the original exception type,
    // which the refusal tests catch as LocalAuthenticationError.
    auto outcome = testing_support::run(key.sign(challenge, reason));
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    return outcome.value.value_or(QString());
}

// Makes a well-formed base64url text of any decoded length, so that 31 or 33 bytes fail for their
// size and not for their spelling. 32 bytes give 43 characters.
QString challengeOf(qsizetype size, char fill = 'c') {
    return PKCEChallenge::base64URL(QByteArray(size, fill));
}

// --- the challenge decoder ----------------------------------------------------------------------

struct DecodeCase {
    const char* name;
    const char* text;
    // Absent means the text is refused. An empty array is a successful decoding of nothing.
    std::optional<QByteArray> bytes;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name when a test fails.
void PrintTo(const DecodeCase& row, std::ostream* out) {
    *out << row.name;
}

class ChallengeDecoderTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ChallengeDecoderTest, AcceptsPaddingAndTheStandardAlphabetOnly) {
    EXPECT_EQ(dataFromBase64URL(QString::fromUtf8(GetParam().text)), GetParam().bytes);
}

// Missing padding is accepted: "YQ" holds 12 bits, of which the first 8 are "a". "YWJjZ" is
// refused because its fifth character leaves 6 bits, too few for a byte. Padding is accepted at
// the end but not in the middle, and white space is refused, not skipped.
INSTANTIATE_TEST_SUITE_P(Cases, ChallengeDecoderTest,
                         ::testing::Values(DecodeCase{"UrlAlphabet", "-_8", QByteArray("\xfb\xff", 2)},
                                           DecodeCase{"Padded", "-_8=", QByteArray("\xfb\xff", 2)},
                                           DecodeCase{"StandardAlphabet", "+/8", QByteArray("\xfb\xff", 2)},
                                           DecodeCase{"TwoPadsOwed", "YQ", QByteArray("a")},
                                           DecodeCase{"Empty", "", QByteArray()},
                                           DecodeCase{"PadInTheMiddle", "YQ=a", std::nullopt},
                                           DecodeCase{"ThreePads", "Y===", std::nullopt},
                                           DecodeCase{"OneLeftoverCharacter", "YWJjZ", std::nullopt},
                                           DecodeCase{"WhiteSpace", "YW Jj", std::nullopt},
                                           DecodeCase{"NotAscii", "YWJя", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- this machine's key -------------------------------------------------------------------------

TEST(SecureDeviceKeyTest, MachineWithoutEnclaveHasNoKeyAndCannotMakeOne) {
    QTemporaryDir folder;
    UnavailableUserPresence presence;
    SecureDeviceKey key(kDeviceKeyProfile, folder.path(), presence);
    EXPECT_FALSE(key.exists());
    EXPECT_FALSE(key.biometryAvailable());
    EXPECT_EQ(liveErrorOf([&] { key.createIfNeeded(); }),
              PlatformWording::text(PlatformWording::Phrase::DeviceKeyUnavailable));
    EXPECT_EQ(liveErrorOf([&] { (void)key.publicKeyBase64URL(); }), kNotFound);
    // The challenge is checked first: a malformed one is the service's fault whatever the key.
    EXPECT_EQ(liveErrorOf([&] { (void)signNow(key, challengeOf(31), QStringLiteral("r")); }), kBadChallenge);
    EXPECT_EQ(liveErrorOf([&] { (void)signNow(key, challengeOf(32), QStringLiteral("r")); }), kNotFound);
    // The added "=" is legal padding, so the challenge passes and the missing key is what gets
    // reported.
    EXPECT_EQ(
        liveErrorOf([&] { (void)signNow(key, challengeOf(32) + QLatin1Char('='), QStringLiteral("r")); }),
        kNotFound);
    // The profile's UUID is appended in lower case without braces; without a profile the name has
    // no suffix, as the next test shows.
    EXPECT_EQ(QFileInfo(key.keyPath()).fileName(),
              QStringLiteral("secure-enclave-key-v2-6f1c1d2e-3b4a-4c5d-9e8f-0a1b2c3d4e5f"));
}

TEST(SecureDeviceKeyTest, DiscardRemovesAFileLeftBehindAndIgnoresAMissingOne) {
    QTemporaryDir folder;
    UnavailableUserPresence presence;
    SecureDeviceKey key(std::nullopt, folder.path(), presence);
    EXPECT_EQ(QFileInfo(key.keyPath()).fileName(), QStringLiteral("secure-enclave-key-v2"));
    // The content is no key at all: discard() must remove the file without needing to load it.
    QFile file(key.keyPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("old");
    file.close();
    key.discard();
    EXPECT_FALSE(QFile::exists(key.keyPath()));
    // A second discard() finds no file and must not throw.
    key.discard();
}

// --- the software key every device path is tested with -----------------------------------------

class SoftwareDeviceKeyTest : public ::testing::Test {
protected:
    // Neither of the two nested folders exists at first, so creating a key has to make both of
    // them.
    [[nodiscard]] QString keyFolder() const {
        return root.path() + QStringLiteral("/Application Support/Velarin");
    }
    // Keys made without `on` share the fixture's enclave and can use each other's file for the
    // same profile. Passing another enclave plays a different machine that looks at the same
    // folder.
    SoftwareDeviceKey keyOf(std::optional<QUuid> profile, std::shared_ptr<SoftwareEnclave> on = nullptr) {
        return SoftwareDeviceKey(profile, keyFolder(), on ? on : enclave, presence);
    }
    static int modeOf(const QString& path) {
        struct stat info {};
        // The mask keeps the permission bits plus setuid, setgid and sticky, so an extra special
        // bit also fails the comparison. A path that can't be read gives -1, which equals no
        // expected mode.
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    }
    static QByteArray fileBytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The folder is removed with the fixture, so key files don't carry over between tests.
    QTemporaryDir root;
    std::shared_ptr<SoftwareEnclave> enclave = std::make_shared<SoftwareEnclave>();
    std::shared_ptr<ScriptedUserPresence> presence = std::make_shared<ScriptedUserPresence>();
};

TEST_F(SoftwareDeviceKeyTest, NewKeyIsStoredWithOwnerOnlyAccessAndMadeOnlyOnce) {
    SoftwareDeviceKey key = keyOf(kDeviceKeyProfile);
    EXPECT_FALSE(key.exists());
    // The result tells whether a key was made now: true here, false below once one is found.
    ASSERT_TRUE(key.createIfNeeded());
    EXPECT_TRUE(key.exists());
    EXPECT_EQ(modeOf(keyFolder()), 0700);
    EXPECT_EQ(modeOf(QFileInfo(keyFolder()).path()), 0700); // made along the way
    EXPECT_EQ(modeOf(key.keyPath()), 0600);

    const QByteArray stored = fileBytes(key.keyPath());
    EXPECT_FALSE(key.createIfNeeded());
    // A separate object for the same profile finds the stored file too, so existence depends on
    // the file and not on the object that made it.
    EXPECT_FALSE(keyOf(kDeviceKeyProfile).createIfNeeded());
    EXPECT_EQ(fileBytes(key.keyPath()), stored);
    EXPECT_TRUE(presence->reasons.isEmpty()); // making and finding a key asks nothing

    const QString publicKey = key.publicKeyBase64URL();
    // 65 bytes are 520 bits, which need 87 base64url characters without padding.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{87}$")).match(publicKey).hasMatch());
    const auto x963 = base64UrlDecode(publicKey);
    ASSERT_TRUE(x963.has_value());
    EXPECT_EQ(x963->size(), 65);
    // 0x04 marks an uncompressed curve point: 1 marker byte, then 32 bytes each for X and Y, 65 in
    // all.
    EXPECT_EQ(x963->front(), '\x04');
}

TEST_F(SoftwareDeviceKeyTest, SignatureVerifiesUnderThePublicKeyAfterTheOwnerCheck) {
    SoftwareDeviceKey key = keyOf(kDeviceKeyProfile);
    ASSERT_TRUE(key.createIfNeeded());
    const QByteArray publicKey = *base64UrlDecode(key.publicKeyBase64URL());
    QByteArray challenge(32, Qt::Uninitialized);
    for (int i = 0; i < 32; ++i) {
        // The bytes run from 0xf0 to 0xff twice. For example 0xf3 0xf4 yields the 6-bit value 63,
        // written "/" in standard base64 and "_" in base64url.
        challenge[i] = char(0xf0 + i % 16); // gives "+" and "/" in standard base64
    }
    const QString standard = QString::fromLatin1(challenge.toBase64());
    // Without such a character the standard text would differ from the padded base64url one in
    // nothing, and the loop would not test the alphabet.
    ASSERT_TRUE(standard.contains(QLatin1Char('+')) || standard.contains(QLatin1Char('/')));
    for (const QString& text :
         {PKCEChallenge::base64URL(challenge), PKCEChallenge::base64URL(challenge) + u'=', standard}) {
        const auto signature = base64UrlDecode(signNow(key, text, QStringLiteral("Войти в Velarin")));
        ASSERT_TRUE(signature.has_value()) << text.toStdString();
        // The signature covers the decoded 32 bytes, not the text, so all three spellings verify
        // against the same challenge.
        EXPECT_TRUE(software_p256::verify(publicKey, challenge, *signature)) << text.toStdString();
        EXPECT_FALSE(software_p256::verify(publicKey, QByteArray(32, 'x'), *signature));
    }
    // One prompt per signature, carrying the caller's reason unchanged; an earlier approval is not
    // reused.
    EXPECT_EQ(presence->reasons, QStringList(3, QStringLiteral("Войти в Velarin")));
}

TEST_F(SoftwareDeviceKeyTest, MalformedChallengeFailsBeforeTheKeyAndThePrompt) {
    SoftwareDeviceKey key = keyOf(kDeviceKeyProfile);
    ASSERT_TRUE(key.createIfNeeded());
    // One byte too short, one too long, nothing at all, and text outside the alphabet must all
    // give the same message.
    for (const QString& challenge :
         {challengeOf(31), challengeOf(33), QString(), QStringLiteral("not base64!")}) {
        EXPECT_EQ(liveErrorOf([&] { (void)signNow(key, challenge, QStringLiteral("r")); }), kBadChallenge);
    }
    // With the key gone a malformed challenge still gets the challenge message, which proves it is
    // checked before the key is looked up.
    key.discard();
    EXPECT_EQ(liveErrorOf([&] { (void)signNow(key, challengeOf(33), QStringLiteral("r")); }), kBadChallenge);
    EXPECT_TRUE(presence->reasons.isEmpty());
}

TEST_F(SoftwareDeviceKeyTest, KeyFileFromAnotherMachineMakesNoKeyAndIsReplaced) {
    SoftwareDeviceKey key = keyOf(kDeviceKeyProfile);
    ASSERT_TRUE(key.createIfNeeded());
    const QString before = key.publicKeyBase64URL();

    // The same file read on another machine.
    SoftwareDeviceKey copied = keyOf(kDeviceKeyProfile, std::make_shared<SoftwareEnclave>());
    // The file is present, yet exists() is false because it also requires that this enclave can
    // use the key.
    EXPECT_FALSE(copied.exists());
    EXPECT_EQ(liveErrorOf([&] { (void)copied.publicKeyBase64URL(); }), kDamaged);
    EXPECT_EQ(liveErrorOf([&] { (void)signNow(copied, challengeOf(32), QStringLiteral("r")); }), kDamaged);
    EXPECT_TRUE(presence->reasons.isEmpty());

    // An unusable file doesn't count as an existing key, so a new one is made and written over it.
    ASSERT_TRUE(copied.createIfNeeded());
    EXPECT_TRUE(copied.exists());
    EXPECT_NE(copied.publicKeyBase64URL(), before);
    EXPECT_FALSE(key.exists()); // the first machine's file was replaced
}

TEST_F(SoftwareDeviceKeyTest, DeletedKeyFileMeansNoKey) {
    SoftwareDeviceKey key = keyOf(kDeviceKeyProfile);
    ASSERT_TRUE(key.createIfNeeded());
    key.discard();
    EXPECT_FALSE(key.exists());
    // After discard() the file is gone, so the error is the missing key and not the damaged one.
    EXPECT_EQ(liveErrorOf([&] { (void)key.publicKeyBase64URL(); }), kNotFound);
    EXPECT_EQ(liveErrorOf([&] { (void)signNow(key, challengeOf(32), QStringLiteral("r")); }), kNotFound);
    key.discard();
    EXPECT_TRUE(presence->reasons.isEmpty());
}

TEST_F(SoftwareDeviceKeyTest, LegacyAndProfileTabsKeepSeparateKeys) {
    SoftwareDeviceKey legacy = keyOf(std::nullopt);
    SoftwareDeviceKey profile = keyOf(kDeviceKeyProfile);
    ASSERT_TRUE(legacy.createIfNeeded());
    EXPECT_FALSE(profile.exists());
    ASSERT_TRUE(profile.createIfNeeded());
    EXPECT_NE(legacy.publicKeyBase64URL(), profile.publicKeyBase64URL());
    // The two keys share a folder and differ only in file name, so discarding one must not touch
    // the other.
    EXPECT_EQ(QFileInfo(legacy.keyPath()).dir(), QFileInfo(profile.keyPath()).dir());
    profile.discard();
    EXPECT_TRUE(legacy.exists());
}

struct DeviceKeyRefusalCase {
    const char* name;
    int code;
};

void PrintTo(const DeviceKeyRefusalCase& row, std::ostream* out) {
    *out << row.name;
}

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class SoftwareDeviceKeyRefusalTest : public SoftwareDeviceKeyTest,
                                     public ::testing::WithParamInterface<DeviceKeyRefusalCase> {};

TEST_P(SoftwareDeviceKeyRefusalTest, RefusedOwnerCheckReachesTheCallerUnchanged) {
    SoftwareDeviceKey key = keyOf(kDeviceKeyProfile);
    ASSERT_TRUE(key.createIfNeeded());
    presence->refuseWith(GetParam().code);
    try {
        (void)signNow(key, challengeOf(32), QStringLiteral("Подтвердить действие в Velarin"));
        ADD_FAILURE() << "signed without the owner";
    } catch (const LocalAuthenticationError& e) {
        // The owner check's own exception must arrive with its code intact and not be turned into
        // a LiveError, so callers can tell a cancel from a lockout.
        EXPECT_EQ(e.code(), GetParam().code);
    }
    // A single entry shows that a refusal is not followed by another prompt.
    EXPECT_EQ(presence->reasons, QStringList{QStringLiteral("Подтвердить действие в Velarin")});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoftwareDeviceKeyRefusalTest,
    ::testing::Values(DeviceKeyRefusalCase{"UserCancel", LocalAuthenticationError::kUserCancel},
                      DeviceKeyRefusalCase{"AppCancel", LocalAuthenticationError::kAppCancel},
                      DeviceKeyRefusalCase{"SystemCancel", LocalAuthenticationError::kSystemCancel},
                      DeviceKeyRefusalCase{"Lockout", LocalAuthenticationError::kBiometryLockout}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoftwareDeviceKeyTest, WithoutOwnerCheckOrEnclaveNoKeyIsMade) {
    SoftwareDeviceKey key = keyOf(kDeviceKeyProfile);
    presence->available = false;
    EXPECT_FALSE(key.biometryAvailable());
    // With no specific error from the owner check, creation reports its general message. Once
    // availabilityError is set below, that error is thrown instead.
    EXPECT_EQ(liveErrorOf([&] { key.createIfNeeded(); }),
              QStringLiteral("Настройте Touch ID или войдите с физическим ключом безопасности."));
    presence->availabilityError = LocalAuthenticationError(-7, QStringLiteral("Нет отпечатков."));
    try {
        key.createIfNeeded();
        ADD_FAILURE() << "made a key without the owner check";
    } catch (const LocalAuthenticationError& e) {
        EXPECT_EQ(e.code(), -7);
    }
    // Both refusals must come before anything is written.
    EXPECT_FALSE(QFile::exists(key.keyPath()));

    presence->available = true;
    ASSERT_TRUE(key.createIfNeeded());
    // The key was made just above, but without the enclave it counts as absent: reading it reports
    // a missing key, and creating one reports that device keys are unavailable.
    enclave->available = false;
    EXPECT_FALSE(key.exists());
    EXPECT_EQ(liveErrorOf([&] { (void)key.publicKeyBase64URL(); }), kNotFound);
    EXPECT_EQ(liveErrorOf([&] { key.createIfNeeded(); }),
              PlatformWording::text(PlatformWording::Phrase::DeviceKeyUnavailable));
}

// A published P-256 / SHA-256 signature of "sample" (deterministic ECDSA test vectors): the check
// the fake service relies on accepts it and nothing else.
TEST(SoftwareP256Test, VerifierAcceptsAKnownSignatureOnly) {
    const QByteArray publicKey =
        QByteArray::fromHex("04"
                            "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
                            "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299");
    // DER form: a sequence of 0x46 = 70 bytes holding two integers of 2 + 33 bytes. Each integer
    // starts with a 00 byte because its top bit is set and it would otherwise read as negative.
    const QByteArray signature =
        QByteArray::fromHex("3046"
                            "022100EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716"
                            "022100F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8");
    EXPECT_TRUE(software_p256::isPublicKey(publicKey));
    EXPECT_TRUE(software_p256::verify(publicKey, "sample", signature));
    EXPECT_FALSE(software_p256::verify(publicKey, "Sample", signature));
    QByteArray offCurve = publicKey;
    // Flips the lowest bit of Y's last byte, 0x99 to 0x98, so the point no longer satisfies the
    // curve equation. verify() must then refuse the key even with the genuine message and
    // signature.
    offCurve[64] = char(offCurve[64] ^ 1);
    EXPECT_FALSE(software_p256::isPublicKey(offCurve));
    EXPECT_FALSE(software_p256::verify(offCurve, "sample", signature));
    EXPECT_FALSE(software_p256::isPublicKey(QByteArray(65, '\0')));
}

} // namespace
