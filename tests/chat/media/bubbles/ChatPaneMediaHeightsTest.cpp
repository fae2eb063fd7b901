// The pane with the product's attachment views, whose heights come after their rows are placed: a
// picture decoded off the main thread, a voice player, a circle that grows while it plays.

#include "calls/CallNotificationBus.h"
#include "chat/media/bubbles/ChatBubbleMediaViews.h"
#include "chat/media/support/FakeChatMediaPlayer.h"
#include "chat/media/ui/ChatInlineImageView.h"
#include "chat/media/ui/ChatVideoCircleFace.h"
#include "chat/media/ui/ChatVideoCirclePlayerView.h"
#include "chat/pane/ChatMessageBubble.h"
#include "chat/pane/ChatMessagePane.h"
#include "chat/pane/ChatTimelineRow.h"
#include "chat/pane/FakeMessagePaneSource.h"
#include "chat/pane/PaneTestMessages.h"
#include "chat/workspace/ChatWorkspaceState.h"
#include "support/Coro.h"
#include "support/PostedEvents.h"
#include "support/VirtualClock.h"

#include <QAbstractButton>
#include <QImageWriter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using ChatE2EE::AttachmentKind;
using ChatE2EE::AttachmentManifest;
using namespace PaneTestMessages;
using testing_support::runPosted;
using testing_support::waitUntil;

namespace {

// The same n gives the same blob id on each call, so with() can register a file and view() can
// find its widget without passing a manifest around. Files get a name and type, the other kinds a
// duration.
AttachmentManifest media(int n, AttachmentKind kind) {
    const bool file = kind == AttachmentKind::File;
    return AttachmentManifest(QUuid(uint(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 8), kind,
                              ChatCrypto::SecretBytes(QByteArray(32, '\x01')), QByteArray(32, '\x02'), 3, 3,
                              1, file ? std::optional<QString>(QStringLiteral("photo.jpg")) : std::nullopt,
                              file ? std::optional<QString>(QStringLiteral("image/jpeg")) : std::nullopt,
                              file ? std::nullopt : std::optional<std::uint64_t>(4000));
}

// Holds one pane and all it depends on. Each test calls open() once with the starting messages,
// then changes the source and publishes. The pane is the last member and so the first destroyed,
// before the views, state and source it points to.
class ChatPaneMediaHeightsTest : public ::testing::Test {
protected:
    ChatPaneMediaHeightsTest() {
        auto players = std::make_unique<FakeChatMediaPlayerFactory>();
        fakes = players.get();
        views = std::make_unique<ChatBubbleMediaViews>(clock, &calls, std::move(players));
    }

    void open(QList<ChatDisplayedMessage> messages) {
        // The source is filled before the pane is made, so the first layout already has the
        // messages and no publish() is needed.
        source.current.selectedPeerID = peerID();
        source.current.messages = std::move(messages);
        source.current.readSequence = 1'000'000;
        pane = std::make_unique<ChatMessagePane>(&source, &state, views.get());
        pane->resize(640, 600);
        pane->show();
        runPosted();
    }

    // Message n carrying one attachment of `kind`; a picture is a 800 × 600 file, shown 320 × 240.
    ChatDisplayedMessage with(int n, AttachmentKind kind, bool outgoing = false) {
        ChatDisplayedMessage m = message(n, QString(), outgoing);
        m.text.reset();
        m.attachments = {media(n, kind)};
        // A real JPEG is written because the view decodes it. The shown size keeps the 4:3 shape:
        // 800 / 600 = 320 / 240. The file is registered here, before the message reaches the pane,
        // so the fetch finds it.
        if (kind == AttachmentKind::File) {
            QImage picture(800, 600, QImage::Format_RGB32);
            picture.fill(Qt::darkCyan);
            const QString path = dir.filePath(QStringLiteral("%1.jpg").arg(n));
            // EXPECT and not ASSERT, since a fatal assertion returns without a value and this
            // function has to return one.
            EXPECT_TRUE(QImageWriter(path, "JPEG").write(picture));
            source.files.insert(media(n, kind).blobID(), QUrl::fromLocalFile(path));
        }
        return m;
    }

    // Returns once posted events have run. A picture may still be decoding then, so callers wait
    // for pictureShown() separately.
    void append(const ChatDisplayedMessage& m) {
        source.current.messages.append(m);
        source.publish();
        runPosted();
    }

    // Gives null when the row is not built, has no bubble, or holds a view of another class, so a
    // caller can poll it while rows come and go.
    template <class View>
    [[nodiscard]] View* view(int n, AttachmentKind kind) const {
        ChatTimelineRow* row = pane->rowWidget(key(n));
        return row && row->bubble() ? qobject_cast<View*>(row->bubble()->mediaView(media(n, kind).blobID()))
                                    : nullptr;
    }

    // False both while the picture is still loading and when its row has been dropped.
    [[nodiscard]] bool pictureShown(int n) const {
        const auto* picture = view<ChatInlineImageView>(n, AttachmentKind::File);
        return picture && !picture->image().isNull();
    }

    // The last bubble whole in view, the content's end at the bottom, no jump button.
    void expectWholeBottom(int last) const {
        QScrollBar* bar = pane->verticalScrollBar();
        EXPECT_EQ(bar->value(), bar->maximum());
        ChatTimelineRow* row = pane->rowWidget(key(last));
        // A failed ASSERT here leaves only this helper; the calling test goes on.
        ASSERT_NE(row, nullptr);
        const QWidget* frame = row->bubble()->frame();
        // The frame's corner is mapped into viewport coordinates, where 0 is the upper edge.
        // QRect::bottom() is top + height - 1, so a frame at 500 with height 100 has its bottom at
        // 599.
        const QRect shown(frame->mapTo(pane->viewport(), QPoint(0, 0)), frame->size());
        EXPECT_GE(shown.top(), 0);
        EXPECT_LE(shown.bottom(), pane->viewport()->height());
        EXPECT_TRUE(state.isAtBottom());
        EXPECT_FALSE(pane->jumpButton()->isVisible());
    }

    QTemporaryDir dir;
    VirtualClock clock;
    CallNotificationBus calls;
    FakeChatMediaPlayerFactory* fakes = nullptr;
    std::unique_ptr<ChatBubbleMediaViews> views;
    FakeMessagePaneSource source;
    ChatWorkspaceState state;
    std::unique_ptr<ChatMessagePane> pane;
};

// Each step adds a row whose height can change after it is placed, and checks that the pane has
// followed to the new end. Every step starts where the last one left the view, so one failure can
// bring on those after it.
TEST_F(ChatPaneMediaHeightsTest, PicturesVoiceAndACirclePlayingAtTheBottomLeaveItInFullView) {
    open(conversation(1, 30));
    expectWholeBottom(30);

    append(with(31, AttachmentKind::File));
    ASSERT_TRUE(waitUntil([&] { return pictureShown(31); }));
    // The decoded picture gives its row a new height; running the posted events lets the layout
    // settle before it is measured.
    runPosted();
    expectWholeBottom(31);

    // Sent from here: a spinner while it goes, then the picture.
    ChatDisplayedMessage sent = with(32, AttachmentKind::File, true);
    // Copied from the final message, so both stages share the number and the blob id and differ
    // only in the three fields set below.
    ChatDisplayedMessage sending = sent;
    sending.deliveryState = ChatMessageDeliveryState::sending;
    // A message still on its way has no sequence yet.
    sending.sequence.reset();
    sending.pendingMediaKind = ChatPendingMediaKind::file;
    append(sending);
    expectWholeBottom(32);
    // Replaces the entry instead of appending one, so the same message passes from sending to
    // sent.
    source.current.messages.last() = sent;
    source.publish();
    ASSERT_TRUE(waitUntil([&] { return pictureShown(32); }));
    runPosted();
    expectWholeBottom(32);

    append(with(33, AttachmentKind::Voice));
    expectWholeBottom(33);

    append(with(34, AttachmentKind::VideoCircle));
    auto* circle = view<ChatVideoCirclePlayerView>(34, AttachmentKind::VideoCircle);
    ASSERT_NE(circle, nullptr);
    QTest::mouseClick(&circle->face(), Qt::LeftButton, {}, circle->face().rect().center());
    // Waits for playback and for the full playing size together. Measured while the circle is
    // still growing, the bottom would not be the final one.
    ASSERT_TRUE(waitUntil([&] {
        return circle->playback().isPlaying() &&
               circle->face().width() == ChatVideoCirclePlayerView::kPlayingSide;
    }));
    runPosted();
    expectWholeBottom(34);
}

TEST_F(ChatPaneMediaHeightsTest, APictureRowBuiltAgainHasItsHeightBeforeThePictureLoads) {
    // Sixty messages above the picture put the top far enough away for its row to be dropped.
    auto messages = conversation(1, 60);
    messages.append(with(61, AttachmentKind::File));
    open(messages);
    ASSERT_TRUE(waitUntil([&] { return pictureShown(61); }));
    runPosted();
    // Measured with the picture loaded; this is the height the rebuilt row must have from the
    // start.
    const int height = pane->rowWidget(key(61))->height();

    pane->scrollToTop();
    runPosted();
    ASSERT_EQ(pane->rowWidget(key(61)), nullptr) << "dropped far from the view";

    // Built anew on the way back, placed at once at the height it will keep.
    pane->scrollToBottom();
    // No events are run between the scroll and these checks. The row must exist at its full height
    // at once, and running events could let the picture load and hide a jump.
    ChatTimelineRow* row = pane->rowWidget(key(61));
    ASSERT_NE(row, nullptr);
    // The new view has no image yet, so the matching height below cannot come from the decoded
    // picture.
    EXPECT_FALSE(pictureShown(61));
    EXPECT_EQ(row->height(), height);
    ASSERT_TRUE(waitUntil([&] { return pictureShown(61); }));
    runPosted();
    // Loading must not move anything either: the height is the same before and after.
    EXPECT_EQ(row->height(), height);
    expectWholeBottom(61);
}

} // namespace
