/*
 * Checks how notification events follow from the difference between an account snapshot and a
 * remembered baseline, and how that baseline is built, stored and read back. The event table
 * passes a row's snapshot and earlier baseline to notificationEvents and compares the resulting
 * list as a whole, so a missing, extra or reordered event fails the row. The remaining tests build
 * a baseline with fromSnapshot, pin its exact JSON bytes, and feed malformed JSON to decode, which
 * must give nullopt. Everything runs on plain values, with no session, clock or notification
 * server involved.
 */
#include "shell/NotificationBaseline.h"

#include "ShellTestSessions.h"

#include "QtTestPrinters.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// Found by argument lookup for the global type: expectations print the identifier and title.
static void PrintTo(const NotificationEvent& event, std::ostream* out) {
    *out << event.identifier.toStdString() << " \"" << event.title.toStdString() << "\"";
}

namespace {

// Written with lower-case hex digits, while event identifiers and the stored JSON are expected in
// upper case, so the expectations also cover that conversion.
const char* const kBaselineR1 = "1c9d6f0e-8b2a-4e3c-9f10-000000000001";
const char* const kBaselineR2 = "1c9d6f0e-8b2a-4e3c-9f10-000000000002";
const char* const kBaselineR3 = "1c9d6f0e-8b2a-4e3c-9f10-000000000003";

// QUuid::fromString gives a null UUID for malformed text instead of failing, so a mistyped
// constant would turn into the null key without any message.
QUuid uuid(const char* text) {
    return QUuid::fromString(QLatin1StringView(text));
}

const QString kBaselineAnswerBody = QString::fromUtf8("Откройте Velarin, чтобы посмотреть и ответить.");
const QString kBaselineDecisionBody = QString::fromUtf8("Откройте Velarin, чтобы посмотреть решение.");

// The identifier carries the id in upper case: 1c9d6f0e-… becomes request-1C9D6F0E-….
NotificationEvent newRequest(const char* id) {
    return {QString::fromUtf8("Новая заявка"), kBaselineAnswerBody, QStringLiteral("requests"),
            QStringLiteral("request-") + QString::fromLatin1(id).toUpper()};
}

// A contact id is plain text, not a UUID, so its case is kept: c-1 gives contact-c-1.
NotificationEvent newContact(const char* id) {
    return {QString::fromUtf8("Новый запрос в друзья"), kBaselineAnswerBody, QStringLiteral("people"),
            QStringLiteral("contact-") + QString::fromLatin1(id)};
}

// The status is part of the identifier, so approval and rejection of one request are different
// events: decision-1C9D6F0E-…-approved against decision-1C9D6F0E-…-rejected. The title is Cyrillic
// and must be read as UTF-8; the id and status are ASCII.
NotificationEvent decision(const char* id, const char* status, const char* title) {
    return {QString::fromUtf8(title), kBaselineDecisionBody, QStringLiteral("requests"),
            QStringLiteral("decision-") + QString::fromLatin1(id).toUpper() + u'-' +
                QString::fromLatin1(status)};
}

struct EventsCase {
    // Becomes the last part of the generated test name, so it must be unique in the table and made
    // of letters and digits.
    const char* name;
    // An empty value stands for a baseline that knows no entries, which is not the same as having
    // no baseline at all.
    NotificationBaseline previous;
    std::vector<SnapshotRequest> requests;
    std::vector<const char*> contactRequests;
    std::vector<NotificationEvent> expected;
};

void PrintTo(const EventsCase& row, std::ostream* out) {
    *out << row.name;
}

class NotificationEventsTest : public ::testing::TestWithParam<EventsCase> {};

TEST_P(NotificationEventsTest, AnnouncesOnlyWhatChangedSinceTheBaseline) {
    const EventsCase& c = GetParam();
    EXPECT_EQ(notificationEvents(snapshotOf(c.requests, c.contactRequests), c.previous), c.expected);
}

// Fills the status map alone and leaves incomingRequestIDs empty, which suits rows about the
// user's own requests. The status is the caller's choice; one row passes Rejected to show that a
// change from anything but Pending is no news.
NotificationBaseline pendingStatuses(std::initializer_list<const char*> ids, ApprovalStatus status) {
    NotificationBaseline baseline;
    for (const char* id : ids) {
        baseline.requestStatuses.insert(uuid(id), status);
    }
    return baseline;
}

// An incoming request is announced when it is pending and its id is not in incomingRequestIDs. A
// decision needs an outgoing request remembered as Pending that is now approved or rejected;
// cancelled gives nothing, and neither does a request with no remembered status. The last row
// fixes the order: R3 comes first in the snapshot, yet its decision comes last, after R2, R1, c-9
// and c-1, which keep snapshot order instead of being sorted.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotificationEventsTest,
    ::testing::Values(
        EventsCase{"NewIncomingPendingRequest",
                   {},
                   {{kBaselineR1, "pending", "incoming"}},
                   {},
                   {newRequest(kBaselineR1)}},
        EventsCase{
            "KnownIncomingPendingRequest",
            NotificationBaseline{{uuid(kBaselineR1)}, {}, {{uuid(kBaselineR1), ApprovalStatus::Pending}}},
            {{kBaselineR1, "pending", "incoming"}},
            {},
            {}},
        EventsCase{"IncomingAlreadyDecidedWhenFirstSeen",
                   {},
                   {{kBaselineR1, "approved", "incoming"}, {kBaselineR2, "cancelled", "incoming"}},
                   {},
                   {}},
        EventsCase{
            "OutgoingPendingPendingIsNotANewRequest", {}, {{kBaselineR1, "pending", "outgoing"}}, {}, {}},
        EventsCase{"OwnRequestApproved",
                   pendingStatuses({kBaselineR1}, ApprovalStatus::Pending),
                   {{kBaselineR1, "approved", "outgoing"}},
                   {},
                   {decision(kBaselineR1, "approved", "Заявка подтверждена")}},
        EventsCase{"OwnRequestRejected",
                   pendingStatuses({kBaselineR1}, ApprovalStatus::Pending),
                   {{kBaselineR1, "rejected", "outgoing"}},
                   {},
                   {decision(kBaselineR1, "rejected", "Заявка отклонена")}},
        EventsCase{"OwnRequestCancelled",
                   pendingStatuses({kBaselineR1}, ApprovalStatus::Pending),
                   {{kBaselineR1, "cancelled", "outgoing"}},
                   {},
                   {}},
        EventsCase{
            "OwnRequestCreatedAndDecidedBetweenPasses", {}, {{kBaselineR1, "approved", "outgoing"}}, {}, {}},
        EventsCase{"OwnRequestKnownInAnotherStatus",
                   pendingStatuses({kBaselineR1}, ApprovalStatus::Rejected),
                   {{kBaselineR1, "approved", "outgoing"}},
                   {},
                   {}},
        EventsCase{
            "IncomingRequestDecidedIsNoDecisionNotice",
            NotificationBaseline{{uuid(kBaselineR1)}, {}, {{uuid(kBaselineR1), ApprovalStatus::Pending}}},
            {{kBaselineR1, "approved", "incoming"}},
            {},
            {}},
        EventsCase{"NewFriendRequest", {}, {}, {"c-1"}, {newContact("c-1")}},
        EventsCase{
            "KnownFriendRequest", NotificationBaseline{{}, {QStringLiteral("c-1")}, {}}, {}, {"c-1"}, {}},
        // The last pass did not see it (it had gone), so its return is news again.
        EventsCase{"FriendRequestBackAfterAPassWithoutIt",
                   NotificationBaseline{{}, {QStringLiteral("c-2")}, {}},
                   {},
                   {"c-1", "c-2"},
                   {newContact("c-1")}},
        EventsCase{"RequestsFirstInSnapshotOrderThenFriendRequestsThenDecisions",
                   pendingStatuses({kBaselineR3}, ApprovalStatus::Pending),
                   {{kBaselineR3, "approved", "outgoing"},
                    {kBaselineR2, "pending", "incoming"},
                    {kBaselineR1, "pending", "incoming"}},
                   {"c-9", "c-1"},
                   {newRequest(kBaselineR2), newRequest(kBaselineR1), newContact("c-9"), newContact("c-1"),
                    decision(kBaselineR3, "approved", "Заявка подтверждена")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NotificationBaselineTest, RecordsIncomingPendingIdsFriendRequestsAndEveryStatus) {
    const NotificationBaseline baseline =
        NotificationBaseline::fromSnapshot(snapshotOf({{kBaselineR1, "pending", "incoming"},
                                                       {kBaselineR2, "approved", "incoming"},
                                                       {kBaselineR3, "pending", "outgoing"}},
                                                      {"c-1"}));
    // R2 is left out because it is already decided, R3 because it is outgoing.
    EXPECT_EQ(baseline.incomingRequestIDs, QSet<QUuid>{uuid(kBaselineR1)});
    EXPECT_EQ(baseline.contactRequestIDs, QSet<QString>{QStringLiteral("c-1")});
    // Statuses are kept regardless of direction. R3 remembered as Pending is what lets a later
    // approval count as a decision.
    const QHash<QUuid, ApprovalStatus> statuses{{uuid(kBaselineR1), ApprovalStatus::Pending},
                                                {uuid(kBaselineR2), ApprovalStatus::Approved},
                                                {uuid(kBaselineR3), ApprovalStatus::Pending}};
    EXPECT_EQ(baseline.requestStatuses, statuses);
}

TEST(NotificationBaselineTest, RepeatedRequestIdKeepsTheLastStatus) {
    // Both entries share one id and the map holds one status per id, so the later entry replaces
    // the earlier: pending, then approved, reads as Approved.
    const NotificationBaseline baseline = NotificationBaseline::fromSnapshot(
        snapshotOf({{kBaselineR1, "pending", "outgoing"}, {kBaselineR1, "approved", "outgoing"}}));
    EXPECT_EQ(baseline.requestStatuses.value(uuid(kBaselineR1)), ApprovalStatus::Approved);
}

TEST(NotificationBaselineTest, StoredFormUsesUpperCaseUuidsAndStatusWireValuesAndReadsBack) {
    const NotificationBaseline baseline = NotificationBaseline::fromSnapshot(
        snapshotOf({{kBaselineR1, "pending", "incoming"}, {kBaselineR2, "cancelled", "outgoing"}}, {"c-1"}));
    const QByteArray json = baseline.encode();
    // Compared byte for byte, because a baseline saved earlier must stay readable: renaming a key
    // or changing the case of an id alters the stored form. R2 is outgoing, so it appears under
    // requestStatuses and not among the incoming ids.
    EXPECT_EQ(json, QByteArray(R"({"contactRequestIDs":["c-1"],)"
                               R"("incomingRequestIDs":["1C9D6F0E-8B2A-4E3C-9F10-000000000001"],)"
                               R"("requestStatuses":{"1C9D6F0E-8B2A-4E3C-9F10-000000000001":"pending",)"
                               R"("1C9D6F0E-8B2A-4E3C-9F10-000000000002":"cancelled"}})"));
    EXPECT_EQ(NotificationBaseline::decode(json), baseline);
    // An empty baseline must come back as present but empty. Were it read as nullopt, an account
    // without entries would look as if it had never been checked.
    EXPECT_EQ(NotificationBaseline::decode(NotificationBaseline{}.encode()), NotificationBaseline{});
}

struct UnreadableCase {
    const char* name;
    const char* json;
};

class NotificationBaselineUnreadableTest : public ::testing::TestWithParam<UnreadableCase> {};

// One bad element discards the whole baseline; decode does not drop the element and keep the rest.
TEST_P(NotificationBaselineUnreadableTest, ReadsAsAbsent) {
    EXPECT_EQ(NotificationBaseline::decode(GetParam().json), std::nullopt);
}

// The object rows break one thing at a time, so the cause of a refusal is clear. UnknownStatus
// pairs a valid UUID key with the status expired, while StatusKeyNotAUuid pairs the key r-1 with
// the valid status pending. The rows without a key keep the other two well formed, which shows
// that a missing key is not taken as an empty list.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotificationBaselineUnreadableTest,
    ::testing::Values(
        UnreadableCase{"NotJson", "baseline"}, UnreadableCase{"NotAnObject", "[]"},
        UnreadableCase{"WithoutStatuses", R"({"incomingRequestIDs":[],"contactRequestIDs":[]})"},
        UnreadableCase{"WithoutContactRequests", R"({"incomingRequestIDs":[],"requestStatuses":{}})"},
        UnreadableCase{"IdsNotAnArray",
                       R"({"incomingRequestIDs":"x","contactRequestIDs":[],"requestStatuses":{}})"},
        UnreadableCase{"ContactIdNotText",
                       R"({"incomingRequestIDs":[],"contactRequestIDs":[7],"requestStatuses":{}})"},
        UnreadableCase{"IncomingIdNotAUuid",
                       R"({"incomingRequestIDs":["r-1"],"contactRequestIDs":[],"requestStatuses":{}})"},
        UnreadableCase{"UnknownStatus",
                       R"({"incomingRequestIDs":[],"contactRequestIDs":[],)"
                       R"("requestStatuses":{"1C9D6F0E-8B2A-4E3C-9F10-000000000001":"expired"}})"},
        UnreadableCase{"StatusKeyNotAUuid", R"({"incomingRequestIDs":[],"contactRequestIDs":[],)"
                                            R"("requestStatuses":{"r-1":"pending"}})"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
