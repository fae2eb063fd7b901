/*
 * Checks the rules by which MessagePaneController turns store snapshots and layout reports into
 * effects: scroll, mark as read, load an older page. The tests need no widgets: each builds a
 * MessagePaneStoreState, calls the controller as a view would, and compares the returned effects
 * and the state left behind. Order matters, because listChanged with a non-empty list positions
 * the pane in a conversation, and frame reports and the top marker do nothing before that. Bottom
 * frames then decide whether later growth is followed or counted. The remaining tests cover static
 * helpers for button texts, quoted messages and the chain of media playback.
 */
#include "chat/timeline/MessagePaneController.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using ChatE2EE::AttachmentKind;
using ChatE2EE::AttachmentManifest;
using Anchor = MessagePaneAnchor;

const QUuid kPanePeer = QUuid::fromString(u"6f1c2b9e-0d4a-4c1e-9a57-3b2d8e0f7a11");
const QUuid kPaneOtherPeer = QUuid::fromString(u"0a0a0a0a-0000-4000-8000-000000000001");
// Frames in these tests are relative to this area, so y runs from 0 at the top to 600 at the
// bottom, and a negative y lies above the view.
const QSizeF kPaneVisible(400, 600);

// Pads n with zeros to the twelve digits a UUID's last group needs, so 42 ends in 000000000042.
// Without the padding the text would not parse, and the ids would collapse into the same null
// QUuid.
QUuid paneID(int n) {
    return QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

// Message n: id paneID(n); a sequence unless it is still with this Mac.
ChatDisplayedMessage paneMessage(int n, std::optional<qint64> sequence) {
    ChatDisplayedMessage m;
    m.id = paneID(n);
    // The time is the same in every message, so the expectations can rest only on list position,
    // id and sequence.
    m.sentAt = QStringLiteral("2025-03-05T14:07:09Z");
    m.sequence = sequence;
    // The state is derived from the sequence, so the two agree by default; paneMedia overrides it
    // where a test needs a failed message.
    m.deliveryState = sequence ? ChatMessageDeliveryState::sent : ChatMessageDeliveryState::sending;
    return m;
}

// Messages 1..count with sequences 1..count.
QList<ChatDisplayedMessage> paneMessages(int count) {
    QList<ChatDisplayedMessage> out;
    for (int n = 1; n <= count; ++n) {
        out << paneMessage(n, n);
    }
    return out;
}

// Sets only the peer, the messages and the read marker. Tests that need hasOlderMessages or
// unreadCount set them on the returned state before passing it on.
MessagePaneStoreState paneStore(std::optional<QUuid> peer, QList<ChatDisplayedMessage> messages,
                                qint64 readSequence = 0) {
    MessagePaneStoreState s;
    s.selectedPeerID = peer;
    s.messages = std::move(messages);
    s.readSequence = readSequence;
    return s;
}

// Builds a list holding exactly one scroll, so comparing with it also fails when the controller
// returns an additional effect. No message together with Anchor::bottom stands for the end of the
// list.
MessagePaneEffects scrollTo(std::optional<QUuid> message, Anchor anchor, bool animated = false,
                            bool afterLayout = false) {
    return {MessagePaneScroll{message, anchor, animated, afterLayout}};
}

const MessagePaneEffects kNothing;

struct OpeningCase {
    // Becomes part of the GoogleTest test name, so it must be unique within the suite and made of
    // letters, digits or underscores, without spaces.
    const char* name;
    QList<ChatDisplayedMessage> messages;
    qint64 readSequence;
    // Empty means that no unread line is expected, and the test then also expects the scroll to
    // the bottom instead of one to a message.
    std::optional<QUuid> boundary;
};

class MessagePaneOpeningTest : public testing::TestWithParam<OpeningCase> {};

// The first unread message goes to the top with the line above it; with nothing unread the pane opens
// at the bottom without a line.
TEST_P(MessagePaneOpeningTest, OpensAtTheFirstUnreadMessageOrAtTheBottom) {
    const auto& row = GetParam();
    MessagePaneController pane;
    // The controller is new, so this first call counts as opening the conversation. With sequences
    // 1 to 5 and a marker of 3, the first sequence above it is 4, which gives the line and a
    // scroll to message 4.
    const auto effects = pane.listChanged(paneStore(kPanePeer, row.messages, row.readSequence));
    EXPECT_EQ(pane.unreadBoundaryID(), row.boundary);
    EXPECT_EQ(effects,
              row.boundary ? scrollTo(row.boundary, Anchor::top) : scrollTo(std::nullopt, Anchor::bottom));
    EXPECT_EQ(pane.positionedPeerID(), kPanePeer);
}

// A marker beyond the last sequence, such as 99 over three messages, behaves like one that equals
// it: nothing lies above it, so the pane opens at the bottom.
INSTANTIATE_TEST_SUITE_P(
    Conversations, MessagePaneOpeningTest,
    testing::Values(
        OpeningCase{"AllRead", paneMessages(3), 3, std::nullopt},
        OpeningCase{"ReadBeyondEveryMessage", paneMessages(3), 99, std::nullopt},
        OpeningCase{"TwoUnread", paneMessages(5), 3, paneID(4)},
        OpeningCase{"NothingReadYet", paneMessages(2), 0, paneID(1)},
        // Unsent messages count as sequence 0: never the boundary for a read marker of 0 ...
        OpeningCase{"OnlyUnsentMessages", {paneMessage(1, std::nullopt)}, 0, std::nullopt},
        OpeningCase{
            "UnsentAfterReadMessages", {paneMessage(1, 1), paneMessage(2, std::nullopt)}, 1, std::nullopt},
        // ... but they are for a negative one.
        OpeningCase{"NegativeReadSequence", {paneMessage(1, std::nullopt)}, -1, paneID(1)},
        // A gap in the sequences: the first one above the marker, not the marker's neighbour.
        OpeningCase{
            "GapInSequences", {paneMessage(1, 2), paneMessage(2, 7), paneMessage(3, 9)}, 5, paneID(2)}),
    [](const auto& info) { return std::string(info.param.name); });

// Gives each test a fresh controller. Both helpers change the bottom flag through
// bottomFrameChanged, the route a view takes, so the count of messages while away is kept up to
// date as well.
class MessagePaneControllerTest : public testing::Test {
protected:
    // Opens kPanePeer with `count` messages, `read` of them read, and scrolls it to the bottom.
    void openAtBottom(int count, qint64 read) {
        (void)pane.listChanged(paneStore(kPanePeer, paneMessages(count), read));
        // The one-point marker spans 590 to 591, inside the 600 points of the view. A failing
        // ASSERT in this helper ends only the helper, not the test that called it.
        pane.bottomFrameChanged(QRectF(0, 590, 360, 1), kPaneVisible);
        ASSERT_TRUE(pane.isAtBottom());
    }
    void leaveBottom() {
        // At 2000 the marker is far below the view and well past the eight points of slack, so the
        // flag drops.
        pane.bottomFrameChanged(QRectF(0, 2000, 360, 1), kPaneVisible);
        ASSERT_FALSE(pane.isAtBottom());
    }

    MessagePaneController pane;
};

TEST_F(MessagePaneControllerTest, WaitsForTheFirstMessagesAndThenUsesTheReadSequenceTakenAtOpening) {
    // The empty list does not position the pane, but this call already fixes the read marker of 2
    // for the opening that is still to come.
    EXPECT_EQ(pane.listChanged(paneStore(kPanePeer, {}, 2)), kNothing);
    EXPECT_EQ(pane.positionedPeerID(), std::nullopt);
    EXPECT_FALSE(pane.isJumpButtonShown(kPanePeer));
    auto waiting = paneStore(kPanePeer, {}, 2);
    // Older messages are announced here so that their absence cannot be the reason why the top
    // marker starts no load.
    waiting.hasOlderMessages = true;
    EXPECT_EQ(pane.topMarkerAppeared(waiting), kNothing);
    EXPECT_EQ(pane.messageFramesChanged({{paneID(1), QRectF(0, 0, 300, 40)}}, kPaneVisible, waiting),
              kNothing);

    // Meanwhile the marker moved on (another device read up to 4): the line still follows the opening's 2.
    const auto effects = pane.listChanged(paneStore(kPanePeer, paneMessages(5), 4));
    // Message 3 is the first above the marker of 2 taken at the start. Had the later marker of 4
    // been used, the line would stand at message 5.
    EXPECT_EQ(pane.unreadBoundaryID(), paneID(3));
    EXPECT_EQ(effects, scrollTo(paneID(3), Anchor::top));
    EXPECT_TRUE(pane.isJumpButtonShown(kPanePeer));
}

// Follows one line through a raised marker, a new message, a cleared selection and a real change
// of conversation. Only the last of these moves it.
TEST_F(MessagePaneControllerTest, TheLineStaysWhileReadingAndMovesOnlyWhenAnotherConversationOpens) {
    (void)pane.listChanged(paneStore(kPanePeer, paneMessages(5), 2));
    ASSERT_EQ(pane.unreadBoundaryID(), paneID(3));

    // Reading raised the marker; the same conversation again changes nothing, a new message neither.
    EXPECT_EQ(pane.listChanged(paneStore(kPanePeer, paneMessages(5), 5)), kNothing);
    (void)pane.listChanged(paneStore(kPanePeer, paneMessages(6), 5));
    EXPECT_EQ(pane.unreadBoundaryID(), paneID(3));

    // No conversation selected keeps the last one's state; selecting it again does not reopen it.
    EXPECT_EQ(pane.listChanged(paneStore(std::nullopt, {})), kNothing);
    // A reopening would show here: with six messages and a marker of 5 it would put the line at
    // message 6 and return a scroll.
    EXPECT_EQ(pane.listChanged(paneStore(kPanePeer, paneMessages(6), 5)), kNothing);
    EXPECT_EQ(pane.unreadBoundaryID(), paneID(3));

    // Another conversation, then back: each opening takes the read marker anew.
    EXPECT_EQ(pane.listChanged(paneStore(kPaneOtherPeer, paneMessages(2), 2)),
              scrollTo(std::nullopt, Anchor::bottom));
    EXPECT_EQ(pane.unreadBoundaryID(), std::nullopt);
    // The same store that did nothing above now opens the conversation, because another one was
    // positioned in between. Its marker of 5 makes message 6 the first unread one.
    EXPECT_EQ(pane.listChanged(paneStore(kPanePeer, paneMessages(6), 5)), scrollTo(paneID(6), Anchor::top));
    EXPECT_EQ(pane.unreadBoundaryID(), paneID(6));
}

TEST_F(MessagePaneControllerTest, OpeningAnotherConversationResetsTheCountAndTheBottomFlag) {
    openAtBottom(3, 3);
    leaveBottom();
    (void)pane.listChanged(paneStore(kPanePeer, paneMessages(5), 3));
    // The list grew from three to five while the bottom was out of view, so two messages are
    // counted.
    ASSERT_EQ(pane.messagesWhileAway(), 2);
    // Raises the bottom flag again, so that the false expected below can only come from opening
    // the other conversation.
    pane.bottomFrameChanged(QRectF(0, 590, 360, 1), kPaneVisible);
    (void)pane.listChanged(paneStore(kPaneOtherPeer, {}, 0));
    EXPECT_EQ(pane.messagesWhileAway(), 0);
    // The flag belongs to the conversation that was left. The new one has to report its own bottom
    // frame before it counts as being at the bottom.
    EXPECT_FALSE(pane.isAtBottom());
    // Not positioned in the new conversation yet: the button waits too.
    EXPECT_FALSE(pane.isJumpButtonShown(kPaneOtherPeer));
}

struct SeenCase {
    const char* name;
    // The bubble's frame in the coordinates of the 400 by 600 visible area. It may reach past the
    // edges, and only the part inside counts.
    QRectF frame;
    bool seen;
};

class MessagePaneSeenTest : public testing::TestWithParam<SeenCase> {};

// Seen: at least 24 points of the bubble visible, or half of it when it is smaller than 48.
TEST_P(MessagePaneSeenTest, MarksReadOnlyWhatIsVisibleEnough) {
    const auto& row = GetParam();
    MessagePaneController pane;
    const auto store = paneStore(kPanePeer, paneMessages(1), 0);
    (void)pane.listChanged(store);
    // The same store is used for opening and for the frames, so the conversation is positioned and
    // the frame alone decides the result.
    const auto effects = pane.messageFramesChanged({{paneID(1), row.frame}}, kPaneVisible, store);
    // The extra parentheses keep the commas inside the braces from being read by the preprocessor
    // as further macro arguments.
    EXPECT_EQ(effects, (row.seen ? MessagePaneEffects{MessagePaneMarkRead{kPanePeer, 1}} : kNothing));
}

// A bubble 30 high needs 15 points: at y 585 it shows 600 - 585 = 15, at 586 only 14. At the top,
// y -15 leaves 15 and -16 leaves 14. The 200-high bubble needs 24, which it has at 576 but not at
// 577. A bubble without height is never seen, although half of its height is also 0, and one at x
// 500 lies beside the 400-wide view.
INSTANTIATE_TEST_SUITE_P(
    Frames, MessagePaneSeenTest,
    testing::Values(SeenCase{"SmallHalfVisibleAtTheBottom", QRectF(0, 585, 300, 30), true},
                    SeenCase{"SmallLessThanHalfAtTheBottom", QRectF(0, 586, 300, 30), false},
                    SeenCase{"SmallHalfVisibleAtTheTop", QRectF(0, -15, 300, 30), true},
                    SeenCase{"SmallLessThanHalfAtTheTop", QRectF(0, -16, 300, 30), false},
                    SeenCase{"Tall24PointsVisible", QRectF(0, 576, 300, 200), true},
                    SeenCase{"Tall23PointsVisible", QRectF(0, 577, 300, 200), false},
                    SeenCase{"TallerThanTheViewCoveringIt", QRectF(0, -500, 300, 2000), true},
                    SeenCase{"JustBelow", QRectF(0, 600, 300, 30), false},
                    SeenCase{"FarAbove", QRectF(0, -900, 300, 30), false},
                    SeenCase{"Flat", QRectF(0, 100, 300, 0), false},
                    SeenCase{"BesideTheView", QRectF(500, 100, 300, 30), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessagePaneControllerTest, MarksOnceWithTheGreatestVisibleSequenceAndSkipsUnsentAndUnknownRows) {
    auto messages = paneMessages(3);
    messages << paneMessage(4, std::nullopt);
    const auto store = paneStore(kPanePeer, messages, 0);
    (void)pane.listChanged(store);
    // Messages 1, 2 and 4 are in view and loaded, but 4 has no sequence. That leaves sequences 1
    // and 2, and a single mark for 2 covers both.
    const ChatLayoutReports::MessageFrames frames{{paneID(1), QRectF(0, 0, 300, 40)},
                                                  {paneID(2), QRectF(0, 50, 300, 40)},
                                                  {paneID(3), QRectF(0, 900, 300, 40)},  // out of view
                                                  {paneID(4), QRectF(0, 100, 300, 40)},  // unsent
                                                  {paneID(9), QRectF(0, 150, 300, 40)}}; // not loaded
    EXPECT_EQ(pane.messageFramesChanged(frames, kPaneVisible, store),
              (MessagePaneEffects{MessagePaneMarkRead{kPanePeer, 2}}));

    // Only the unsent one visible: nothing is marked.
    EXPECT_EQ(pane.messageFramesChanged({{paneID(4), QRectF(0, 100, 300, 40)}}, kPaneVisible, store),
              kNothing);
}

// The controller's own conversation and the store's selection can differ for a moment. Frames that
// arrive then must not mark messages as read in either conversation.
TEST_F(MessagePaneControllerTest, MarksNothingForAConversationNotYetPositioned) {
    (void)pane.listChanged(paneStore(kPanePeer, paneMessages(2), 0));
    // The store already moved to another conversation the pane has not opened yet.
    const auto other = paneStore(kPaneOtherPeer, paneMessages(2), 0);
    // paneID(1) exists in both conversations and its frame is fully visible, so only the
    // difference in peers can hold the mark back.
    EXPECT_EQ(pane.messageFramesChanged({{paneID(1), QRectF(0, 0, 300, 40)}}, kPaneVisible, other), kNothing);
    EXPECT_EQ(pane.messageFramesChanged({{paneID(1), QRectF(0, 0, 300, 40)}}, kPaneVisible,
                                        paneStore(std::nullopt, {})),
              kNothing);
}

struct BottomCase {
    const char* name;
    // The frame of the marker at the end of the list. Empty stands for a layout that reports no
    // such marker, which counts as not being at the bottom.
    std::optional<QRectF> frame;
    bool atBottom;
};

class MessagePaneBottomTest : public testing::TestWithParam<BottomCase> {};

// Also ties the jump button to the flag: in a positioned conversation it is shown exactly when the
// bottom is out of view.
TEST_P(MessagePaneBottomTest, BottomIsInViewUpToEightPointsBelowTheVisibleArea) {
    const auto& row = GetParam();
    MessagePaneController pane;
    (void)pane.listChanged(paneStore(kPanePeer, paneMessages(1), 1));
    pane.bottomFrameChanged(row.frame, kPaneVisible);
    EXPECT_EQ(pane.isAtBottom(), row.atBottom);
    EXPECT_EQ(pane.isJumpButtonShown(kPanePeer), !row.atBottom);
}

// The lower limit is 600 + 8 = 608 and is inclusive, so 608 passes and 608.5 does not. Above the
// view, a marker at y -1 with height 1 still touches the edge at 0, while at -2 it ends at -1 and
// is out.
INSTANTIATE_TEST_SUITE_P(Frames, MessagePaneBottomTest,
                         testing::Values(BottomCase{"Inside", QRectF(0, 300, 360, 1), true},
                                         BottomCase{"EightPointsBelow", QRectF(0, 608, 360, 1), true},
                                         BottomCase{"JustPastTheSlack", QRectF(0, 608.5, 360, 1), false},
                                         BottomCase{"AtTheTopEdge", QRectF(0, -1, 360, 1), true},
                                         BottomCase{"Above", QRectF(0, -2, 360, 1), false},
                                         BottomCase{"NoReport", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessagePaneControllerTest, NewMessagesAtTheBottomAreFollowedAfterLayoutAndNotCounted) {
    openAtBottom(3, 3);
    // The fourth message arrives at the bottom, so the pane follows it. The last two arguments
    // expect a scroll without animation that is put off until after layout, unlike the scroll at
    // opening.
    EXPECT_EQ(pane.listChanged(paneStore(kPanePeer, paneMessages(4), 3)),
              scrollTo(std::nullopt, Anchor::bottom, false, true));
    EXPECT_EQ(pane.messagesWhileAway(), 0);
}

// Covers the life of the count: it grows with the list, stays when the list shrinks, and goes back
// to 0 on reaching the bottom.
TEST_F(MessagePaneControllerTest, NewMessagesAwayFromTheBottomAreCountedUntilTheBottomIsReached) {
    openAtBottom(3, 3);
    leaveBottom();
    auto store = paneStore(kPanePeer, paneMessages(6), 3);
    EXPECT_EQ(pane.listChanged(store), kNothing);
    // Six messages less the three known before gives 3. The pane did not scroll, so the reader's
    // position is kept.
    EXPECT_EQ(pane.messagesWhileAway(), 3);
    EXPECT_EQ(pane.newMessageCount(store), 3);
    EXPECT_EQ(MessagePaneController::jumpButtonAccessibilityLabel(pane.newMessageCount(store)),
              QStringLiteral("К последнему сообщению, новых: 3"));
    // The store's unread count wins when it is greater.
    store.unreadCount = 5;
    // The result is the greater of the two numbers, here of 3 counted by the pane and 5 from the
    // store; they are not added up.
    EXPECT_EQ(pane.newMessageCount(store), 5);

    // A count that falls or stays changes nothing.
    EXPECT_EQ(pane.listChanged(paneStore(kPanePeer, paneMessages(4), 3)), kNothing);
    // The list fell from six to four, yet the count is neither lowered nor recalculated.
    EXPECT_EQ(pane.messagesWhileAway(), 3);

    // A marker at 605 is below the view but within the slack that ends at 608, which is enough to
    // clear the count and hide the button.
    pane.bottomFrameChanged(QRectF(0, 605, 360, 1), kPaneVisible);
    EXPECT_EQ(pane.messagesWhileAway(), 0);
    EXPECT_FALSE(pane.isJumpButtonShown(kPanePeer));
}

TEST_F(MessagePaneControllerTest, JumpToLatestClearsTheCountAndScrollsToTheBottomAnimated) {
    openAtBottom(3, 3);
    leaveBottom();
    (void)pane.listChanged(paneStore(kPanePeer, paneMessages(5), 3));
    EXPECT_EQ(pane.jumpToLatestClicked(), scrollTo(std::nullopt, Anchor::bottom, true));
    // The click itself clears the two counted messages, without waiting for a frame that reports
    // the bottom.
    EXPECT_EQ(pane.messagesWhileAway(), 0);
    EXPECT_EQ(pane.newMessageCount(paneStore(kPanePeer, paneMessages(5), 5)), 0);
    EXPECT_EQ(MessagePaneController::jumpButtonAccessibilityLabel(0),
              QStringLiteral("К последнему сообщению"));
    EXPECT_EQ(pane.newMessageCount(paneStore(std::nullopt, {})), 0);
}

// Follows two loads in a row. topMarkerAppeared remembers the oldest message of the store it is
// given and olderPageLoaded scrolls back to it, so the reader keeps their place as messages are
// added above.
TEST_F(MessagePaneControllerTest, OlderPageLoadsOnceAndPutsThePreviouslyOldestMessageBackAtTheTop) {
    openAtBottom(3, 3);
    auto store = paneStore(kPanePeer, paneMessages(3), 3);
    store.hasOlderMessages = true;
    EXPECT_EQ(pane.topMarkerAppeared(store), (MessagePaneEffects{MessagePaneLoadOlder{kPanePeer}}));
    // While it loads, the top marker starts nothing more.
    EXPECT_EQ(pane.topMarkerAppeared(store), kNothing);

    // The page arrives (older messages before the old first one): growth is neither followed nor counted.
    leaveBottom();
    // Sequences -2 and -1 place these messages before the existing 1 to 3, and their ids 100 and
    // 101 cannot be confused with the old ones.
    QList<ChatDisplayedMessage> grown{paneMessage(100, -2), paneMessage(101, -1)};
    grown << paneMessages(3);
    EXPECT_EQ(pane.listChanged(paneStore(kPanePeer, grown, 3)), kNothing);
    // The list grew from three to five away from the bottom, which would normally count 2. The
    // load in progress is what prevents it.
    EXPECT_EQ(pane.messagesWhileAway(), 0);

    // Message 1 was the oldest when the load began, although 100 now stands first in the list.
    EXPECT_EQ(pane.olderPageLoaded(kPanePeer), scrollTo(paneID(1), Anchor::top));
    // Clearing this peer is what allows the next load; as long as it is set, the top marker is
    // ignored.
    EXPECT_EQ(pane.loadingOlderPeerID(), std::nullopt);
    // The next showing of the top marker asks for the next page, anchored at the new oldest message.
    store.messages = grown;
    EXPECT_EQ(pane.topMarkerAppeared(store), (MessagePaneEffects{MessagePaneLoadOlder{kPanePeer}}));
    EXPECT_EQ(pane.olderPageLoaded(kPanePeer), scrollTo(paneID(100), Anchor::top));
}

// The user changes conversation while an older page is loading. Its end must not move the new
// conversation, but must still release the load, or no further page could be requested.
TEST_F(MessagePaneControllerTest, OlderPageEndingInAnotherConversationScrollsNothingAndFreesTheLoad) {
    openAtBottom(3, 3);
    auto store = paneStore(kPanePeer, paneMessages(3), 3);
    store.hasOlderMessages = true;
    ASSERT_EQ(pane.topMarkerAppeared(store).size(), 1u);
    (void)pane.listChanged(paneStore(kPaneOtherPeer, paneMessages(2), 2));
    // The load was started for kPanePeer, so its remembered message has no place in the
    // conversation now open.
    EXPECT_EQ(pane.olderPageLoaded(kPaneOtherPeer), kNothing);
    EXPECT_EQ(pane.loadingOlderPeerID(), std::nullopt);
    // A stray second report after the load ended does nothing either.
    EXPECT_EQ(pane.olderPageLoaded(kPanePeer), kNothing);
}

// Each row fails one condition and meets the others it can, so an unexpected load points to the
// condition that was dropped.
struct OlderGateCase {
    const char* name;
    bool positioned;
    bool hasOlder;
    bool empty;
};

class MessagePaneOlderGateTest : public testing::TestWithParam<OlderGateCase> {};

TEST_P(MessagePaneOlderGateTest, TopMarkerLoadsNothingUnlessPositionedWithOlderMessagesOnTheServer) {
    const auto& row = GetParam();
    MessagePaneController pane;
    auto store = paneStore(kPanePeer, row.empty ? QList<ChatDisplayedMessage>{} : paneMessages(2), 2);
    store.hasOlderMessages = row.hasOlder;
    // Without this call the controller knows no conversation. With an empty list the call is made
    // but still leaves the pane unpositioned.
    if (row.positioned) {
        (void)pane.listChanged(store);
    }
    EXPECT_EQ(pane.topMarkerAppeared(store), kNothing);
    // A refused request must leave no load behind, since that would block the next valid one.
    EXPECT_EQ(pane.loadingOlderPeerID(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Gates, MessagePaneOlderGateTest,
                         testing::Values(OlderGateCase{"NotPositioned", false, true, false},
                                         OlderGateCase{"NoOlderPage", true, false, false},
                                         OlderGateCase{"NoMessagesYet", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessagePaneControllerTest, JumpToAMessageCentresItAnimatedEveryTimeItIsAsked) {
    // No conversation was opened first: jumpTo neither needs a positioned pane nor looks the
    // message up. An identical second request gives the same scroll again, so a reader who
    // scrolled away can return.
    EXPECT_EQ(pane.jumpTo(paneID(2)), scrollTo(paneID(2), Anchor::centre, true));
    EXPECT_EQ(pane.jumpTo(paneID(2)), scrollTo(paneID(2), Anchor::centre, true));
}

TEST(MessagePaneJumpButtonTextTest, HintAndToolTip) {
    EXPECT_EQ(MessagePaneController::jumpButtonAccessibilityHint(),
              QStringLiteral("Перейти к последнему сообщению"));
    EXPECT_EQ(MessagePaneController::jumpButtonToolTip(), QStringLiteral("К последнему сообщению"));
    // Zero and negative counts give the plain label; the number is added from 1 upwards.
    EXPECT_EQ(MessagePaneController::jumpButtonAccessibilityLabel(-1),
              QStringLiteral("К последнему сообщению"));
    EXPECT_EQ(MessagePaneController::jumpButtonAccessibilityLabel(1),
              QStringLiteral("К последнему сообщению, новых: 1"));
}

TEST(MessagePaneJumpButtonTest, HiddenWithoutAnOpenConversation) {
    MessagePaneController pane;
    EXPECT_FALSE(pane.isJumpButtonShown(std::nullopt));
    (void)pane.listChanged(paneStore(kPanePeer, paneMessages(2), 2));
    // Without a bottom frame the pane is not at the bottom, so the button appears. This makes the
    // later false depend on the missing selection alone.
    pane.bottomFrameChanged(std::nullopt, kPaneVisible);
    ASSERT_TRUE(pane.isJumpButtonShown(kPanePeer));
    (void)pane.listChanged(paneStore(std::nullopt, {}));
    EXPECT_FALSE(pane.isJumpButtonShown(std::nullopt));
}

struct RepliedCase {
    const char* name;
    std::optional<int> replyTo;
    // The sequence tells the two copies of message 2 apart, which their shared id cannot do.
    std::optional<qint64> expectedSequence; // of the message found
};

class MessagePaneRepliedTest : public testing::TestWithParam<RepliedCase> {};

TEST_P(MessagePaneRepliedTest, QuotesTheFirstLoadedMessageWithTheRepliedId) {
    const auto& row = GetParam();
    // Message 2 stands twice (a sent copy and a retry left in the list): the first one is quoted.
    const QList<ChatDisplayedMessage> messages{paneMessage(1, 1), paneMessage(2, 2), paneMessage(2, 3)};
    auto reply = paneMessage(9, 9);
    if (row.replyTo) {
        reply.replyTo = paneID(*row.replyTo);
    }
    const auto* replied = MessagePaneController::repliedMessage(messages, reply);
    // Stops the test when the outcome differs from the expected one, before the pointer is used.
    ASSERT_EQ(replied != nullptr, row.expectedSequence.has_value());
    if (replied) {
        // A reply to message 2 must give sequence 2; a search from the end of the list would give
        // 3.
        EXPECT_EQ(replied->sequence, row.expectedSequence);
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, MessagePaneRepliedTest,
                         testing::Values(RepliedCase{"NoReply", std::nullopt, std::nullopt},
                                         RepliedCase{"Loaded", 1, 1},
                                         RepliedCase{"FirstOfTwoWithTheId", 2, 2},
                                         RepliedCase{"NotLoaded", 42, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// Blob ids start at 1000 so that they cannot equal the small message ids in the playback cases.
// Blob 3, for example, has the id paneID(1003).
AttachmentManifest paneManifest(int n, AttachmentKind kind) {
    // Files carry no duration, while voice messages and video circles do.
    const std::optional<std::uint64_t> duration =
        kind == AttachmentKind::File ? std::nullopt : std::optional<std::uint64_t>(1000);
    return AttachmentManifest(paneID(1000 + n), kind, ChatCrypto::SecretBytes(QByteArray(32, '\x01')),
                              QByteArray(32, '\x02'), 3, 3, 1, std::nullopt, std::nullopt, duration);
}

// Here n is both the id and the sequence, and the attachments keep the given order, which is the
// order in which playback moves on.
ChatDisplayedMessage paneMedia(int n, std::vector<std::pair<int, AttachmentKind>> attachments,
                               ChatMessageDeliveryState state = ChatMessageDeliveryState::sent) {
    auto m = paneMessage(n, n);
    m.deliveryState = state;
    for (const auto& [blob, kind] : attachments) {
        m.attachments << paneManifest(blob, kind);
    }
    return m;
}

struct ChainCase {
    const char* name;
    QList<ChatDisplayedMessage> messages;
    // The message number and the blob number of what has just finished playing.
    int after;
    int attachment;
    std::optional<int> next; // blob number
};

class MessagePanePlaybackTest : public testing::TestWithParam<ChainCase> {};

// Playback goes on to the next attachment of the same message, or else to the first one of the
// message directly after it. It does not search further for something playable.
TEST_P(MessagePanePlaybackTest, PlaysOnWithinTheMessageThenIntoTheVeryNextPlayableMessage) {
    const auto& row = GetParam();
    const auto next =
        MessagePaneController::nextPlaybackID(row.messages, paneID(row.after), paneID(1000 + row.attachment));
    // The explicit optional is needed because a QUuid and std::nullopt have no common type for the
    // conditional operator.
    EXPECT_EQ(next, row.next ? std::optional<QUuid>(paneID(1000 + *row.next)) : std::nullopt);
}

constexpr auto kPaneVoice = AttachmentKind::Voice;
constexpr auto kPaneCircle = AttachmentKind::VideoCircle;
constexpr auto kPaneFile = AttachmentKind::File;
const QList<ChatDisplayedMessage> kTwoVoiceMessages{paneMedia(1, {{1, kPaneVoice}, {2, kPaneVoice}}),
                                                    paneMedia(2, {{3, kPaneVoice}})};

// In the file case, message 2 does hold a voice attachment, but the file beside it rules out the
// whole message, and message 4 is not tried. An unknown blob such as 77 counts as the end of its
// message, so blob 3 follows; an unknown message has no successor at all.
INSTANTIATE_TEST_SUITE_P(
    Chains, MessagePanePlaybackTest,
    testing::Values(
        ChainCase{"FirstToSecondAttachment", kTwoVoiceMessages, 1, 1, 2},
        ChainCase{"LastAttachmentToNextMessage", kTwoVoiceMessages, 1, 2, 3},
        ChainCase{"LastMessageEndsTheChain", kTwoVoiceMessages, 2, 3, std::nullopt},
        ChainCase{"VoiceIntoVideoCircle",
                  {paneMedia(1, {{1, kPaneVoice}}), paneMedia(2, {{2, kPaneCircle}, {3, kPaneVoice}})},
                  1,
                  1,
                  2},
        ChainCase{"TextMessageBetweenEndsIt",
                  {paneMedia(1, {{1, kPaneVoice}}), paneMessage(2, 2), paneMedia(3, {{3, kPaneVoice}})},
                  1,
                  1,
                  std::nullopt},
        ChainCase{"FileMessageBetweenEndsIt",
                  {paneMedia(1, {{1, kPaneVoice}}), paneMedia(2, {{2, kPaneVoice}, {3, kPaneFile}}),
                   paneMedia(4, {{4, kPaneVoice}})},
                  1,
                  1,
                  std::nullopt},
        ChainCase{"UnsentNextMessageEndsIt",
                  {paneMedia(1, {{1, kPaneVoice}}),
                   paneMedia(2, {{2, kPaneVoice}}, ChatMessageDeliveryState::failed)},
                  1,
                  1,
                  std::nullopt},
        // A file in the message itself makes none of its attachments part of the chain, but the
        // very next message still plays after it.
        ChainCase{"MixedMessageSkipsItsOwnRest",
                  {paneMedia(1, {{1, kPaneVoice}, {2, kPaneFile}, {3, kPaneVoice}}),
                   paneMedia(2, {{4, kPaneVoice}})},
                  1,
                  1,
                  4},
        ChainCase{"UnknownAttachmentGoesToTheNextMessage", kTwoVoiceMessages, 1, 77, 3},
        ChainCase{"UnknownMessage", kTwoVoiceMessages, 9, 1, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
