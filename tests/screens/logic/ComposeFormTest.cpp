/*
 * Checks the rules behind the compose form without a widget: when it may be sent, what JSON it
 * produces and which recipients its picker offers. The recipient is an id that is taken literally
 * throughout, while title and body are judged and sent without the white space at their ends. The
 * picker's entries are built from a snapshot's contacts, and the index lookup then works on those
 * entries.
 */
#include "screens/logic/ComposeForm.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <ostream>

namespace {

using namespace Qt::StringLiterals;

struct ValidityCase {
    const char* name;
    // Filled in the order recipient id, title, body.
    ComposeForm form;
    bool valid;
};

// gtest finds this overload by the row's type and prints the name in failure messages instead of
// the raw bytes.
void PrintTo(const ValidityCase& row, std::ostream* out) {
    *out << row.name;
}

class ComposeFormValidityTest : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(ComposeFormValidityTest, NeedsARecipientAndATitleAndABodyBeyondWhiteSpace) {
    const ValidityCase& c = GetParam();
    EXPECT_EQ(c.form.isValid(), c.valid);
    // An idle session adds no condition of its own, so canSend() must agree with isValid(); a busy
    // one refuses even a complete form.
    EXPECT_EQ(canSend(c.form, false), c.valid);
    EXPECT_FALSE(canSend(c.form, true)) << "never while the session is busy";
}

// The recipient only has to be non-empty, so a single space or an unknown id passes, while title
// and body need something other than white space. No-break space and the Unicode line separator
// count as white space too.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComposeFormValidityTest,
    ::testing::Values(ValidityCase{"Complete", {u"u2"_s, u"Отпуск"_s, u"С 1 по 5"_s}, true},
                      ValidityCase{"NoRecipient", {u""_s, u"Отпуск"_s, u"С 1 по 5"_s}, false},
                      ValidityCase{"RecipientOfSpacesCounts", {u" "_s, u"Отпуск"_s, u"С 1 по 5"_s}, true},
                      ValidityCase{"UnknownRecipientCounts", {u"nobody"_s, u"Отпуск"_s, u"С 1 по 5"_s}, true},
                      ValidityCase{"EmptyTitle", {u"u2"_s, u""_s, u"С 1 по 5"_s}, false},
                      ValidityCase{
                          "TitleOfSpacesAndBreaks", {u"u2"_s, u" \n\t \r\n"_s, u"С 1 по 5"_s}, false},
                      ValidityCase{"TitleOfNoBreakSpace", {u"u2"_s, u"\u00a0\u2028"_s, u"С 1 по 5"_s}, false},
                      ValidityCase{"EmptyBody", {u"u2"_s, u"Отпуск"_s, u""_s}, false},
                      ValidityCase{"BodyOfBreaks", {u"u2"_s, u"Отпуск"_s, u"\n\n  \n"_s}, false},
                      ValidityCase{"OneCharacterEach", {u"u2"_s, u"a"_s, u"b"_s}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ComposeFormTest, SendsTheRecipientAsHeldAndTrimsTitleAndBodyAtTheEndsOnly) {
    // White space sits around all three values and inside the body: the id keeps its own, and the
    // blank line between the two body lines survives.
    const ComposeForm form{u" User-ID "_s, u"  Отпуск\n"_s, u"\n Строка 1\n\nСтрока 2 \n\t"_s};
    const QJsonObject data = form.actionData();
    // Guards against extra keys, which the lookups below would not notice.
    EXPECT_EQ(data.size(), 3);
    EXPECT_EQ(data.value(u"recipient_id"_s).toString(), u" User-ID "_s);
    EXPECT_EQ(data.value(u"title"_s).toString(), u"Отпуск"_s);
    EXPECT_EQ(data.value(u"body"_s).toString(), u"Строка 1\n\nСтрока 2"_s);
}

LivePerson friendOf(QString id, QString nickname, std::optional<QString> alias, QString shortID) {
    return LivePerson{.id = std::move(id),
                      .nickname = std::move(nickname),
                      .alias = std::move(alias),
                      .shortID = std::move(shortID),
                      .contactUUID = u"c"_s};
}

TEST(ComposeFormTest, PickerOffersNoRecipientThenTheFriendsInTheServicesOrder) {
    // Without a snapshot the list still has its prompt entry, whose empty id stands for no
    // recipient.
    EXPECT_EQ(recipientEntries(std::nullopt), (std::vector<RecipientEntry>{{u"Выберите друга"_s, u""_s}}));

    LiveSnapshot snapshot;
    // The order is sorted neither by id nor by name, so any sorting would show. The aliases cover
    // the three cases: none and empty both fall back to the nickname, a real one replaces it.
    snapshot.contacts = {friendOf(u"u3"_s, u"vera"_s, std::nullopt, u"Z9"_s),
                         friendOf(u"u2"_s, u"boris"_s, u"Боря"_s, u"K7"_s),
                         friendOf(u"u4"_s, u"gleb"_s, u""_s, u"G1"_s)};
    const auto entries = recipientEntries(snapshot);
    EXPECT_EQ(entries, (std::vector<RecipientEntry>{{u"Выберите друга"_s, u""_s},
                                                    {u"vera · #Z9"_s, u"u3"_s},
                                                    {u"Боря · #K7"_s, u"u2"_s},
                                                    {u"gleb · #G1"_s, u"u4"_s}}));
    EXPECT_EQ(recipientIndex(entries, u""_s), 0);
    // The prompt takes index 0, so u2, the second contact, is at 2. An id that isn't found gives
    // -1, not the prompt's 0.
    EXPECT_EQ(recipientIndex(entries, u"u2"_s), 2);
    // The id must match exactly: another case names nobody.
    EXPECT_EQ(recipientIndex(entries, u"U2"_s), -1);
    EXPECT_EQ(recipientIndex(entries, u"gone"_s), -1);
}

} // namespace
