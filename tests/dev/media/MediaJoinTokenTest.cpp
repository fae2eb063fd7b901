/*
 * Checks join tokens by minting them and handing them back to verification with a fixed secret and
 * a fixed moment, so no result depends on the wall clock. One test expects the full grant back; a
 * table of altered, expired or malformed tokens expects nothing. Forged rows go through a helper
 * that rewrites the claims and leaves the signature as it was.
 */
#include "dev/media/MediaJoinToken.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace devmedia;

const QByteArray kSecret("0123456789abcdef0123456789abcdef");
const QDateTime kNow = QDateTime(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC);
// Ends 600 seconds after kNow, so a token minted from it is still valid at kNow. It must be
// defined after kNow, which its initialiser reads.
const MediaJoinGrant kGrant{QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001"), QStringLiteral("call-1"),
                            kNow.addSecs(600)};
// Used for both decoding and encoding, so edited claims keep the token's alphabet: the byte 0xFF
// becomes "_w" rather than "/w==".
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// The token with its claims part replaced by `edit` applied to its claims; the signature kept.
QString withClaims(const std::function<void(QJsonObject&)>& edit) {
    // Splitting at the dots puts the claims at index 1; the other parts are joined back untouched.
    QList<QByteArray> parts = mintJoinToken(kGrant, QStringLiteral("key"), kSecret).toLatin1().split('.');
    QJsonObject claims = QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], kBase64Url)).object();
    edit(claims);
    parts[1] = QJsonDocument(claims).toJson(QJsonDocument::Compact).toBase64(kBase64Url);
    return QString::fromLatin1(parts.join('.'));
}

TEST(MediaJoinTokenTest, MintedTokenIsAdmittedWithItsGrant) {
    const auto grant = verifyJoinToken(mintJoinToken(kGrant, QStringLiteral("key"), kSecret), kSecret, kNow);
    ASSERT_TRUE(grant.has_value());
    EXPECT_EQ(grant->identity, kGrant.identity);
    EXPECT_EQ(grant->room, kGrant.room);
    EXPECT_EQ(grant->expiresAt, kGrant.expiresAt);
}

// The token is a function, so it is built when its test runs. A row without its own time is
// checked at kNow.
struct RefusedTokenCase {
    const char* name;
    std::function<QString()> token;
    QDateTime at = kNow;
};

class MediaJoinTokenRefusedTest : public ::testing::TestWithParam<RefusedTokenCase> {};

TEST_P(MediaJoinTokenRefusedTest, IsNotAdmitted) {
    EXPECT_FALSE(verifyJoinToken(GetParam().token(), kSecret, GetParam().at).has_value());
}

// "Expired" is a genuine token checked at exactly its expiry, so the end instant itself is already
// refused. "NotBase64" has three parts, so counting parts alone would let it through.
const RefusedTokenCase kRefused[] = {
    {"Expired", [] { return mintJoinToken(kGrant, QStringLiteral("key"), kSecret); }, kGrant.expiresAt},
    {"OtherSecret", [] { return mintJoinToken(kGrant, QStringLiteral("key"), QByteArray(32, 'x')); }},
    {"OtherRoomUnderTheSameSignature",
     [] {
         return withClaims([](QJsonObject& claims) {
             // Replaces the whole object; roomJoin stays true, so the claims still ask for a join,
             // to "call-2" instead of "call-1".
             claims[QStringLiteral("video")] = QJsonObject{
                 {QStringLiteral("roomJoin"), true}, {QStringLiteral("room"), QStringLiteral("call-2")}};
         });
     }},
    {"LongerLifeUnderTheSameSignature",
     [] { return withClaims([](QJsonObject& claims) { claims[QStringLiteral("exp")] = 4e9; }); }},
    {"TruncatedSignature", [] { return mintJoinToken(kGrant, QStringLiteral("key"), kSecret).chopped(1); }},
    {"TwoParts",
     [] {
         const QString token = mintJoinToken(kGrant, QStringLiteral("key"), kSecret);
         // Cuts before the last dot, turning "a.b.c" into "a.b", so no signature is left.
         return token.left(token.lastIndexOf(u'.'));
     }},
    {"Empty", [] { return QString(); }},
    {"NotBase64", [] { return QStringLiteral("*.*.*"); }},
};

// The row names become test names, so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, MediaJoinTokenRefusedTest, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
