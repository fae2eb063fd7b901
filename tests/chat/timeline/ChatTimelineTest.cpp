/*
 * Merges a conversation's messages and requests into one timeline and checks its order, its day
 * breaks and the selection that feeds it. The selection functions pick messages and requests by
 * the open peer, items sorts both kinds together by time and then by id, and startsNewDay reads
 * that sorted list, so it has to run after items. The list snapshot is checked for changing when
 * the peer or that peer's messages change. Separate tests cover how reported row frames are
 * combined. The helpers below build the sample messages and requests for the timeline tests.
 */
#include "chat/timeline/ChatDatePresentation.h"
#include "chat/timeline/ChatLayoutReports.h"
#include "chat/timeline/ChatTimeline.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Contains hex letters on purpose of the case test below: an id of digits alone would look the
// same in upper and lower case.
const QUuid kFriend = QUuid::fromString(u"6f1c2b9e-0d4a-4c1e-9a57-3b2d8e0f7a11");
const QUuid kOtherFriend = QUuid::fromString(u"0a0a0a0a-0000-4000-8000-000000000001");

// The send time stays raw text, so a row can pass something unreadable such as "hello" and leave
// the parsing to the timeline.
ChatDisplayedMessage timelineMessage(const char* uuid, const char* sentAt, const char* text = "") {
    ChatDisplayedMessage m;
    m.id = QUuid::fromString(QLatin1StringView(uuid));
    m.sentAt = QString::fromUtf8(sentAt);
    m.text = QString::fromUtf8(text);
    return m;
}

// Unlike a message, a request holds a parsed date. The text is parsed here and unwrapped at once,
// so createdAt has to be readable.
LiveRequest timelineRequest(const char* uuid, const char* createdAt, const QString& personID = {}) {
    LiveRequest r;
    r.id = QUuid::fromString(QLatin1StringView(uuid));
    r.createdAt = ChatDatePresentation::date(QString::fromUtf8(createdAt)).value();
    // Without a person the request belongs to kFriend. The id is written without braces because
    // the selection compares it as text and a braced id does not match.
    r.person.id = personID.isEmpty() ? kFriend.toString(QUuid::WithoutBraces) : personID;
    return r;
}

// Item ids carry a "message:" or "request:" prefix, so comparing this list checks kind, identity
// and order in one step.
QStringList idsOf(const std::vector<ChatTimelineItem>& items) {
    QStringList out;
    for (const auto& item : items) {
        out << item.id();
    }
    return out;
}

struct OrderCase {
    const char* name;
    std::vector<ChatDisplayedMessage> messages; // in the store's order
    std::vector<LiveRequest> requests;          // in the snapshot's order
    QStringList expected;
};

class ChatTimelineOrderTest : public testing::TestWithParam<OrderCase> {};

// Feeds both sources in their own order and expects one merged list. The messages are copied into
// a QList, the type that items is given throughout these tests.
TEST_P(ChatTimelineOrderTest, StandsInTimeThenIdOrder) {
    const auto& row = GetParam();
    const QList<ChatDisplayedMessage> messages(row.messages.begin(), row.messages.end());
    EXPECT_EQ(idsOf(ChatTimeline::items(messages, row.requests)), row.expected);
}

// Most rows hand over the items in the wrong order, so returning the input unchanged would fail.
// The upper-case BBBBBBBB row shows that ids are compared and returned in lower case; as raw text
// "B" would sort before "a". Fractions of a second count, so 14:07:09.5 follows 14:07:09, while
// "09.000Z" and "09Z" are the same instant and fall back to the id.
INSTANTIATE_TEST_SUITE_P(
    Timelines, ChatTimelineOrderTest,
    testing::Values(
        OrderCase{"Empty", {}, {}, {}},
        OrderCase{
            "MessagesOnlyOldestFirst",
            {timelineMessage("00000000-0000-4000-8000-000000000002", "2025-03-05T14:00:00Z"),
             timelineMessage("00000000-0000-4000-8000-000000000001", "2025-03-05T13:00:00.999Z")},
            {},
            {"message:00000000-0000-4000-8000-000000000001", "message:00000000-0000-4000-8000-000000000002"}},
        OrderCase{
            "RequestsOnlyOldestFirst",
            {},
            {timelineRequest("00000000-0000-4000-8000-00000000000b", "2025-03-06T00:00:00Z"),
             timelineRequest("00000000-0000-4000-8000-00000000000a", "2025-03-05T00:00:00Z")},
            {"request:00000000-0000-4000-8000-00000000000a", "request:00000000-0000-4000-8000-00000000000b"}},
        // "message:" sorts before "request:" even when the request's UUID is the smaller one.
        OrderCase{
            "MessageBeforeRequestAtSameInstant",
            {timelineMessage("ffffffff-0000-4000-8000-000000000000", "2025-03-05T14:07:09.000Z")},
            {timelineRequest("00000000-0000-4000-8000-000000000000", "2025-03-05T14:07:09Z")},
            {"message:ffffffff-0000-4000-8000-000000000000", "request:00000000-0000-4000-8000-000000000000"}},
        OrderCase{
            "SameInstantMessagesByIdWhateverStoreOrder",
            {timelineMessage("BBBBBBBB-0000-4000-8000-000000000000", "2025-03-05T14:07:09Z"),
             timelineMessage("aaaaaaaa-0000-4000-8000-000000000000", "2025-03-05T14:07:09Z")},
            {},
            {"message:aaaaaaaa-0000-4000-8000-000000000000", "message:bbbbbbbb-0000-4000-8000-000000000000"}},
        OrderCase{
            "UnreadableTimesFirstInIdOrder",
            {timelineMessage("00000000-0000-4000-8000-000000000001", "0001-01-01T00:00:00Z"),
             timelineMessage("00000000-0000-4000-8000-000000000003", "hello"),
             timelineMessage("00000000-0000-4000-8000-000000000002", "")},
            {timelineRequest("00000000-0000-4000-8000-000000000000", "2025-01-01T00:00:00Z")},
            // The year-one message shares the distant past and so sorts by id among them.
            {"message:00000000-0000-4000-8000-000000000001", "message:00000000-0000-4000-8000-000000000002",
             "message:00000000-0000-4000-8000-000000000003", "request:00000000-0000-4000-8000-000000000000"}},
        OrderCase{
            "HalfSecondSortsAfterWholeSecond",
            {timelineMessage("00000000-0000-4000-8000-000000000001", "2025-03-05T14:07:09.5Z"),
             timelineMessage("00000000-0000-4000-8000-000000000002", "2025-03-05T14:07:09Z")},
            {},
            {"message:00000000-0000-4000-8000-000000000002", "message:00000000-0000-4000-8000-000000000001"}},
        // The store puts messages still on their way last; the timeline goes by send time.
        OrderCase{
            "InterleavesByTimeNotSource",
            {timelineMessage("00000000-0000-4000-8000-000000000001", "2025-03-05T10:00:00Z"),
             timelineMessage("00000000-0000-4000-8000-000000000002", "2025-03-05T12:00:00Z")},
            {timelineRequest("00000000-0000-4000-8000-000000000003", "2025-03-05T11:00:00Z"),
             timelineRequest("00000000-0000-4000-8000-000000000004", "2025-03-05T09:00:00Z")},
            {"request:00000000-0000-4000-8000-000000000004", "message:00000000-0000-4000-8000-000000000001",
             "request:00000000-0000-4000-8000-000000000003", "message:00000000-0000-4000-8000-000000000002"}},
        OrderCase{"FarFutureLast",
                  {timelineMessage("00000000-0000-4000-8000-000000000001", "9999-12-31T23:59:59.999Z"),
                   timelineMessage("00000000-0000-4000-8000-000000000002", "2025-03-05T10:00:00Z")},
                  {},
                  {"message:00000000-0000-4000-8000-000000000002",
                   "message:00000000-0000-4000-8000-000000000001"}}),
    [](const auto& info) { return std::string(info.param.name); });

// All three share time and id, so the sort key cannot tell them apart and only their input order
// can decide. An unstable sort could shuffle them; the texts make such a change visible.
TEST(ChatTimelineTest, DuplicateItemsKeepTheirInputOrder) {
    const QList<ChatDisplayedMessage> messages = {
        timelineMessage("00000000-0000-4000-8000-000000000001", "2025-03-05T10:00:00Z", "first"),
        timelineMessage("00000000-0000-4000-8000-000000000001", "2025-03-05T10:00:00Z", "second"),
        timelineMessage("00000000-0000-4000-8000-000000000001", "2025-03-05T10:00:00Z", "third"),
    };
    const auto items = ChatTimeline::items(messages, {});
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].message()->text, QStringLiteral("first"));
    EXPECT_EQ(items[1].message()->text, QStringLiteral("second"));
    EXPECT_EQ(items[2].message()->text, QStringLiteral("third"));
}

// An item wraps either a message or a request, and the accessor for the other kind returns null.
// Callers can test the pointer or ask for the kind.
TEST(ChatTimelineTest, ItemsCarryTheirSourceAndDate) {
    const auto message = timelineMessage("00000000-0000-4000-8000-000000000001", "hello");
    const ChatTimelineItem fromMessage(message);
    EXPECT_EQ(fromMessage.kind(), ChatTimelineItem::Kind::message);
    EXPECT_EQ(fromMessage.request(), nullptr);
    // The send time "hello" cannot be read, and the item then takes the distant past as its date.
    // This is why unreadable messages sort to the front instead of being dropped.
    EXPECT_EQ(fromMessage.date(), ChatDatePresentation::distantPast());

    const auto request = timelineRequest("00000000-0000-4000-8000-000000000001", "2025-03-05T10:00:00Z");
    const ChatTimelineItem fromRequest(request);
    EXPECT_EQ(fromRequest.kind(), ChatTimelineItem::Kind::request);
    EXPECT_EQ(fromRequest.message(), nullptr);
    EXPECT_EQ(fromRequest.date(), request.createdAt);
    // Both were built from the same UUID, so only the prefix keeps a message and a request from
    // sharing an id.
    EXPECT_NE(fromRequest.id(), fromMessage.id());
}

// No peer means that no conversation is open, and snapshotLoaded false leaves the snapshot itself
// absent rather than empty.
struct RequestPickCase {
    const char* name;
    std::optional<QUuid> peer;
    bool snapshotLoaded;
    QString personID;
    bool included;
};

class ChatTimelineRequestPickTest : public testing::TestWithParam<RequestPickCase> {};

TEST_P(ChatTimelineRequestPickTest, TakesOnlyTheOpenFriendsRequests) {
    const auto& row = GetParam();
    std::optional<LiveSnapshot> snapshot;
    if (row.snapshotLoaded) {
        snapshot.emplace();
        auto approved =
            timelineRequest("00000000-0000-4000-8000-000000000001", "2025-03-05T10:00:00Z", row.personID);
        // A settled, outgoing request is used so that the row would fail if the selection kept
        // only pending or only incoming ones. Both stay visible in the timeline.
        approved.status = ApprovalStatus::Approved;
        approved.direction = ApprovalDirection::Outgoing;
        snapshot->requests.push_back(approved);
    }
    EXPECT_EQ(ChatTimeline::selectedRequests(snapshot, row.peer).size(), row.included ? 1u : 0u);
}

// The match ignores letter case but not braces: the upper-case form of the friend's id is taken,
// while the same UUID inside braces is not. With no open conversation or no snapshot the result is
// empty rather than an error.
INSTANTIATE_TEST_SUITE_P(
    People, ChatTimelineRequestPickTest,
    testing::Values(RequestPickCase{"SameLowercaseId", kFriend, true,
                                    QStringLiteral("6f1c2b9e-0d4a-4c1e-9a57-3b2d8e0f7a11"), true},
                    RequestPickCase{"UppercaseIdMatches", kFriend, true,
                                    QStringLiteral("6F1C2B9E-0D4A-4C1E-9A57-3B2D8E0F7A11"), true},
                    RequestPickCase{"BracedIdIsAnotherText", kFriend, true,
                                    QStringLiteral("{6f1c2b9e-0d4a-4c1e-9a57-3b2d8e0f7a11}"), false},
                    RequestPickCase{"OtherFriend", kOtherFriend, true,
                                    QStringLiteral("6f1c2b9e-0d4a-4c1e-9a57-3b2d8e0f7a11"), false},
                    RequestPickCase{"NoConversationOpen", std::nullopt, true,
                                    QStringLiteral("6f1c2b9e-0d4a-4c1e-9a57-3b2d8e0f7a11"), false},
                    RequestPickCase{"NoSnapshotLoaded", kFriend, false,
                                    QStringLiteral("6f1c2b9e-0d4a-4c1e-9a57-3b2d8e0f7a11"), false}),
    [](const auto& info) { return std::string(info.param.name); });

// The picked requests keep the order 2, 1 from the snapshot although request 1 is a day older.
// Selection only filters; sorting by time is left to items. The other friend's request in between
// checks that a gap does not disturb the order.
TEST(ChatTimelineTest, SelectedRequestsKeepSnapshotOrder) {
    LiveSnapshot snapshot;
    snapshot.requests = {timelineRequest("00000000-0000-4000-8000-000000000002", "2025-03-05T10:00:00Z"),
                         timelineRequest("00000000-0000-4000-8000-000000000009", "2025-03-05T10:00:00Z",
                                         kOtherFriend.toString(QUuid::WithoutBraces)),
                         timelineRequest("00000000-0000-4000-8000-000000000001", "2025-03-04T10:00:00Z")};
    const auto picked = ChatTimeline::selectedRequests(snapshot, kFriend);
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked[0].id, snapshot.requests[0].id);
    EXPECT_EQ(picked[1].id, snapshot.requests[2].id);
}

// A missing peer and a peer without an entry both give an empty list. The last check shows that
// the stored message is really there, so the empty results come from the selection.
TEST(ChatTimelineTest, NoOpenConversationHasNoMessagesEvenWhenTheStoreHoldsSome) {
    ChatMessagesByPeer byPeer;
    byPeer[kFriend] = {timelineMessage("00000000-0000-4000-8000-000000000001", "2025-03-05T10:00:00Z")};
    EXPECT_TRUE(ChatTimeline::selectedMessages(byPeer, std::nullopt).isEmpty());
    EXPECT_TRUE(ChatTimeline::selectedMessages(byPeer, kOtherFriend).isEmpty());
    EXPECT_EQ(ChatTimeline::selectedMessages(byPeer, kFriend).size(), 1);
}

// The index points into the sorted items, not into the input. The offset is in seconds east of
// UTC, so 3600 is one hour east.
struct DayStartCase {
    const char* name;
    std::vector<const char*> times; // messages, already in time order
    int zoneOffsetSeconds;
    qsizetype index;
    bool startsDay;
};

class ChatTimelineDayStartTest : public testing::TestWithParam<DayStartCase> {};

TEST_P(ChatTimelineDayStartTest, MarksWhereTheLocalDayChanges) {
    const auto& row = GetParam();
    QList<ChatDisplayedMessage> messages;
    int n = 0;
    for (const char* t : row.times) {
        auto m = timelineMessage("00000000-0000-4000-8000-000000000000", t);
        // Gives each message its own id by padding the counter to twelve digits, so the first ends
        // in 000000000001. Rising ids keep the row's order when times tie, as with two unreadable
        // times that share the distant past.
        m.id = QUuid::fromString(
            QStringLiteral("00000000-0000-4000-8000-%1").arg(++n, 12, 10, QLatin1Char('0')));
        messages << m;
    }
    const auto items = ChatTimeline::items(messages, {});
    // The zone is passed in, so the result does not depend on the zone of the machine running the
    // tests.
    EXPECT_EQ(ChatTimeline::startsNewDay(items, row.index, QTimeZone(row.zoneOffsetSeconds)), row.startsDay);
}

// The first item starts a day whatever its date, and an index outside the list gives false. In the
// row that is new only locally, 22:30 and 23:30 UTC become 23:30 on the 5th and 00:30 on the 6th.
// Going from an unreadable time to a real one counts as a new day, but two unreadable times share
// one.
INSTANTIATE_TEST_SUITE_P(
    Days, ChatTimelineDayStartTest,
    testing::Values(
        DayStartCase{"FirstItemAlways", {"2025-03-05T10:00:00Z"}, 0, 0, true},
        DayStartCase{"NegativeIndex", {"2025-03-05T10:00:00Z"}, 0, -1, false},
        DayStartCase{"IndexPastEnd", {"2025-03-05T10:00:00Z"}, 0, 1, false},
        DayStartCase{"SameDay", {"2025-03-05T00:00:00Z", "2025-03-05T23:59:59Z"}, 0, 1, false},
        DayStartCase{"NextDayInUtc", {"2025-03-05T23:59:59Z", "2025-03-06T00:00:00Z"}, 0, 1, true},
        // Both are the 6th one hour east, though UTC sees two days.
        DayStartCase{
            "SameDayInLocalZoneOnly", {"2025-03-05T23:30:00Z", "2025-03-06T08:00:00Z"}, 3600, 1, false},
        DayStartCase{
            "NewDayInLocalZoneOnly", {"2025-03-05T22:30:00Z", "2025-03-05T23:30:00Z"}, 3600, 1, true},
        DayStartCase{"UnreadableThenReal", {"hello", "2025-03-05T10:00:00Z"}, 0, 1, true},
        DayStartCase{"TwoUnreadableShareADay", {"hello", "world"}, 0, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Sorted, the message is at index 0 and the requests are at 1 and 2. Index 1 is the same day
// across two kinds of item, and index 2 jumps from the 5th to the 7th, so days without items do
// not matter.
TEST(ChatTimelineTest, DayChangesBetweenMessageAndRequestToo) {
    const QList<ChatDisplayedMessage> messages = {
        timelineMessage("00000000-0000-4000-8000-000000000001", "2025-03-05T10:00:00Z")};
    const std::vector<LiveRequest> requests = {
        timelineRequest("00000000-0000-4000-8000-000000000002", "2025-03-05T11:00:00Z"),
        timelineRequest("00000000-0000-4000-8000-000000000003", "2025-03-07T11:00:00Z")};
    const auto items = ChatTimeline::items(messages, requests);
    EXPECT_FALSE(ChatTimeline::startsNewDay(items, 1, QTimeZone(0)));
    EXPECT_TRUE(ChatTimeline::startsNewDay(items, 2, QTimeZone(0)));
}

// Walks one store through several states and compares the snapshots taken along the way. Equal
// snapshots mean that nothing relevant to the open conversation's message list has changed.
TEST(ChatTimelineTest, ListSnapshotChangesWithMessagesAndPeerButNotRequests) {
    ChatMessagesByPeer byPeer;
    const auto none = ChatMessageListSnapshot::of(byPeer, std::nullopt);
    // With no peer open the snapshot equals a default-built one, so that value can stand for the
    // closed state.
    EXPECT_EQ(none, ChatMessageListSnapshot{});
    byPeer[kOtherFriend] = {timelineMessage("00000000-0000-4000-8000-000000000009", "2025-03-05T10:00:00Z")};
    // The store has gained a message, but no conversation is open, so the snapshot must stay the
    // same.
    EXPECT_EQ(ChatMessageListSnapshot::of(byPeer, std::nullopt), none);

    const auto opened = ChatMessageListSnapshot::of(byPeer, kFriend);
    EXPECT_NE(opened, none); // zero messages, but a conversation is open
    EXPECT_EQ(opened.count, 0);
    EXPECT_NE(ChatMessageListSnapshot::of(byPeer, kOtherFriend), opened);

    byPeer[kFriend] = {timelineMessage("00000000-0000-4000-8000-000000000001", "2025-03-05T10:00:00Z")};
    const auto arrived = ChatMessageListSnapshot::of(byPeer, kFriend);
    // Same peer as before, but the count went from 0 to 1, so the arrival of the first message is
    // noticed.
    EXPECT_NE(arrived, opened);
    EXPECT_EQ(arrived.count, 1);
    // Requests are not part of the message lists, so nothing they do reaches the snapshot.
    EXPECT_EQ(ChatMessageListSnapshot::of(byPeer, kFriend), arrived);
}

// Reports are merged into one map, one after another. A later frame replaces the earlier one for
// the same message, so a moves from y 0 to y 50, while b is simply added.
TEST(ChatLayoutReportsTest, LaterRowsFrameWinsForTheSameMessage) {
    const QUuid a = QUuid::fromString(u"00000000-0000-4000-8000-00000000000a");
    const QUuid b = QUuid::fromString(u"00000000-0000-4000-8000-00000000000b");
    ChatLayoutReports::MessageFrames frames;
    ChatLayoutReports::combineMessageFrames(frames, {{a, QRectF(0, 0, 10, 10)}});
    ChatLayoutReports::combineMessageFrames(frames, {{a, QRectF(0, 50, 10, 10)}, {b, QRectF(0, 90, 5, 5)}});
    // An empty report must leave the map as it is; treating it as a reset would lose both frames.
    ChatLayoutReports::combineMessageFrames(frames, {});
    EXPECT_EQ(frames.size(), 2);
    EXPECT_EQ(frames.value(a), QRectF(0, 50, 10, 10));
    EXPECT_EQ(frames.value(b), QRectF(0, 90, 5, 5));
}

// Takes the single bottom frame through each combination: absent stays absent, a first frame is
// stored, a missing report keeps it, and a newer frame replaces it. Absence therefore means
// "nothing to say" and cannot be used to clear the stored frame.
TEST(ChatLayoutReportsTest, AbsentBottomReportLeavesThePresentOne) {
    std::optional<QRectF> bottom;
    ChatLayoutReports::combineBottomFrame(bottom, std::nullopt);
    EXPECT_FALSE(bottom);
    ChatLayoutReports::combineBottomFrame(bottom, QRectF(0, 100, 1, 1));
    ChatLayoutReports::combineBottomFrame(bottom, std::nullopt);
    EXPECT_EQ(bottom, QRectF(0, 100, 1, 1));
    ChatLayoutReports::combineBottomFrame(bottom, QRectF(0, 200, 1, 1));
    EXPECT_EQ(bottom, QRectF(0, 200, 1, 1));
}

} // namespace
