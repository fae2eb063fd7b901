/*
 * Checks the test doubles for the call transport and the identity key provider, so that tests
 * built on them can rely on their timing, cursor and recording rules. Time comes from a
 * VirtualClock that moves only when a test advances it. A read that has to pause is therefore
 * launched with start, the clock or the queue is changed while it waits, and waitUntil then lets
 * it finish. Calls that need no clock movement go through run, which hands back the finished
 * result directly.
 */
#include "MockCallIdentityKeyProvider.h"
#include "MockCallTransport.h"

#include "core/Errors.h"
#include "support/Coro.h"
#include "support/VirtualClock.h"

#include "shell/QtTestPrinters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stop_token>

using namespace std::chrono_literals;
using testing_support::run;
using testing_support::start;
using testing_support::waitUntil;

namespace {

const QUuid kStandbyCall = QUuid::fromString(QStringLiteral("c0ffee00-1234-4abc-9def-0000000000a1"));
const QUuid kStandbyPeer = QUuid::fromString(QStringLiteral("5eed0000-1234-4abc-9def-000000000001"));
const QUuid kLocalDevice = QUuid::fromString(QStringLiteral("de71ce00-1234-4abc-9def-000000000001"));
const QUuid kRemoteDevice = QUuid::fromString(QStringLiteral("de71ce00-1234-4abc-9def-000000000002"));
const CallLocalIdentity kIdentity{kStandbyPeer, kLocalDevice};

// The clock is declared before the transport because members are built in declaration order and
// the transport is constructed from it. Swapping them would pass an unbuilt clock.
class MockCallTransportTest : public ::testing::Test {
protected:
    VirtualClock clock;
    MockCallTransport transport{clock};
};

// The pause is pinned from both sides: still waiting at 99 ms, finished at 99 + 1 = 100 ms. The
// cursor counts reads rather than events, so two empty pages move it to "1" and then "2".
TEST_F(MockCallTransportTest, AnEmptyFeedAnswersAfterATenthOfASecondAndEveryReadMovesTheCursor) {
    auto first = start(transport.nextEvents(kIdentity, std::nullopt));
    clock.advance(99ms);
    EXPECT_FALSE(first->finished);
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return first->finished; }));
    ASSERT_TRUE(first->ok());
    EXPECT_EQ(*first->value, (CallEventPage{QStringLiteral("1"), {}}));

    auto second = start(transport.nextEvents(kIdentity, QStringLiteral("1")));
    clock.advance(100ms);
    ASSERT_TRUE(waitUntil([&] { return second->finished; }));
    EXPECT_EQ(second->value->cursor, QStringLiteral("2"));
}

// The read starts on an empty queue and so begins its pause; both events arrive before the clock
// moves. They must appear in this same page, in queue order, which means the queue is collected
// after the pause and not before it.
TEST_F(MockCallTransportTest, EventsQueuedDuringThePauseComeBackInThatPage) {
    auto page = start(transport.nextEvents(kIdentity, std::nullopt));
    transport.enqueue(CallTransportEvent::Ended{kStandbyCall});
    transport.enqueue(CallTransportEvent::Declined{kStandbyCall});
    clock.advance(100ms);
    ASSERT_TRUE(waitUntil([&] { return page->finished; }));
    ASSERT_TRUE(page->ok());
    EXPECT_EQ(page->value->events, (QList<CallTransportEvent>{CallTransportEvent::Ended{kStandbyCall},
                                                              CallTransportEvent::Declined{kStandbyCall}}));
    EXPECT_TRUE(transport.queuedEvents.isEmpty());
}

// The clock is never advanced here, so a read that paused could not complete. The zero sleeper
// count confirms that nothing is left waiting on the clock.
TEST_F(MockCallTransportTest, AQueuedEventIsReadWithoutPausing) {
    transport.enqueue(CallTransportEvent::Expired{kStandbyCall});
    const auto page = run(transport.nextEvents(kIdentity, std::nullopt));
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(*page.value, (CallEventPage{QStringLiteral("1"), {CallTransportEvent::Expired{kStandbyCall}}}));
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(MockCallTransportTest, CurrentEventsEmptyTheQueueWithoutMovingTheCursor) {
    transport.enqueue(CallTransportEvent::Ended{kStandbyCall});
    const auto current = run(transport.currentEvents(kIdentity));
    ASSERT_TRUE(current.ok());
    EXPECT_EQ(*current.value, QList<CallTransportEvent>{CallTransportEvent::Ended{kStandbyCall}});
    EXPECT_TRUE(transport.queuedEvents.isEmpty());
    EXPECT_EQ(transport.cursor, 0);
}

// With the clock standing still, only the stop request can end this read. A cancelled read does
// not count as a page, so the cursor stays at 0.
TEST_F(MockCallTransportTest, AStoppedPauseEndsWithCancellationAndLeavesTheCursor) {
    std::stop_source stop;
    auto page = start(transport.nextEvents(kIdentity, std::nullopt, stop.get_token()));
    stop.request_stop();
    ASSERT_TRUE(waitUntil([&] { return page->finished; }));
    EXPECT_NE(page->errorAs<CancellationError>(), nullptr);
    EXPECT_EQ(transport.cursor, 0);
}

// The transport lives on the heap so it can be destroyed while its read is suspended, whereas the
// clock outlives both. When the pause runs out, the read must report cancellation instead of
// delivering a page.
TEST(MockCallTransportLifetimeTest, AFeedReadOutlivingTheTransportEndsWithCancellation) {
    VirtualClock clock;
    auto transport = std::make_unique<MockCallTransport>(clock);
    auto page = start(transport->nextEvents(kIdentity, std::nullopt));
    transport.reset();
    clock.advance(100ms);
    ASSERT_TRUE(waitUntil([&] { return page->finished; }));
    EXPECT_NE(page->errorAs<CancellationError>(), nullptr);
}

TEST_F(MockCallTransportTest, RecordsEveryRequestAndAnswersFromItsCredentials) {
    // Taken before the clock moves, so it equals the creation time from which the 300 second
    // expiry is measured.
    const QDateTime created = clock.wallNow();
    EXPECT_EQ(transport.acceptedCredentials.serverURL.scheme(), QStringLiteral("wss"));
    EXPECT_FALSE(transport.acceptedCredentials.participantToken.isEmpty());
    EXPECT_FALSE(transport.acceptedCredentials.roomName.isEmpty());
    EXPECT_NE(transport.acceptedCredentials.localDeviceID, transport.acceptedCredentials.remoteDeviceID);
    EXPECT_EQ(transport.acceptedCredentials.startedAt, std::nullopt);
    EXPECT_EQ(transport.acceptedCredentials.expiresAt, created.addSecs(300));

    // Moving 5 seconds on separates the acceptance time from the creation time; without it,
    // created.addSecs(5) could not show that accept reads the clock at the moment of the call.
    clock.advance(5s);
    const auto accepted = run(transport.accept(kStandbyCall, kLocalDevice));
    ASSERT_TRUE(accepted.ok());
    EXPECT_EQ(*accepted.value, (AcceptedCallInfo{kStandbyCall, transport.acceptedCredentials.remoteDeviceID,
                                                 kLocalDevice, created.addSecs(5)}));

    const OutgoingCallRequest request{kStandbyCall, kStandbyPeer, CallState::Media::Video, {}};
    ASSERT_TRUE(run(transport.startOutgoing(request)).ok());
    ASSERT_TRUE(run(transport.decline(kStandbyCall, kLocalDevice)).ok());
    // Ends a different id from the one accepted and declined, so an id recorded in the wrong list
    // would show up below.
    ASSERT_TRUE(run(transport.end(kStandbyPeer, kLocalDevice)).ok());
    EXPECT_EQ(transport.outgoingRequests, QList<OutgoingCallRequest>{request});
    EXPECT_EQ(transport.acceptedCallIDs, QList<QUuid>{kStandbyCall});
    EXPECT_EQ(transport.declinedCallIDs, QList<QUuid>{kStandbyCall});
    EXPECT_EQ(transport.endedCallIDs, QList<QUuid>{kStandbyPeer});

    const auto granted = run(transport.joinGrant(kStandbyCall, kLocalDevice, kRemoteDevice, created));
    ASSERT_TRUE(granted.ok());
    // A grant is the stored credentials with both devices and the start time replaced by the
    // arguments. Everything else carries over, including the expiry, which stays at created + 300
    // s although the clock is now 5 s further on.
    CallJoinCredentials expected = transport.acceptedCredentials;
    expected.localDeviceID = kLocalDevice;
    expected.remoteDeviceID = kRemoteDevice;
    expected.startedAt = created;
    EXPECT_EQ(*granted.value, expected);
}

// The user id plays no part in the check: a random one passes as long as the device is the
// recipient given at construction. Another device fails with InvalidResponse even for the known
// user.
TEST(MockCallIdentityKeyProviderTest, OnlyItsRecipientDeviceIsActiveForAnyUser) {
    MockCallIdentityKeyProvider provider(kRemoteDevice);
    EXPECT_TRUE(run(provider.validateActivePeerDevice(kRemoteDevice, kStandbyPeer)).ok());
    EXPECT_TRUE(run(provider.validateActivePeerDevice(kRemoteDevice, QUuid::createUuid())).ok());

    const auto other = run(provider.validateActivePeerDevice(kLocalDevice, kStandbyPeer));
    const auto* failure = other.errorAs<CallTransportFailure>();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->kind(), CallTransportFailure::Kind::InvalidResponse);
}

TEST(MockCallIdentityKeyProviderTest, TheCursorIsAbsentUntilPersistedThenTheLastTextAsGiven) {
    MockCallIdentityKeyProvider provider(kRemoteDevice);
    EXPECT_EQ(provider.eventCursor(), std::nullopt);
    provider.persistEventCursor(QStringLiteral("12"));
    // The leading space and zeros would vanish if the cursor were parsed as a number, so this
    // shows the text is kept as it is and replaces "12".
    provider.persistEventCursor(QStringLiteral(" 007"));
    EXPECT_EQ(provider.eventCursor(), QStringLiteral(" 007"));
}

// The key is filled with 9 to tell it apart from the default fill of 7. The envelope carries 32
// bytes of 1 and not the key itself, so the two cannot be confused in the comparison.
TEST(MockCallIdentityKeyProviderTest, SealsItsOneKeyForItsRecipientAndOpensAnyEnvelopeWithIt) {
    MockCallIdentityKeyProvider provider(kRemoteDevice, QByteArray(32, char(9)), kIdentity);
    EXPECT_EQ(provider.localIdentity(), kIdentity);
    EXPECT_EQ(MockCallIdentityKeyProvider(kRemoteDevice).key, QByteArray(32, char(7)));

    const auto prepared =
        run(provider.prepareOutgoingKey(kStandbyCall, kStandbyPeer, CallState::Media::Audio));
    ASSERT_TRUE(prepared.ok());
    PreparedCallMediaKey expected;
    expected.keysByRecipientDeviceID.insert(kRemoteDevice, QByteArray(32, char(9)));
    expected.offer =
        CallMediaKeyOffer{kLocalDevice, 1, 1, {CallMediaKeyEnvelope{kRemoteDevice, QByteArray(32, char(1))}}};
    EXPECT_EQ(*prepared.value, expected);

    // Null ids, junk content and a different media kind from the prepared call show that the
    // envelope is not examined: opening gives back the provider's own key.
    const auto opened = run(provider.openIncomingKey(kStandbyCall, kStandbyPeer, CallState::Media::Video,
                                                     IncomingCallKeyEnvelope{QUuid(), QUuid(), "junk"}));
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(*opened.value, QByteArray(32, char(9)));
}

} // namespace
