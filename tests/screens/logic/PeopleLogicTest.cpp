/*
 * Checks the text and number rules behind the people screen, as functions called without a widget.
 * It covers the UUID typed to add a friend, the search and the lines of the friends list, the
 * length of an alias, and the lifetime and the link of an invitation. The suites are independent
 * and share just the small text helpers at the top. Most rules sit in tables of named rows, where
 * a row holds the input and the expected answer.
 */
#include "screens/logic/ContactUUID.h"
#include "screens/logic/FriendList.h"
#include "screens/logic/InviteOptions.h"
#include "screens/logic/PeopleAlias.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// Reads the literal as UTF-8, which the Cyrillic, emoji and no-break-space rows need.
QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// `times` counts copies, not QString length: one flag is 4 UTF-16 units, so 40 flags have a size()
// of 160.
QString repeated(const char* utf8, int times) {
    return u(utf8).repeated(times);
}

// --- the UUID typed to add a friend

struct UUIDCase {
    const char* name;
    QString typed;
    bool busy;
    // Judged from the text alone; the busy flag has no part in it.
    bool warning;
    bool sendable;
    // Left empty in rows that can't be sent, because the test doesn't read it there.
    QString sent; // the normalised text, when sendable
};

void PrintTo(const UUIDCase& row, std::ostream* out) {
    *out << row.name;
}

class ContactUUIDTest : public ::testing::TestWithParam<UUIDCase> {};

TEST_P(ContactUUIDTest, WarningAndSendingFollowTheNormalisedText) {
    const UUIDCase& c = GetParam();
    EXPECT_EQ(ContactUUID::showsWarning(c.typed), c.warning);
    EXPECT_EQ(ContactUUID::canSend(c.typed, c.busy), c.sendable);
    // The normalised text is compared only where it would be sent. Checking it with isValid() as
    // well makes sure that what leaves the form is itself an acceptable UUID.
    if (c.sendable) {
        EXPECT_EQ(ContactUUID::normalized(c.typed), c.sent);
        EXPECT_TRUE(ContactUUID::isValid(ContactUUID::normalized(c.typed)));
    }
}

// The canonical shape, 8-4-4-4-12 hexadecimal digits in lower case, which the accepted spellings
// of this id must normalise to.
const QString kLower = QStringLiteral("123e4567-e89b-12d3-a456-426614174abc");

// An empty field is silent, neither warned about nor sendable, but three spaces already warn.
// Normalising strips white space at both ends, no-break space included, and lowers the case, so "
// 123E4567-… " becomes kLower. Nothing else is repaired: missing or shifted hyphens, a urn prefix
// and braces are refused, though QUuid itself would read the braced form. Full-width digits are
// refused because only 0-9 and a-f count. A busy session blocks sending a valid id without showing
// a warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContactUUIDTest,
    ::testing::Values(
        UUIDCase{"Empty", QString(), false, false, false, {}},
        UUIDCase{"OnlySpaces", QStringLiteral("   "), false, true, false, {}},
        UUIDCase{"CanonicalLowerCase", kLower, false, false, true, kLower},
        UUIDCase{"CapitalsWithSpacesAround", QStringLiteral("  123E4567-E89B-12D3-A456-426614174ABC "), false,
                 false, true, kLower},
        UUIDCase{"TabsAndLineBreaksAround", QStringLiteral("\t") + kLower + QStringLiteral("\r\n"), false,
                 false, true, kLower},
        UUIDCase{"NoBreakSpaceAround", u("\u00a0") + kLower + u("\u00a0"), false, false, true, kLower},
        UUIDCase{"NilUUID", QStringLiteral("00000000-0000-0000-0000-000000000000"), false, false, true,
                 QStringLiteral("00000000-0000-0000-0000-000000000000")},
        UUIDCase{"ValidButSessionBusy", kLower, true, false, false, {}},
        UUIDCase{"ThirtyTwoDigitsWithoutHyphens",
                 QStringLiteral("123e4567e89b12d3a456426614174abc"),
                 false,
                 true,
                 false,
                 {}},
        UUIDCase{"InBraces", QStringLiteral("{") + kLower + QStringLiteral("}"), false, true, false, {}},
        UUIDCase{"URNForm", QStringLiteral("urn:uuid:") + kLower, false, true, false, {}},
        UUIDCase{"HyphenOutOfPlace",
                 QStringLiteral("123e456-7e89b-12d3-a456-426614174abc"),
                 false,
                 true,
                 false,
                 {}},
        UUIDCase{
            "SpaceInside", QStringLiteral("123e4567 e89b-12d3-a456-426614174abc"), false, true, false, {}},
        UUIDCase{
            "NotHexadecimal", QStringLiteral("123e4567-e89b-12d3-a456-42661417zabc"), false, true, false, {}},
        UUIDCase{"OneCharacterTooMany", kLower + QStringLiteral("0"), false, true, false, {}},
        UUIDCase{"FullWidthDigits", u("１２３e4567-e89b-12d3-a456-426614174abc"), false, true, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the friends list

LivePerson person(const char* nickname, std::optional<QString> alias = std::nullopt,
                  const char* shortID = "ZZ99") {
    // The id is derived from the nickname, so people with different nicknames differ in id as
    // well. The default short id has no letters that the searches below look for.
    LivePerson p;
    p.id = u(nickname) + QStringLiteral("-id");
    p.nickname = u(nickname);
    p.alias = std::move(alias);
    p.shortID = u(shortID);
    return p;
}

struct SearchCase {
    const char* name;
    LivePerson friendPerson;
    // Passed on exactly as typed, outer spaces included.
    QString query;
    bool listed;
};

void PrintTo(const SearchCase& row, std::ostream* out) {
    *out << row.name;
}

class FriendSearchTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(FriendSearchTest, QueryListsAFriendByNameNicknameOrExactShortID) {
    const SearchCase& c = GetParam();
    EXPECT_EQ(FriendList::matches(c.friendPerson, c.query), c.listed);
}

// Alias and nickname are searched for a part of the text without regard to case, Cyrillic
// included; the short id is searched with case. So "ab" misses AB12 while "B1" finds it, with Zoe
// as a nickname that can't match either query. A nickname still matches behind an alias: "NN"
// finds anna. The query isn't trimmed, so " kab" misses Kabir, and a single space lists just those
// friends whose name or short id contains one.
INSTANTIATE_TEST_SUITE_P(
    Cases, FriendSearchTest,
    ::testing::Values(
        SearchCase{"EmptyQueryListsEveryone", person("Kabir"), QString(), true},
        SearchCase{"NameIgnoresCase", person("Kabir"), QStringLiteral("AB"), true},
        SearchCase{"ShortIDIsCaseSensitive", person("Zoe", std::nullopt, "AB12"), QStringLiteral("ab"),
                   false},
        SearchCase{"ShortIDExactRun", person("Zoe", std::nullopt, "AB12"), QStringLiteral("B1"), true},
        SearchCase{"CyrillicAliasIgnoresCase", person("anna", u("Мама")), u("МАМ"), true},
        SearchCase{"NicknameBehindAnAlias", person("anna", u("Мама")), QStringLiteral("NN"), true},
        SearchCase{"EmptyAliasSearchesTheNickname", person("Kabir", QString()), QStringLiteral("kab"), true},
        SearchCase{"QueryIsNotTrimmed", person("Kabir"), QStringLiteral(" kab"), false},
        SearchCase{"SpaceMatchesANameWithASpace", person("Anna Lee"), QStringLiteral(" "), true},
        SearchCase{"SpaceMatchesAShortIDWithASpace", person("Anna", std::nullopt, "A 1"), QStringLiteral(" "),
                   true},
        SearchCase{"SpaceMissesAWordWithoutOne", person("Anna"), QStringLiteral(" "), false},
        SearchCase{"NoMatch", person("Kabir", u("Брат")), QStringLiteral("zoe"), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FriendListTest, VisibleContactsKeepTheServicesOrderAndNeedASnapshot) {
    // No snapshot gives an empty list, not an error.
    EXPECT_TRUE(FriendList::visibleContacts(std::nullopt, QString()).empty());

    LiveSnapshot snapshot;
    // Deliberately unsorted, so that sorting would move Zoe from the front.
    snapshot.contacts = {person("Zoe"), person("Kabir"), person("Abel"), person("Maria")};
    const auto all = FriendList::visibleContacts(snapshot, QString());
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].nickname, QStringLiteral("Zoe"));
    EXPECT_EQ(all[3].nickname, QStringLiteral("Maria"));

    // Drops just Zoe, who has no "a" in her nickname or short id; Abel matches through the
    // capital. The three left keep their relative order.
    const auto found = FriendList::visibleContacts(snapshot, QStringLiteral("a"));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].nickname, QStringLiteral("Kabir"));
    EXPECT_EQ(found[1].nickname, QStringLiteral("Abel"));
    EXPECT_EQ(found[2].nickname, QStringLiteral("Maria"));
}

TEST(FriendListTest, AccountLineOnlyUnderANonEmptyAlias) {
    // No alias and an empty one are treated alike: the nickname is then already the name shown,
    // and a second line would repeat it.
    EXPECT_EQ(FriendList::accountLine(person("anna")), std::nullopt);
    EXPECT_EQ(FriendList::accountLine(person("anna", QString())), std::nullopt);
    // An alias of spaces still hides the nickname, so the nickname line shows.
    EXPECT_EQ(FriendList::accountLine(person("anna", QStringLiteral(" "))), u("Аккаунт: anna"));
    EXPECT_EQ(FriendList::accountLine(person("anna", u("Мама"))), u("Аккаунт: anna"));
    EXPECT_EQ(FriendList::shortIDLine(person("anna", std::nullopt, "K7Q2")), QStringLiteral("#K7Q2"));
}

// --- the alias editor

struct AliasCase {
    const char* name;
    QString text;
    bool busy;
    // True when the trimmed text has at most 40 characters and the session is idle; an empty text
    // may be saved too.
    bool savable;
};

void PrintTo(const AliasCase& row, std::ostream* out) {
    *out << row.name;
}

class AliasLimitTest : public ::testing::TestWithParam<AliasCase> {};

TEST_P(AliasLimitTest, SaveAllowsFortyCharactersAfterTrimming) {
    const AliasCase& c = GetParam();
    EXPECT_EQ(PeopleAlias::canSave(c.text, c.busy), c.savable);
}

// Characters are counted as a reader sees them, not as QChars or code points. A flag is two code
// points, an e with a combining accent is two, and the family emoji is five, yet each counts as
// one, so 40 of them fit and 41 flags don't. White space at the ends is cut before counting, but a
// space inside counts: 20 + 1 + 20 = 41 is one too many.
INSTANTIATE_TEST_SUITE_P(
    Cases, AliasLimitTest,
    ::testing::Values(
        AliasCase{"Empty", QString(), false, true}, AliasCase{"FortyLetters", repeated("a", 40), false, true},
        AliasCase{"FortyOneLetters", repeated("a", 41), false, false},
        AliasCase{"FortyWithSpacesAndLineBreaksAround",
                  QStringLiteral("  \n") + repeated("a", 40) + QStringLiteral("\t \r\n"), false, true},
        AliasCase{"FortyOneWithSpacesAround", QStringLiteral(" ") + repeated("a", 41), false, false},
        AliasCase{"SpacesInsideCount", repeated("a", 20) + QStringLiteral(" ") + repeated("b", 20), false,
                  false},
        AliasCase{"FortyCyrillicLetters", repeated("я", 40), false, true},
        AliasCase{"FortyFlags", repeated("🇷🇺", 40), false, true},
        AliasCase{"FortyOneFlags", repeated("🇷🇺", 41), false, false},
        AliasCase{"FortyCombinedAccents", repeated("e\u0301", 40), false, true},
        AliasCase{"FortyFamilies", repeated("👨‍👩‍👧", 40), false, true},
        AliasCase{"ShortButSessionBusy", QStringLiteral("a"), true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PeopleAliasTest, TrimmingAndTexts) {
    // Text made only of white space trims down to the empty string, which the limit above lets
    // through.
    EXPECT_EQ(PeopleAlias::trimmed(QStringLiteral("  \n\t ")), QString());
    EXPECT_EQ(PeopleAlias::trimmed(u(" Мама Лена \n")), u("Мама Лена"));
    // The flag's two code points count as one character and the letter as another. size() would
    // give 5.
    EXPECT_EQ(PeopleAlias::characterCount(u("🇷🇺a")), 2);
    EXPECT_EQ(PeopleAlias::explanation(QStringLiteral("anna")),
              u("Только вы будете видеть это имя для anna."));
}

// --- the invitation sheet

struct HoursCase {
    const char* name;
    int asked;
    // The nearest allowed value; out-of-range input is pulled in, not refused.
    int kept;
};

void PrintTo(const HoursCase& row, std::ostream* out) {
    *out << row.name;
}

class InviteHoursTest : public ::testing::TestWithParam<HoursCase> {};

TEST_P(InviteHoursTest, HoursStayBetweenOneAndAWeek) {
    EXPECT_EQ(InviteOptions::clampedHours(GetParam().asked), GetParam().kept);
}

// The range includes both ends, 1 and 168, which is 7 × 24. Each limit has a row on it and one
// just outside: 0 becomes 1, and 169 becomes 168.
INSTANTIATE_TEST_SUITE_P(Cases, InviteHoursTest,
                         ::testing::Values(HoursCase{"BelowOne", 0, 1}, HoursCase{"Negative", -5, 1},
                                           HoursCase{"One", 1, 1}, HoursCase{"Default", 24, 24},
                                           HoursCase{"AWeek", 168, 168}, HoursCase{"AboveAWeek", 169, 168}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LinkCase {
    const char* name;
    const char* link;
    // Whether the link may be handed to the browser; the address is parsed by QUrl first.
    bool opens;
};

void PrintTo(const LinkCase& row, std::ostream* out) {
    *out << row.name;
}

class InviteLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(InviteLinkTest, OnlyHttpsLinksGoToTheBrowser) {
    EXPECT_EQ(InviteOptions::canOpenInBrowser(QUrl(QString::fromUtf8(GetParam().link))), GetParam().opens);
}

// The scheme must be https, which keeps scripts, local files and links to other programs from
// being opened. The scheme alone isn't enough, though: with three slashes the host is empty, and
// that link is refused as well.
INSTANTIATE_TEST_SUITE_P(Cases, InviteLinkTest,
                         ::testing::Values(LinkCase{"Https", "https://velarin.invalid/invite/abc", true},
                                           LinkCase{"PlainHttp", "http://velarin.invalid/invite/abc", false},
                                           LinkCase{"Script", "javascript:alert(1)", false},
                                           LinkCase{"LocalFile", "file:///etc/passwd", false},
                                           LinkCase{"OtherProgram", "velarin://invite/abc", false},
                                           LinkCase{"HttpsWithoutHost", "https:///invite/abc", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InviteOptionsTest, LabelAndLinkText) {
    // The label carries the plain number of hours, even for a full week, which stays 168 and isn't
    // turned into days.
    EXPECT_EQ(InviteOptions::hoursLabel(24), u("Ссылка действует 24 ч"));
    EXPECT_EQ(InviteOptions::hoursLabel(168), u("Ссылка действует 168 ч"));
    // Shown as the service's text, encoded as sent.
    EXPECT_EQ(InviteOptions::linkText(QUrl(QStringLiteral("https://velarin.invalid/invite/a%20b?x=1"))),
              QStringLiteral("https://velarin.invalid/invite/a%20b?x=1"));
}

} // namespace
