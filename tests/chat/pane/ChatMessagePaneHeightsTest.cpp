// Rows whose height is known only after they are placed (a picture decoded, a circle that plays, a
// player's error line): the pane keeps the bottom, the unread line and a jump's target where they
// were put, and leaves the user's own scrolling alone.

#include "chat/pane/ChatBubbleMediaFactory.h"
#include "chat/pane/ChatMessageBubble.h"
#include "chat/pane/ChatMessagePane.h"
#include "chat/pane/ChatTimelineRow.h"
#include "chat/pane/ChatTimelineSeparators.h"
#include "chat/workspace/ChatWorkspaceState.h"

#include "FakeMessagePaneSource.h"
#include "PaneTestMessages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace PaneTestMessages;
using ChatE2EE::AttachmentKind;
using ChatE2EE::AttachmentManifest;

namespace {

constexpr int kPlaceholder = 110;
constexpr int kGrown = 360;

AttachmentManifest attachment(int n, AttachmentKind kind) {
    const bool file = kind == AttachmentKind::File;
    return AttachmentManifest(QUuid(uint(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 4), kind,
                              ChatCrypto::SecretBytes(QByteArray(32, '\x01')), QByteArray(32, '\x02'), 3, 3,
                              1, file ? std::optional<QString>(QStringLiteral("photo.png")) : std::nullopt,
                              file ? std::optional<QString>(QStringLiteral("image/png")) : std::nullopt,
                              file ? std::nullopt : std::optional<std::uint64_t>(4000));
}

ChatDisplayedMessage withMedia(ChatDisplayedMessage message, AttachmentKind kind) {
    message.text.reset();
    message.attachments = {attachment(int(message.sequence.value_or(0)), kind)};
    return message;
}

// An attachment view whose height comes late, as a picture's does once decoded: it is placed at the
// placeholder's height and grows a turn after it is first drawn, or when told.
class LateHeightView final : public QWidget {
public:
    LateHeightView(bool growWhenDrawn, QWidget* parent)
        : QWidget(parent)
        , m_growWhenDrawn(growWhenDrawn) {
        setFixedSize(240, kPlaceholder);
    }
    void grow() { setFixedSize(240, kGrown); }
    [[nodiscard]] bool grown() const { return height() == kGrown; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_growWhenDrawn && !grown()) {
            QTimer::singleShot(0, this, [this] { grow(); });
        }
    }

private:
    const bool m_growWhenDrawn;
};

class LateHeightMedia final : public ChatBubbleMediaFactory {
public:
    QWidget* createMediaView(const ChatBubbleMedia& media, QWidget* parent) override {
        auto* view = new LateHeightView(growWhenDrawn, parent);
        views.insert(media.manifest.blobID(), view);
        return view;
    }
    [[nodiscard]] LateHeightView* view(int n, AttachmentKind kind) const {
        return views.value(attachment(n, kind).blobID());
    }
    void growAll() {
        for (const auto& view : std::as_const(views)) {
            if (view) {
                view->grow();
            }
        }
    }

    bool growWhenDrawn = true;
    QHash<QUuid, QPointer<LateHeightView>> views;
};

class ChatMessagePaneHeightsTest : public ::testing::Test {
protected:
    void open(QList<ChatDisplayedMessage> messages, qint64 readSequence) {
        source.current.selectedPeerID = peerID();
        source.current.messages = std::move(messages);
        source.current.readSequence = readSequence;
        pane = std::make_unique<ChatMessagePane>(&source, &state, &media);
        pane->resize(640, 600);
        pane->show();
        settle();
    }

    // Enough turns for a row to be drawn, grow and be measured again.
    static void settle() {
        for (int i = 0; i < 12; ++i) {
            QCoreApplication::processEvents();
        }
    }

    void publish(QList<ChatDisplayedMessage> messages) {
        source.current.messages = std::move(messages);
        source.publish();
        settle();
    }

    [[nodiscard]] int scroll() const { return pane->verticalScrollBar()->value(); }
    [[nodiscard]] int maximum() const { return pane->verticalScrollBar()->maximum(); }

    // The bubble's frame in the visible area's coordinates; empty while its row is not built.
    [[nodiscard]] QRect frameOf(int n) const {
        ChatTimelineRow* row = pane->rowWidget(key(n));
        if (!row || !row->bubble()) {
            return {};
        }
        const QWidget* frame = row->bubble()->frame();
        return QRect(frame->mapTo(pane->viewport(), QPoint(0, 0)), frame->size());
    }

    // The bottom of the content in view as the user sees it: the last bubble whole, no jump button.
    void expectWholeBottom(int last) const {
        EXPECT_EQ(scroll(), maximum());
        const QRect frame = frameOf(last);
        ASSERT_TRUE(frame.isValid());
        EXPECT_GE(frame.top(), 0);
        EXPECT_LE(frame.bottom(), pane->viewport()->height());
        EXPECT_TRUE(state.isAtBottom());
        EXPECT_FALSE(pane->jumpButton()->isVisible());
    }

    FakeMessagePaneSource source;
    ChatWorkspaceState state;
    LateHeightMedia media;
    std::unique_ptr<ChatMessagePane> pane;
};

struct ArrivalCase {
    const char* name;
    bool outgoing;
    bool sentLater; // first shown as sending (no attachment view yet), then as sent
    AttachmentKind kind;
};

void PrintTo(const ArrivalCase& row, std::ostream* out) {
    *out << row.name;
}

class ChatMessagePaneArrivalTest : public ChatMessagePaneHeightsTest,
                                   public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(ChatMessagePaneArrivalTest, AMessageAtTheBottomThatGrowsAfterItIsPlacedStaysInFullView) {
    const ArrivalCase& row = GetParam();
    open(conversation(1, 40), 40);
    expectWholeBottom(40);

    auto messages = source.current.messages;
    ChatDisplayedMessage arriving = withMedia(message(41, QString(), row.outgoing), row.kind);
    if (row.sentLater) {
        ChatDisplayedMessage sending = arriving;
        sending.deliveryState = ChatMessageDeliveryState::sending;
        sending.sequence.reset();
        sending.pendingMediaKind = ChatPendingMediaKind::file;
        messages.append(sending);
        publish(messages);
        expectWholeBottom(41);
        messages.removeLast();
    }
    messages.append(arriving);
    publish(messages);

    LateHeightView* view = media.view(41, row.kind);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->grown()) << "drawn, then grown";
    expectWholeBottom(41);
}

INSTANTIATE_TEST_SUITE_P(Arrivals, ChatMessagePaneArrivalTest,
                         ::testing::Values(ArrivalCase{"SentPicture", true, true, AttachmentKind::File},
                                           ArrivalCase{"ReceivedPicture", false, false, AttachmentKind::File},
                                           ArrivalCase{"ReceivedCircle", false, false,
                                                       AttachmentKind::VideoCircle}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatMessagePaneHeightsTest, AtTheBottomARowAboveTheLastThatGrowsKeepsTheBottomInView) {
    auto messages = conversation(1, 40);
    messages[37] = withMedia(messages[37], AttachmentKind::Voice);
    open(messages, 40);
    ASSERT_TRUE(media.view(38, AttachmentKind::Voice)->grown());
    expectWholeBottom(40);
}

struct BoundaryCase {
    const char* name;
    int firstPicture; // messages from here to the last carry a picture, the boundary a voice message
    int boundary;     // the first unread message
};

void PrintTo(const BoundaryCase& row, std::ostream* out) {
    *out << row.name;
}

class ChatMessagePaneBoundaryTest : public ChatMessagePaneHeightsTest,
                                    public ::testing::WithParamInterface<BoundaryCase> {};

// The line of new messages above an unread voice message, with pictures above and below it that
// take their height once drawn, or later still.
TEST_P(ChatMessagePaneBoundaryTest, OpensAtTheUnreadLineAndKeepsItThereWhileRowsAroundItGrow) {
    const BoundaryCase& row = GetParam();
    auto messages = conversation(1, 40);
    for (int n = row.firstPicture; n <= 40; ++n) {
        messages[n - 1] =
            withMedia(messages[n - 1], n == row.boundary ? AttachmentKind::Voice : AttachmentKind::File);
    }
    open(messages, row.boundary - 1);
    ASSERT_EQ(state.unreadBoundaryID(), messageID(row.boundary));
    // The first unread bubble at the top edge, or whole above the end of the content when that is
    // nearer; the line right above it.
    const auto boundaryInPlace = [&] {
        ChatTimelineRow* boundary = pane->rowWidget(key(row.boundary));
        ASSERT_NE(boundary, nullptr);
        ASSERT_NE(boundary->unreadLine(), nullptr);
        const QRect frame = frameOf(row.boundary);
        if (scroll() < maximum()) {
            EXPECT_EQ(frame.top(), 0);
        } else {
            EXPECT_GE(frame.top(), 0);
            EXPECT_LE(frame.bottom(), pane->viewport()->height());
        }
        const QWidget* line = boundary->unreadLine();
        const int lineBottom = line->mapTo(pane->viewport(), QPoint(0, line->height())).y();
        EXPECT_LE(lineBottom, frame.top());
        EXPECT_GT(lineBottom, frame.top() - 20);
    };
    boundaryInPlace();
    media.growAll(); // the rows off screen, never drawn, too
    settle();
    boundaryInPlace();

    // A smaller window keeps it there as well.
    pane->resize(640, 420);
    settle();
    boundaryInPlace();
}

INSTANTIATE_TEST_SUITE_P(Boundaries, ChatMessagePaneBoundaryTest,
                         ::testing::Values(BoundaryCase{"FarFromTheEnd", 10, 21},
                                           BoundaryCase{"NearTheEnd", 30, 39}),
                         [](const auto& info) { return std::string(info.param.name); });

// Back in a conversation where a voice message came meanwhile: the pictures before it are built anew
// and take their height again, and the voice message with the line above it stays in view.
TEST_F(ChatMessagePaneHeightsTest, ReopenedAConversationShowsTheVoiceMessageThatCameMeanwhile) {
    auto first = conversation(1, 40);
    for (int n = 30; n <= 40; ++n) {
        first[n - 1] = withMedia(first[n - 1], AttachmentKind::File);
    }
    open(first, 40);
    expectWholeBottom(40);

    source.current.selectedPeerID = QUuid::createUuid();
    source.current.readSequence = 130;
    publish(conversation(101, 130));
    ASSERT_EQ(pane->rowWidget(key(40)), nullptr);

    first.append(withMedia(message(41), AttachmentKind::Voice));
    source.current.selectedPeerID = peerID();
    source.current.readSequence = 40;
    publish(first);
    ASSERT_EQ(state.unreadBoundaryID(), messageID(41));
    ASSERT_TRUE(media.view(40, AttachmentKind::File)->grown());
    ChatTimelineRow* row = pane->rowWidget(key(41));
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->unreadLine(), nullptr);
    const QRect line(row->unreadLine()->mapTo(pane->viewport(), QPoint(0, 0)), row->unreadLine()->size());
    EXPECT_GE(line.top(), 0);
    expectWholeBottom(41);
}

TEST_F(ChatMessagePaneHeightsTest, TheJumpToTheLatestReachesTheBottomInOneClickWhileRowsGrowOnTheWay) {
    auto messages = conversation(1, 80);
    for (int n = 50; n <= 80; ++n) {
        messages[n - 1] = withMedia(messages[n - 1], AttachmentKind::File);
    }
    open(messages, 0); // opens at the top; the pictures have never been built
    ASSERT_EQ(media.views.size(), 0);
    ASSERT_TRUE(pane->jumpButton()->isVisible());

    pane->jumpButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->jumpButton()->isVisible(); }, 3000));
    settle();
    ASSERT_TRUE(media.view(80, AttachmentKind::File)->grown());
    expectWholeBottom(80);
}

TEST_F(ChatMessagePaneHeightsTest, AJumpToAMessageKeepsItCentredWhileRowsAroundItGrow) {
    auto messages = conversation(1, 120);
    for (int n = 1; n <= 120; n += 2) {
        messages[n - 1] = withMedia(messages[n - 1], AttachmentKind::File);
    }
    media.growWhenDrawn = false;
    open(messages, 120);
    state.setJumpToMessageID(messageID(60));
    const auto centred = [&] {
        const QRect frame = frameOf(60);
        return frame.isValid() && std::abs(frame.center().y() - pane->viewport()->height() / 2) <= 2;
    };
    ASSERT_TRUE(QTest::qWaitFor(centred, 3000));
    media.growAll();
    settle();
    EXPECT_TRUE(QTest::qWaitFor(centred, 3000));
}

// Once the user scrolls, growth no longer pulls the view anywhere: what they look at stays put.
TEST_F(ChatMessagePaneHeightsTest, AfterTheUserScrollsUpAGrowingRowMovesNothingAboveIt) {
    auto messages = conversation(1, 60);
    open(messages, 60);
    QScrollBar* bar = pane->verticalScrollBar();
    bar->setValue(bar->value() - 300); // as a drag of the scroll bar
    settle();
    ASSERT_LT(scroll(), maximum());
    // The first message whose bubble shows whole, and one below it that now gets a late picture.
    int watched = 0;
    for (int n = 60; n >= 1; --n) {
        const QRect frame = frameOf(n);
        if (frame.isValid() && frame.top() >= 0 && frame.top() < 100) {
            watched = n;
            break;
        }
    }
    ASSERT_GT(watched, 0);
    const int top = frameOf(watched).top();
    messages[watched] = withMedia(messages[watched], AttachmentKind::File);
    publish(messages);
    ASSERT_TRUE(media.view(watched + 1, AttachmentKind::File)->grown());
    EXPECT_EQ(frameOf(watched).top(), top);
    EXPECT_LT(scroll(), maximum());
    EXPECT_FALSE(state.isAtBottom());
}

} // namespace
