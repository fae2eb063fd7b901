/*
 * Checks the rules of the conversation list's column: row subtitles, unread and pending markers,
 * avatar text, the search field, selection changes, the lock toggle's title and failure texts.
 * Nearly all of them are tables of cases fed to free functions of chat_list, which get their whole
 * input as arguments, so no widget or store is needed. Small builders at the top make requests and
 * snapshots with times on one fixed day, which keeps the order of requests independent of the real
 * clock.
 */
#include "chat/workspace/ChatConversationList.h"

#include <gtest/gtest.h>

namespace {

const QUuid kListPeer = QUuid::fromString(u"6f1c2b9e-0d4a-4c1e-9a57-3b2d8e0f7a11");
const QUuid kListOther = QUuid::fromString(u"0a0a0a0a-0000-4000-8000-000000000001");

// Hours on one fixed UTC day, so neither the local time zone nor a clock change can reorder two
// requests. The hour must lie between 0 and 23, since QTime is invalid outside that range.
QDateTime listAt(int hour) {
    return QDateTime(QDate(2026, 12, 1), QTime(hour, 0), Qt::UTC);
}

// Times are given as hours for listAt. Without a decision hour, decidedAt keeps the value a fresh
// LiveRequest has. The person defaults to kListPeer, written without braces, so a case has to name
// a person only when the request belongs to someone else or the spelling of the ID matters.
LiveRequest listRequest(const QString& title, ApprovalStatus status, ApprovalDirection direction, int created,
                        std::optional<int> decided = {},
                        const QString& person = kListPeer.toString(QUuid::WithoutBraces)) {
    LiveRequest r;
    r.id = QUuid::createUuid();
    r.title = title;
    r.status = status;
    r.direction = direction;
    r.createdAt = listAt(created);
    if (decided) {
        r.decidedAt = listAt(*decided);
    }
    r.person.id = person;
    return r;
}

LiveSnapshot listSnapshot(std::vector<LiveRequest> requests) {
    LiveSnapshot s;
    s.requests = std::move(requests);
    return s;
}

// Its third field, "#a1b2c3", is the text the subtitle falls back to when there is no request with
// this peer.
const ChatPeer kListPeerRow{kListPeer, QStringLiteral("Анна"), QStringLiteral("#a1b2c3"), 4};

// An absent snapshot and a snapshot without a matching request are separate inputs, although both
// are expected to give the peer's own subtitle and no dot.
struct SubtitleCase {
    const char* name;
    std::optional<LiveSnapshot> snapshot;
    const char* subtitle;
    bool dot;
};

class ChatConversationSubtitleTest : public testing::TestWithParam<SubtitleCase> {};

// Subtitle and dot are checked separately because they need not come from the same request: an
// older request that is still pending can earn the dot while the subtitle describes a later,
// decided one.
TEST_P(ChatConversationSubtitleTest, DescribesTheLatestRequestAndDotsAPendingIncomingOne) {
    const auto& row = GetParam();
    EXPECT_EQ(chat_list::conversationSubtitle(kListPeerRow, row.snapshot), QString::fromUtf8(row.subtitle));
    EXPECT_EQ(chat_list::hasPendingIncomingRequest(row.snapshot, kListPeer), row.dot);
}

// A request's time is its decision if it has one, otherwise its creation. In FirstOfEqualTimesWins
// the first request was created at 8 and decided at 10, the second was created at 10 and never
// decided. Both count as 10, so the one stored first is described. Person IDs are matched
// regardless of letter case, and only an incoming pending request from this very peer gives a dot.
INSTANTIATE_TEST_SUITE_P(
    Requests, ChatConversationSubtitleTest,
    testing::Values(
        SubtitleCase{"NoSnapshotKeepsThePeersSubtitle", std::nullopt, "#a1b2c3", false},
        SubtitleCase{"NoRequestWithThePeer",
                     listSnapshot({listRequest("Чужая", ApprovalStatus::Pending, ApprovalDirection::Incoming,
                                               9, {}, kListOther.toString(QUuid::WithoutBraces))}),
                     "#a1b2c3", false},
        SubtitleCase{
            "OwnPendingRequestHasNoDot",
            listSnapshot({listRequest("Отпуск", ApprovalStatus::Pending, ApprovalDirection::Outgoing, 9)}),
            "Ваша заявка: Отпуск · Ожидает решения", false},
        SubtitleCase{"UpperCasePersonIdBelongs",
                     listSnapshot({listRequest("Ключи", ApprovalStatus::Pending, ApprovalDirection::Incoming,
                                               9, {}, kListPeer.toString(QUuid::WithoutBraces).toUpper())}),
                     "Заявка: Ключи · Ожидает решения", true},
        // A decided at 12:00 is later than B created at 11:00, yet B still earns the dot.
        SubtitleCase{
            "DecisionTimeCountsOverCreation",
            listSnapshot({listRequest("A", ApprovalStatus::Approved, ApprovalDirection::Incoming, 10, 12),
                          listRequest("B", ApprovalStatus::Pending, ApprovalDirection::Incoming, 11)}),
            "Заявка: A · Подтверждено", true},
        SubtitleCase{
            "FirstOfEqualTimesWins",
            listSnapshot({listRequest("Первая", ApprovalStatus::Rejected, ApprovalDirection::Outgoing, 8, 10),
                          listRequest("Вторая", ApprovalStatus::Cancelled, ApprovalDirection::Outgoing, 10)}),
            "Ваша заявка: Первая · Отклонено", false},
        // Peer text goes through verbatim: control and direction marks are the renderer's to show.
        SubtitleCase{"TitleKeptVerbatim",
                     listSnapshot({listRequest(QStringLiteral("\u202Eabc\n"), ApprovalStatus::Cancelled,
                                               ApprovalDirection::Incoming, 9)}),
                     "Заявка: \u202Eabc\n · Отменено", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The label is spoken text and is expected separately from the visible one, because the two differ
// for the dot, which has no text, and for counts above 99.
struct MarkerCase {
    const char* name;
    qint64 unread;
    bool pending;
    chat_list::Marker::Kind kind;
    const char* text;
    const char* label;
};

class ChatConversationMarkerTest : public testing::TestWithParam<MarkerCase> {};

// Kind, text and label are compared one by one, so a failure names the part that is wrong.
TEST_P(ChatConversationMarkerTest, UnreadBadgeWinsOverThePendingDot) {
    const auto& row = GetParam();
    const chat_list::Marker marker = chat_list::marker(row.unread, row.pending);
    EXPECT_EQ(marker.kind, row.kind);
    EXPECT_EQ(marker.text, QString::fromUtf8(row.text));
    EXPECT_EQ(marker.accessibilityLabel, QString::fromUtf8(row.label));
}

using Kind = chat_list::Marker::Kind;
// The visible text is capped from 100 on, but the label keeps the exact number. The huge count is
// 2^53 + 1, which a double cannot hold: a conversion through floating point would change its last
// digit in the label. A negative count is treated like zero.
INSTANTIATE_TEST_SUITE_P(Counts, ChatConversationMarkerTest,
                         testing::Values(MarkerCase{"Nothing", 0, false, Kind::None, "", ""},
                                         MarkerCase{"NegativeCountIsNothing", -3, false, Kind::None, "", ""},
                                         MarkerCase{"DotWithoutUnread", 0, true, Kind::PendingRequestDot, "",
                                                    "Есть заявка, ожидающая решения"},
                                         MarkerCase{"BadgeHidesDot", 3, true, Kind::UnreadBadge, "3",
                                                    "Непрочитанных сообщений: 3"},
                                         MarkerCase{"NinetyNine", 99, false, Kind::UnreadBadge, "99",
                                                    "Непрочитанных сообщений: 99"},
                                         MarkerCase{"HundredCapsTextNotLabel", 100, false, Kind::UnreadBadge,
                                                    "99+", "Непрочитанных сообщений: 100"},
                                         MarkerCase{"HugeCount", 9007199254740993LL, false, Kind::UnreadBadge,
                                                    "99+", "Непрочитанных сообщений: 9007199254740993"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct AvatarCase {
    const char* name;
    QString title;
    QString avatar;
};

class ChatConversationAvatarTest : public testing::TestWithParam<AvatarCase> {};

// A user-perceived character may span several UTF-16 units, so taking the first QChar would not
// do. "e" with a combining accent is two units; the family emoji is three surrogate pairs plus two
// joiners, eight units in all, and must come out whole.
TEST_P(ChatConversationAvatarTest, ShowsTheFirstUserPerceivedCharacter) {
    EXPECT_EQ(chat_list::avatarText(GetParam().title), GetParam().avatar);
}

INSTANTIATE_TEST_SUITE_P(
    Titles, ChatConversationAvatarTest,
    testing::Values(AvatarCase{"Empty", QString(), QString()},
                    AvatarCase{"Cyrillic", QStringLiteral("Анна"), QStringLiteral("А")},
                    AvatarCase{"CombiningMark", QStringLiteral("e\u0301mile"), QStringLiteral("e\u0301")},
                    AvatarCase{"FamilyEmoji",
                               QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467 дом"),
                               QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467")}),
    [](const auto& info) { return std::string(info.param.name); });

// The two functions treat blanks differently. The list stays as long as the trimmed query is
// empty, while the clear button looks at the raw text, so that blanks the user has typed can still
// be removed.
TEST(ChatConversationListTest, BlankQueryKeepsTheListButOffersClearing) {
    EXPECT_TRUE(chat_list::showsConversationList(QString()));
    EXPECT_FALSE(chat_list::showsClearButton(QString()));
    EXPECT_TRUE(chat_list::showsConversationList(QStringLiteral(" \n\t")));
    EXPECT_TRUE(chat_list::showsClearButton(QStringLiteral(" \n\t")));
    EXPECT_FALSE(chat_list::showsConversationList(QStringLiteral(" a ")));
}

// The list's own selection, the store's selection, and the conversation expected to open; an empty
// last field means that nothing opens.
struct SelectionCase {
    const char* name;
    std::optional<QUuid> list;
    std::optional<QUuid> store;
    std::optional<QUuid> opened;
};

class ChatConversationSelectionTest : public testing::TestWithParam<SelectionCase> {};

// Nothing opens when the list loses its selection, so the store keeps its conversation. Nothing
// opens either when both already agree, which spares a needless second selection of the same row.
TEST_P(ChatConversationSelectionTest, OnlyAChosenOtherRowOpens) {
    EXPECT_EQ(chat_list::conversationToOpen(GetParam().list, GetParam().store), GetParam().opened);
}

INSTANTIATE_TEST_SUITE_P(Changes, ChatConversationSelectionTest,
                         testing::Values(SelectionCase{"DeselectionKeepsTheStoreSelection", std::nullopt,
                                                       kListPeer, std::nullopt},
                                         SelectionCase{"FirstChoice", kListPeer, std::nullopt, kListPeer},
                                         SelectionCase{"MoveToAnother", kListOther, kListPeer, kListOther},
                                         SelectionCase{"SameRow", kListPeer, kListPeer, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// The title names what a click will do and not the present state: while asking is on, it offers to
// stop asking.
TEST(ChatConversationListTest, LockToggleNamesTheOppositeOfTheSetting) {
    EXPECT_EQ(chat_list::lockToggleTitle(true), QStringLiteral("Не спрашивать при открытии"));
    EXPECT_EQ(chat_list::lockToggleTitle(false), QStringLiteral("Спрашивать при открытии"));
}

// Each source of failure can be absent, present but empty, or hold text. The first two must behave
// alike.
struct ListErrorCase {
    const char* name;
    bool open;
    std::optional<QString> store;
    std::optional<QString> gate;
    std::optional<QString> shown;
};

class ChatConversationListErrorTest : public testing::TestWithParam<ListErrorCase> {};

// Without an open conversation there is no composer to show a failure; the list column does.
TEST_P(ChatConversationListErrorTest, ShowsAFailureOnlyWhileNoConversationIsOpen) {
    const auto& row = GetParam();
    EXPECT_EQ(chat_list::listError(row.open, row.store, row.gate), row.shown);
}

// The two texts differ so that the result shows which source was taken.
const QString kStoreFailure = QStringLiteral("Сервер временно недоступен.");
const QString kGateFailure = QStringLiteral("Настройка не изменена: отказ");

// The store's failure comes before the gate's. With an empty store text the search goes on to the
// gate, so an empty string must not hide a real failure. An open conversation suppresses both.
INSTANTIATE_TEST_SUITE_P(
    Failures, ChatConversationListErrorTest,
    testing::Values(
        ListErrorCase{"NoneAtAll", false, std::nullopt, std::nullopt, std::nullopt},
        ListErrorCase{"StoreFailureWithNothingOpen", false, kStoreFailure, std::nullopt, kStoreFailure},
        ListErrorCase{"LockChangeFailure", false, std::nullopt, kGateFailure, kGateFailure},
        ListErrorCase{"StoreFirst", false, kStoreFailure, kGateFailure, kStoreFailure},
        ListErrorCase{"EmptyTextIsNoFailure", false, QString(), kGateFailure, kGateFailure},
        ListErrorCase{"ComposerShowsItWhenOpen", true, kStoreFailure, kGateFailure, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A selected ID alone is not enough: the peer is looked up in the current list, and a selection
// that is no longer there gives an empty result, just like no selection.
TEST(ChatConversationListTest, OpenPeerNeedsTheSelectionInTheList) {
    const ChatPeerList peers{kListPeerRow};
    EXPECT_EQ(chat_list::openPeer(peers, kListPeer), kListPeerRow);
    EXPECT_FALSE(chat_list::openPeer(peers, kListOther)) << "selection left the list";
    EXPECT_FALSE(chat_list::openPeer(peers, std::nullopt));
}

} // namespace
