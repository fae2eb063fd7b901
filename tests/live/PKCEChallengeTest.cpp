/*
 * Exercises the PKCE pair used for linking: how the random verifier and state are made, how the
 * challenge is derived, and which callback URLs yield a code. The making tests call make() with
 * its default generator and with scripted ones, which makes the draw order and the failure path
 * observable. The callback tests build a pair with a fixed state and feed code() one URL per row;
 * it either returns the decoded code or throws a LiveError.
 */
#include "live/PKCEChallenge.h"

#include "core/Errors.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <ostream>

namespace {

// Unpadded base64url of 32 bytes: 256 bits at 6 bits per character round up to 43 characters, with
// no "=" allowed.
const QRegularExpression kBase64URL(QStringLiteral("^[A-Za-z0-9_-]{43}$"));

TEST(PKCEChallengeTest, MadePairIsFreshBase64UrlOf32Bytes) {
    const PKCEChallenge a = PKCEChallenge::make();
    const PKCEChallenge b = PKCEChallenge::make();
    // The challenge fits the same pattern because a SHA-256 digest is also 32 bytes.
    for (const QString& value : {a.verifier(), a.state(), a.challenge(), b.verifier(), b.state()}) {
        EXPECT_TRUE(kBase64URL.match(value).hasMatch()) << value.toStdString();
    }
    EXPECT_NE(a.verifier(), a.state());
    EXPECT_NE(a.verifier(), b.verifier());
    EXPECT_NE(a.state(), b.state());
}

TEST(PKCEChallengeTest, ChallengeIsTheS256OfTheVerifier) {
    // The worked example of the PKCE standard.
    const PKCEChallenge pkce(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
                             QStringLiteral("s"));
    EXPECT_EQ(pkce.challenge(), QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    // The bits 11111011 11111111 split into 62, 63 and 60, which are "-", "_" and "8". Standard
    // base64 would give "+/8=".
    EXPECT_EQ(PKCEChallenge::base64URL(QByteArray("\xfb\xff", 2)), QStringLiteral("-_8"));
}

TEST(PKCEChallengeTest, VerifierIsDrawnFirstAndAFailingGeneratorStopsTheMaking) {
    int draws = 0;
    // Fills the first draw with 0 and the second with 1, so the bytes reveal which draw became
    // which value. Swapping the draws in make() would fail here.
    const PKCEChallenge pkce = PKCEChallenge::make([&](unsigned char* out, int size) {
        std::fill(out, out + size, static_cast<unsigned char>(draws++));
        return true;
    });
    EXPECT_EQ(pkce.verifier(), PKCEChallenge::base64URL(QByteArray(32, '\0')));
    EXPECT_EQ(pkce.state(), PKCEChallenge::base64URL(QByteArray(32, '\1')));

    // With 0 the verifier's draw fails; with 1 that draw succeeds and the state's fails. Both must
    // end in the same LiveError.
    for (const int failingDraw : {0, 1}) {
        int call = 0;
        try {
            (void)PKCEChallenge::make([&](unsigned char*, int) { return call++ != failingDraw; });
            ADD_FAILURE() << "made a pair with a failing generator";
        } catch (const LiveError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Не удалось подготовить безопасную привязку."));
        }
    }
}

struct CallbackCase {
    const char* name;
    const char* url;
    const char* code; // nullptr: refused
};

void PrintTo(const CallbackCase& row, std::ostream* out) {
    *out << row.name;
}

class PKCECallbackTest : public ::testing::TestWithParam<CallbackCase> {};

const QString kCode256(256, u'c');

TEST_P(PKCECallbackTest, CodeComesOnlyFromTheExpectedCallback) {
    const CallbackCase& c = GetParam();
    const PKCEChallenge pkce(QStringLiteral("verifier"), QStringLiteral("STATE"));
    // The placeholder is expanded before the URL is parsed, and likewise in the expected code
    // below, which keeps the long rows readable.
    const QUrl url(QString::fromUtf8(c.url).replace(QStringLiteral("{256}"), kCode256));
    if (c.code) {
        EXPECT_EQ(pkce.code(url), QString::fromUtf8(c.code).replace(QStringLiteral("{256}"), kCode256));
        return;
    }
    try {
        (void)pkce.code(url);
        ADD_FAILURE() << "accepted " << url.toString().toStdString();
    } catch (const LiveError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Не удалось проверить ответ привязки. Начните заново."));
    }
}

// A code of 256 characters is accepted and one of 257 refused. Item order and unknown items don't
// matter, and the code is percent-decoded. A repeated code or state is refused even when both
// values agree, and a slash path, port, user part (even an empty one) or fragment is enough to
// refuse the URL.
INSTANTIATE_TEST_SUITE_P(
    Cases, PKCECallbackTest,
    ::testing::Values(
        CallbackCase{"Plain", "velarinwire.ios://callback?state=STATE&code=abc", "abc"},
        CallbackCase{"ExtraItems", "velarinwire.ios://callback?x=1&code=abc&state=STATE&flag", "abc"},
        CallbackCase{"EncodedCode", "velarinwire.ios://callback?state=STATE&code=a%2Fb%20c", "a/b c"},
        CallbackCase{"CodeOf256", "velarinwire.ios://callback?state=STATE&code={256}", "{256}"},
        CallbackCase{"CodeOf257", "velarinwire.ios://callback?state=STATE&code={256}x", nullptr},
        CallbackCase{"EmptyCode", "velarinwire.ios://callback?state=STATE&code=", nullptr},
        CallbackCase{"NoCode", "velarinwire.ios://callback?state=STATE", nullptr},
        CallbackCase{"TwoCodes", "velarinwire.ios://callback?state=STATE&code=a&code=a", nullptr},
        CallbackCase{"OtherState", "velarinwire.ios://callback?state=OTHER&code=abc", nullptr},
        CallbackCase{"TwoEqualStates", "velarinwire.ios://callback?state=STATE&state=STATE&code=abc",
                     nullptr},
        CallbackCase{"StateWithoutValue", "velarinwire.ios://callback?state&code=abc", nullptr},
        CallbackCase{"NoQuery", "velarinwire.ios://callback", nullptr},
        CallbackCase{"OtherScheme", "velarinwire.mac://callback?state=STATE&code=abc", nullptr},
        CallbackCase{"OtherHost", "velarinwire.ios://login?state=STATE&code=abc", nullptr},
        CallbackCase{"SlashPath", "velarinwire.ios://callback/?state=STATE&code=abc", nullptr},
        CallbackCase{"Port", "velarinwire.ios://callback:8080?state=STATE&code=abc", nullptr},
        CallbackCase{"User", "velarinwire.ios://user@callback?state=STATE&code=abc", nullptr},
        CallbackCase{"EmptyUser", "velarinwire.ios://@callback?state=STATE&code=abc", nullptr},
        CallbackCase{"Fragment", "velarinwire.ios://callback?state=STATE&code=abc#x", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
