/*
 * Checks which parts of a message's text become links and which of those links may be handed to
 * the desktop. Detection and opening are separate decisions: the detector also finds file and
 * custom schemes, and the policy then refuses them. Each detection case compares two lists in
 * order, the URLs and the texts shown to the user, since the two can differ. The policy table
 * gives one URL and the expected answer.
 */
#include "chat/workspace/ChatLinkDetector.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace link_detector_test {

struct DetectCase {
    const char* name;
    QString text;
    // In order of appearance, repeats included: the same link written twice is expected twice.
    QStringList links;        // each link's URL
    QStringList written = {}; // each link's text as shown and copied; the URLs when left empty
};

class ChatLinkDetectorTest : public ::testing::TestWithParam<DetectCase> {};

// QUrl::toString() gives the readable form, in which many percent escapes are decoded, so the
// expected URLs are written that way. The link's text is compared separately because it must keep
// the escapes just as they were typed.
TEST_P(ChatLinkDetectorTest, FindsLinksWithoutTheSentencesPunctuationAndShowsThemAsWritten) {
    QStringList found;
    QStringList written;
    for (const chat_links::Link& link : chat_links::detectLinks(GetParam().text)) {
        found.append(link.url.toString());
        written.append(link.text);
    }
    EXPECT_EQ(found, GetParam().links);
    // An empty list of texts means "same as the URLs". It therefore cannot express links with
    // empty texts, and a case without links compares two empty lists.
    EXPECT_EQ(written, GetParam().written.isEmpty() ? GetParam().links : GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChatLinkDetectorTest,
    ::testing::Values(
        DetectCase{"Plain",
                   QStringLiteral("см. https://example.com/a?b=1#c"),
                   {QStringLiteral("https://example.com/a?b=1#c")}},
        DetectCase{"TrailingDot",
                   QStringLiteral("Вот: https://example.com."),
                   {QStringLiteral("https://example.com")}},
        DetectCase{"TrailingPunctuationRun",
                   QStringLiteral("(https://example.com/x)!?"),
                   {QStringLiteral("https://example.com/x")}},
        DetectCase{"BalancedBracketStays",
                   QStringLiteral("https://en.wiki.org/wiki/A_(b)."),
                   {QStringLiteral("https://en.wiki.org/wiki/A_(b)")}},
        DetectCase{"QuotesAround",
                   QStringLiteral("«https://example.com/путь»"),
                   {QStringLiteral("https://example.com/путь")}},
        DetectCase{"WwwHostBecomesHttp",
                   QStringLiteral("зайди на www.example.org, там"),
                   {QStringLiteral("http://www.example.org")},
                   {QStringLiteral("www.example.org")}},
        DetectCase{"WwwWithoutDomainIsText", QStringLiteral("www. и www.x"), {}},
        DetectCase{"Address",
                   QStringLiteral("пиши anna.k+chat@mail.example.ru."),
                   {QStringLiteral("mailto:anna.k+chat@mail.example.ru")},
                   {QStringLiteral("anna.k+chat@mail.example.ru")}},
        // A decomposed accent belongs to its letter: the domain goes on past it.
        DetectCase{"AddressWithACombiningAccentInTheDomain",
                   QStringLiteral("a@b.co\u0300m и a@e\u0301xample.ru"),
                   {QStringLiteral("mailto:a@b.co\u0300m"), QStringLiteral("mailto:a@e\u0301xample.ru")},
                   {QStringLiteral("a@b.co\u0300m"), QStringLiteral("a@e\u0301xample.ru")}},
        DetectCase{"AddressWithALetterOutsideTheBasicPlane",
                   QStringLiteral("a@b.c\U0001D4B6t"),
                   {QStringLiteral("mailto:a@b.c\U0001D4B6t")},
                   {QStringLiteral("a@b.c\U0001D4B6t")}},
        DetectCase{"AccentAfterADigitEndsTheTopLevel", QStringLiteral("a@b.c1\u0300"), {}},
        DetectCase{"MailtoScheme",
                   QStringLiteral("mailto:boris@example.com;"),
                   {QStringLiteral("mailto:boris@example.com")}},
        DetectCase{"AddressWithoutTopLevelIsText", QStringLiteral("user@localhost and a@b.c"), {}},
        DetectCase{"OtherSchemesAreFound",
                   QStringLiteral("file:///etc/passwd app://open?x=1"),
                   {QStringLiteral("file:///etc/passwd"), QStringLiteral("app://open?x=1")}},
        DetectCase{"SameLinkTwice",
                   QStringLiteral("https://a.io https://a.io"),
                   {QStringLiteral("https://a.io"), QStringLiteral("https://a.io")}},
        DetectCase{"SchemeAloneIsText", QStringLiteral("https:// и https://."), {}},
        DetectCase{"ColonWordIsNoScheme", QStringLiteral("Note:this"), {}},
        DetectCase{"SchemeAfterCyrillicWord",
                   QStringLiteral("ссылкаhttps://a.io"),
                   {QStringLiteral("https://a.io")}},
        DetectCase{"AddressInsidePathIsPartOfLink",
                   QStringLiteral("https://a.io/u/me@b.io"),
                   {QStringLiteral("https://a.io/u/me@b.io")}},
        // Escapes stay as written: decoded, "%2E" would end the shown link in a full stop and "%E2%80%AE"
        // would turn the rest of the line around.
        DetectCase{
            "PercentEscapesAreShownAsWritten",
            QStringLiteral("https://a.bc/x%2E https://a.io/%E2%80%AEgpj.exe https://ru.wiki.org/%D0%BF"),
            {QStringLiteral("https://a.bc/x."), QStringLiteral("https://a.io/\u202Egpj.exe"),
             QStringLiteral("https://ru.wiki.org/п")},
            {QStringLiteral("https://a.bc/x%2E"), QStringLiteral("https://a.io/%E2%80%AEgpj.exe"),
             QStringLiteral("https://ru.wiki.org/%D0%BF")}},
        DetectCase{"StopsAtBidiControl",
                   QStringLiteral("https://a.io/\u202Egpj.exe"),
                   {QStringLiteral("https://a.io/")}},
        DetectCase{
            "StopsAtAngleBracket", QStringLiteral("<https://a.io/x>"), {QStringLiteral("https://a.io/x")}},
        DetectCase{"InsideCodeFence",
                   QStringLiteral("```\nhttps://a.io/c\n```"),
                   {QStringLiteral("https://a.io/c")}},
        DetectCase{"NoText", QString(), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The URL is kept as UTF-8 text and parsed in the test, so QUrl's own normalisation, such as
// lower-casing the scheme, is part of what is checked.
struct OpenCase {
    const char* name;
    const char* url;
    bool opens;
};

class ChatLinkOpenPolicyTest : public ::testing::TestWithParam<OpenCase> {};

// The answer depends on the parsed URL alone. Nothing is opened here, so the refused cases can
// name real schemes without side effects.
TEST_P(ChatLinkOpenPolicyTest, OnlyWebAndMailLinksReachTheDesktop) {
    EXPECT_EQ(chat_links::opensInDesktop(QUrl(QString::fromUtf8(GetParam().url))), GetParam().opens);
}

INSTANTIATE_TEST_SUITE_P(Table, ChatLinkOpenPolicyTest,
                         ::testing::Values(OpenCase{"Https", "https://example.com", true},
                                           OpenCase{"UpperCaseHttp", "HTTP://example.com", true},
                                           OpenCase{"Mailto", "mailto:a@example.com", true},
                                           OpenCase{"HttpWithoutHost", "http:///x", false},
                                           OpenCase{"File", "file:///usr/bin/xterm", false},
                                           OpenCase{"Custom", "app://open?x=1", false},
                                           OpenCase{"Javascript", "javascript:alert(1)", false},
                                           OpenCase{"Ftp", "ftp://example.com", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace link_detector_test
