/*
 * Checks two pieces of the development launcher: the Russian title and labelled lines that
 * describe an action, and the extraction of a token from an invitation link. Both are table tests
 * in which a row holds the input and the exact expected result. The wording rows pass an action
 * kind and JSON data through one ActionWording, whose name lookups are replaced by small fixed
 * ones. The link rows are filled in with the session's origin at run time before they are parsed.
 */
#include "dev/launcher/ActionWording.h"
#include "dev/launcher/DevelopmentMenu.h"

#include "live/LiveSession.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using namespace Qt::StringLiterals;

using devlauncher::ActionWording;
using Line = ActionWording::Line;

// Builds the wording with a directory of two people: one known by account id, the other only by
// contact UUID. Any other id yields nullopt, and the rows then expect the raw id to be shown.
ActionWording wording() {
    ActionWording::Names names;
    names.person = [](const QString& id) -> std::optional<QString> {
        if (id == QLatin1String("account-2")) {
            return QStringLiteral("Борис · #S2");
        }
        return std::nullopt;
    };
    names.personByContactUUID = [](const QString& uuid) -> std::optional<QString> {
        if (uuid == QLatin1String("6f1c0e2a-0000-4000-8000-000000000003")) {
            return QStringLiteral("Вера · #S3");
        }
        return std::nullopt;
    };
    return ActionWording(std::move(names));
}

// Malformed text gives an empty object instead of an error, so a typo in a row shows up as missing
// lines. QJsonObject also sorts its keys, so the order written in a row does not survive.
QJsonObject json(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

struct WordingCase {
    // Used as the test's name suffix, so it must be unique and free of spaces and punctuation.
    const char* name;
    const char* kind;
    const char* data;
    QString title;
    // Compared in order and in full: an extra, missing or moved line fails the row.
    QList<Line> lines;
};

class ActionWordingTest : public ::testing::TestWithParam<WordingCase> {};

TEST_P(ActionWordingTest, SaysWhatTheActionDoesInPlainWords) {
    const WordingCase& row = GetParam();
    const ActionWording words = wording();
    const QJsonObject data = json(row.data);
    // The title needs the data as well as the kind: "decide_request" reads as approval or
    // rejection depending on "approve".
    EXPECT_EQ(words.title(QString::fromLatin1(row.kind), data), row.title);
    // Known keys come first with their labels, then leftover keys under their own names. For
    // {"hours":2,"note":"x"} that gives "2 ч." under its label, then "note" with "x". A kind
    // without wording lists all its keys this way.
    EXPECT_EQ(words.lines(QString::fromLatin1(row.kind), data), row.lines);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Kinds, ActionWordingTest, ::testing::Values(
    WordingCase{"NewRequestNamesTheRecipient", "create_request",
                R"({"recipient_id":"account-2","title":"Отпуск","body":"С 1 по 14 мая"})",
                u"Создать заявку"_s,
                {{u"Получатель"_s, u"Борис · #S2"_s}, {u"Заголовок"_s, u"Отпуск"_s},
                 {u"Текст"_s, u"С 1 по 14 мая"_s}}},
    WordingCase{"ApprovalSaysApprove", "decide_request", R"({"id":"r-1","approve":true})",
                u"Подтвердить заявку"_s, {{u"Заявка"_s, u"r-1"_s}, {u"Решение"_s, u"подтвердить"_s}}},
    WordingCase{"RejectionSaysReject", "decide_request", R"({"id":"r-1","approve":false})",
                u"Отклонить заявку"_s, {{u"Заявка"_s, u"r-1"_s}, {u"Решение"_s, u"отклонить"_s}}},
    WordingCase{"CancellationHasTheRequestOnly", "cancel_request", R"({"id":"r-2"})",
                u"Отменить заявку"_s, {{u"Заявка"_s, u"r-2"_s}}},
    WordingCase{"FriendRequestNamesThePersonBehindTheUUID", "send_contact",
                R"({"contact_uuid":"6f1c0e2a-0000-4000-8000-000000000003"})",
                u"Отправить запрос в друзья"_s, {{u"Кому"_s, u"Вера · #S3"_s}}},
    WordingCase{"UnknownUUIDIsShownItself", "send_contact",
                R"({"contact_uuid":"00000000-0000-4000-8000-000000000000"})",
                u"Отправить запрос в друзья"_s,
                {{u"Кому"_s, u"00000000-0000-4000-8000-000000000000"_s}}},
    WordingCase{"DeclinedFriendRequest", "decide_contact", R"({"id":"fr-1","accept":false})",
                u"Отклонить запрос дружбы"_s, {{u"Запрос"_s, u"fr-1"_s}, {u"Решение"_s, u"отклонить"_s}}},
    WordingCase{"EmptyAliasSaysItRemovesTheAlias", "set_contact_alias",
                R"({"contact_id":"account-2","alias":""})", u"Изменить личный псевдоним"_s,
                {{u"Друг"_s, u"Борис · #S2"_s}, {u"Псевдоним"_s, u"(убрать псевдоним)"_s}}},
    WordingCase{"InvitationGivesItsHours", "create_invite", R"({"hours":24})",
                u"Создать приглашение"_s, {{u"Срок действия"_s, u"24 ч."_s}}},
    WordingCase{"ChatLockShowsItsSwitch", "set_chat_lock", R"({"enabled":true})",
                u"Изменить защиту чатов"_s, {{u"Защита включена"_s, u"да"_s}}},
    WordingCase{"KeyOutsideTheWordingIsStillListed", "create_invite", R"({"hours":2,"note":"x"})",
                u"Создать приглашение"_s, {{u"Срок действия"_s, u"2 ч."_s}, {u"note"_s, u"x"_s}}},
    WordingCase{"UnknownKindListsEveryKey", "grant_admin", R"({"account":"a-9","level":2.5,"sure":true})",
                u"Действие «grant_admin»"_s,
                {{u"account"_s, u"a-9"_s}, {u"level"_s, u"2.5"_s}, {u"sure"_s, u"да"_s}}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct InviteLinkCase {
    const char* name;
    // May contain placeholders; a row without them, such as the one with another host, is used as
    // it stands.
    QString link;
    // nullopt means the text must be refused, which is not the same as an empty token: a link that
    // ends at "/invite/" expects nullopt.
    std::optional<QString> token;
};

class InviteLinkTest : public ::testing::TestWithParam<InviteLinkCase> {};

// "{origin}" and "{host}" in a row stand for the build's service origin and its host.
TEST_P(InviteLinkTest, TakesTheTokenOnlyFromTheServicesInvitationLinks) {
    const QString origin = LiveSession::origin().toString(QUrl::FullyEncoded);
    QString link = GetParam().link;
    // The host has its own placeholder because some rows build the rest of the address themselves,
    // to vary the scheme or add a user name while keeping the right host.
    link.replace(u"{origin}"_s, origin).replace(u"{host}"_s, LiveSession::origin().host());
    // Outer whitespace is dropped, so "  {origin}/invite/tok\n" gives "tok", and a bare "Ab-9_z"
    // is taken as the token itself. A further path segment or a query refuses the whole link
    // instead of being cut off: "/invite/tok/more" and "/invite/tok?x=1" both give nullopt.
    EXPECT_EQ(devlauncher::DevelopmentMenu::inviteToken(link), GetParam().token);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Links, InviteLinkTest, ::testing::Values(
    InviteLinkCase{"ServiceLink", u"{origin}/invite/Ab-9_z"_s, u"Ab-9_z"_s},
    InviteLinkCase{"SurroundingSpaces", u"  {origin}/invite/tok\n"_s, u"tok"_s},
    InviteLinkCase{"BareToken", u"Ab-9_z"_s, u"Ab-9_z"_s},
    InviteLinkCase{"OtherHost", u"https://example.org/invite/tok"_s, std::nullopt},
    InviteLinkCase{"PlainHTTP", u"http://{host}/invite/tok"_s, std::nullopt},
    InviteLinkCase{"OtherPath", u"{origin}/people/tok"_s, std::nullopt},
    InviteLinkCase{"DeeperPath", u"{origin}/invite/tok/more"_s, std::nullopt},
    InviteLinkCase{"WithQuery", u"{origin}/invite/tok?x=1"_s, std::nullopt},
    InviteLinkCase{"WithUser", u"https://user@{host}/invite/tok"_s, std::nullopt},
    InviteLinkCase{"NoToken", u"{origin}/invite/"_s, std::nullopt},
    InviteLinkCase{"Empty", QString(), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
