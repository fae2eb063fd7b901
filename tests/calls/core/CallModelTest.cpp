/*
 * Pins the value semantics of the call model: events, invites, event pages, terminal reasons and
 * phases compare by case and by full payload. Most checks pair an equal example with one that
 * differs in a single respect, so a comparison that drops a field is noticed. The last part checks
 * that media words convert to their enum values and back.
 */
#include "calls/core/CallModel.h"

#include "CallStatePrinters.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const QUuid kModelCall = QUuid::fromString(QStringLiteral("c0ffee00-1234-4abc-9def-0000000000a1"));
const QUuid kModelPeer = QUuid::fromString(QStringLiteral("5eed0000-1234-4abc-9def-000000000001"));
const QUuid kDevice = QUuid::fromString(QStringLiteral("de71ce00-1234-4abc-9def-000000000001"));

// Everything but the media is fixed, so two invites from here can differ in that field alone. One
// device id fills both id fields of the key envelope, since these tests never tell them apart.
IncomingCallInvite invite(CallState::Media media) {
    return IncomingCallInvite{kModelCall,
                              kModelPeer,
                              QStringLiteral("Анна"),
                              media,
                              IncomingCallKeyEnvelope{kDevice, kDevice, QByteArray(32, char(1))},
                              QDateTime(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC)};
}

TEST(CallModelTest, EventsCompareCaseBeforePayload) {
    // Both events carry the same call id, so only the case can make them unequal.
    EXPECT_NE(CallTransportEvent(CallTransportEvent::Declined{kModelCall}),
              CallTransportEvent(CallTransportEvent::Ended{kModelCall}));
    EXPECT_NE(CallTransportEvent(CallTransportEvent::Ended{kModelCall}),
              CallTransportEvent(CallTransportEvent::Expired{kModelCall}));
    EXPECT_EQ(CallTransportEvent(CallTransportEvent::Ended{kModelCall}),
              CallTransportEvent(CallTransportEvent::Ended{kModelCall}));
    EXPECT_NE(CallTransportEvent(CallTransportEvent::Ended{kModelCall}),
              CallTransportEvent(CallTransportEvent::Ended{kModelPeer}));
}

TEST(CallModelTest, InvitesDifferingOnlyInMediaAreUnequal) {
    EXPECT_NE(invite(CallState::Media::Audio), invite(CallState::Media::Video));
    EXPECT_EQ(invite(CallState::Media::Video), invite(CallState::Media::Video));
}

TEST(CallModelTest, PagesAreEqualOnlyWithTheSameCursorAndTheSameEventsInOrder) {
    const CallTransportEvent ended = CallTransportEvent::Ended{kModelCall};
    const CallTransportEvent declined = CallTransportEvent::Declined{kModelCall};
    const CallEventPage page{QStringLiteral("7"), {ended, declined}};

    EXPECT_EQ(page, (CallEventPage{QStringLiteral("7"), {ended, declined}}));
    // A page without a cursor and without events is a valid value and equals another such page.
    EXPECT_EQ((CallEventPage{std::nullopt, {}}), (CallEventPage{std::nullopt, {}}));
    // From here each page differs from the first in one respect: event order, cursor text, absent
    // cursor, then number of events.
    EXPECT_NE(page, (CallEventPage{QStringLiteral("7"), {declined, ended}}));
    EXPECT_NE(page, (CallEventPage{QStringLiteral("8"), {ended, declined}}));
    EXPECT_NE(page, (CallEventPage{std::nullopt, {ended, declined}}));
    EXPECT_NE(page, (CallEventPage{QStringLiteral("7"), {ended}}));
}

TEST(CallModelTest, FailedReasonsCompareTheirMessages) {
    using Reason = CallState::TerminalReason;
    EXPECT_EQ(Reason::failed(std::nullopt), Reason::failed(std::nullopt));
    EXPECT_EQ(Reason::failed(QStringLiteral("x")), Reason::failed(QStringLiteral("x")));
    EXPECT_NE(Reason::failed(QStringLiteral("x")), Reason::failed(std::nullopt));
    // Neither reason has a message, so the kind alone must separate them.
    EXPECT_NE(Reason::failed(std::nullopt), (Reason{Reason::Kind::Ended, std::nullopt}));
}

TEST(CallModelTest, PhasesCompareTheirDatesExactly) {
    const QDateTime t = QDateTime(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC);
    // One millisecond is enough to make two phases differ; nothing is rounded to seconds.
    EXPECT_NE(CallState::Phase(CallState::Connected{t}),
              CallState::Phase(CallState::Connected{t.addMSecs(1)}));
    // The dates are equal, so this fails if the comparison looks at the date and not at the phase.
    EXPECT_NE(CallState::Phase(CallState::Connected{t}), CallState::Phase(CallState::Reconnecting{t}));
}

TEST(CallModelTest, InvalidResponseDescribesItselfInRussian) {
    EXPECT_EQ(CallTransportFailure::invalidResponse().description(),
              QStringLiteral("Сервер вернул некорректные параметры звонка."));
}

// One raw word and the media it stands for, or nullopt when it must be refused.
struct MediaCase {
    const char* name;
    QString raw;
    std::optional<CallState::Media> media;
};

std::ostream& operator<<(std::ostream& out, const MediaCase& row) {
    return out << row.name;
}

class CallMediaRawValueTest : public ::testing::TestWithParam<MediaCase> {};

TEST_P(CallMediaRawValueTest, OnlyTheTwoLowerCaseWordsAreMedia) {
    const MediaCase& row = GetParam();
    EXPECT_EQ(CallState::mediaFromRawValue(row.raw), row.media);
    // A refused word has no media to turn back into text, so the return trip is checked for
    // accepted words alone.
    if (row.media) {
        EXPECT_EQ(CallState::rawValue(*row.media), row.raw);
    }
}

// The refused words show that the match is exact: "Video" is not lowered and " audio" is not
// trimmed.
INSTANTIATE_TEST_SUITE_P(
    Cases, CallMediaRawValueTest,
    ::testing::Values(MediaCase{"Audio", QStringLiteral("audio"), CallState::Media::Audio},
                      MediaCase{"Video", QStringLiteral("video"), CallState::Media::Video},
                      MediaCase{"Capitalised", QStringLiteral("Video"), std::nullopt},
                      MediaCase{"Padded", QStringLiteral(" audio"), std::nullopt},
                      MediaCase{"Empty", QString(), std::nullopt},
                      MediaCase{"Other", QStringLiteral("screen"), std::nullopt}),
    [](const ::testing::TestParamInfo<MediaCase>& info) { return std::string(info.param.name); });

} // namespace
