/*
 * Checks which widget an attachment gets in a chat bubble, what becomes of a picture that cannot
 * be shown, and how a playing view asks for its row to be kept. Some tests go through a whole pane
 * fed by a fake source; others call createMediaView directly with closures of their own. Both ways
 * use the ChatBubbleMediaViews held by Players, which remembers by blob id the pictures found
 * unshowable, so that a view made later starts as a file row. Loading and playing go on after the
 * call that began them, so events are run or waited for before the checks.
 */
#include "chat/media/bubbles/ChatBubbleMediaViews.h"

#include "calls/CallNotificationBus.h"
#include "chat/media/playback/ChatInlinePlayback.h"
#include "chat/media/playback/PlaybackTestSupport.h"
#include "chat/media/support/FakeChatMediaPlayer.h"
#include "chat/media/ui/ChatFileRowView.h"
#include "chat/media/ui/ChatInlineImageView.h"
#include "chat/media/ui/ChatVideoCirclePlayerView.h"
#include "chat/media/ui/ChatVoicePlayerView.h"
#include "chat/pane/ChatMessageBubble.h"
#include "chat/pane/ChatMessagePane.h"
#include "chat/pane/ChatTimelineRow.h"
#include "chat/pane/FakeMessagePaneSource.h"
#include "chat/pane/PaneTestMessages.h"
#include "chat/workspace/ChatWorkspaceState.h"
#include "support/CraftedFileNames.h"
#include "support/Coro.h"
#include "support/CraftedImages.h"
#include "support/PostedEvents.h"
#include "support/VirtualClock.h"

#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

using ChatE2EE::AttachmentKind;
using ChatE2EE::AttachmentManifest;
using namespace PaneTestMessages;

namespace {

// The blob id depends on n alone, so a second call with the same n finds the view made for the
// first, whatever name or type was given then.
AttachmentManifest manifest(int n, AttachmentKind kind, std::optional<QString> name = std::nullopt,
                            std::optional<QString> type = std::nullopt) {
    // Only voice and circle manifests carry a duration; a file's stays empty.
    const std::optional<std::uint64_t> duration =
        kind == AttachmentKind::File ? std::nullopt : std::optional<std::uint64_t>(4000);
    return AttachmentManifest(QUuid(uint(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 7), kind,
                              ChatCrypto::SecretBytes(QByteArray(32, '\x01')), QByteArray(32, '\x02'), 3, 3,
                              1, std::move(name), std::move(type), duration);
}

// The clock and the call bus are declared before `views`, which is given a reference to one and a
// pointer to the other. Members are destroyed in reverse order, so both outlive it.
struct Players {
    VirtualClock clock;
    CallNotificationBus calls;
    FakeChatMediaPlayerFactory* fakes = nullptr;
    std::unique_ptr<ChatBubbleMediaViews> views;

    Players() {
        auto players = std::make_unique<FakeChatMediaPlayerFactory>();
        // Taken before the move below, which leaves `players` empty. The factory object stays
        // where it is, so the pointer still reaches it through its new owner.
        fakes = players.get();
        views = std::make_unique<ChatBubbleMediaViews>(clock, &calls, std::move(players));
    }
};

TEST(ChatBubbleMediaViewsTest, EachAttachmentOfABubbleGetsTheViewOfItsKind) {
    Players players;
    FakeMessagePaneSource source;
    ChatWorkspaceState state;
    auto messages = conversation(1, 1);
    // Without text the message consists of its attachments alone.
    messages[0].text.reset();
    messages[0].attachments = {
        manifest(1, AttachmentKind::Voice), manifest(2, AttachmentKind::VideoCircle),
        manifest(3, AttachmentKind::File, QStringLiteral("photo.png"), QStringLiteral("image/png")),
        manifest(4, AttachmentKind::File, QStringLiteral("report.pdf"), QStringLiteral("application/pdf")),
        manifest(5, AttachmentKind::File)};
    source.current.selectedPeerID = peerID();
    source.current.messages = messages;
    source.current.readSequence = 1'000'000;
    // The pane gets plain pointers to the source, the state and the views, so it is declared after
    // them and destroyed first.
    ChatMessagePane pane(&source, &state, players.views.get());
    pane.resize(640, 900);
    pane.show();
    // The rows are looked up only once the events queued by show() have run.
    QCoreApplication::processEvents();

    ChatTimelineRow* row = pane.rowWidget(key(1));
    ASSERT_NE(row, nullptr);
    ChatMessageBubble* bubble = row->bubble();
    // Name and type can be left out here, because the lookup goes by blob id and that comes from
    // n.
    const auto view = [&](int n, AttachmentKind kind) {
        return bubble->mediaView(manifest(n, kind).blobID());
    };
    EXPECT_NE(qobject_cast<ChatVoicePlayerView*>(view(1, AttachmentKind::Voice)), nullptr);
    EXPECT_NE(qobject_cast<ChatVideoCirclePlayerView*>(view(2, AttachmentKind::VideoCircle)), nullptr);
    // Attachments 3, 4 and 5 are all of kind File, so the kind cannot tell them apart: the one
    // with an image name and type becomes a picture, the PDF a file row, and the one with neither
    // a file row too.
    EXPECT_NE(qobject_cast<ChatInlineImageView*>(view(3, AttachmentKind::File)), nullptr);
    auto* document = qobject_cast<ChatFileRowView*>(view(4, AttachmentKind::File));
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->title(), QStringLiteral("report.pdf"));
    EXPECT_NE(qobject_cast<ChatFileRowView*>(view(5, AttachmentKind::File)), nullptr);
    // Nothing is loaded or played before the user asks.
    EXPECT_TRUE(players.fakes->created.empty());
}

// Runs once for each entry of kNames: `sent` goes into the manifest as it is, `shown` is what may
// be left of it on screen.
class ChatBubbleFileRowNameTest : public ::testing::TestWithParam<crafted_names::NameCase> {};

// The file row of both sides' bubbles, as the program draws it.
TEST_P(ChatBubbleFileRowNameTest, ShowsTheNameWithoutWhatCouldReverseOrHideIt) {
    const crafted_names::NameCase& row = GetParam();
    // A name of which nothing may be shown falls back to the generic title, so the row is never
    // blank.
    const QString expected = row.shown.isEmpty() ? QStringLiteral("Файл") : row.shown;
    // Everything is made anew for each side, so the second turn cannot pass on widgets or state
    // left by the first.
    for (const bool outgoing : {false, true}) {
        SCOPED_TRACE(outgoing ? "outgoing" : "incoming");
        Players players;
        FakeMessagePaneSource source;
        ChatWorkspaceState state;
        ChatDisplayedMessage message = PaneTestMessages::message(1, QString(), outgoing);
        message.text.reset();
        message.attachments = {
            manifest(4, AttachmentKind::File, row.sent, QStringLiteral("application/octet-stream"))};
        source.current.selectedPeerID = peerID();
        source.current.messages = {message};
        source.current.readSequence = 1'000'000;
        ChatMessagePane pane(&source, &state, players.views.get());
        pane.resize(640, 400);
        pane.show();
        QCoreApplication::processEvents();
        ChatTimelineRow* timelineRow = pane.rowWidget(key(1));
        ASSERT_NE(timelineRow, nullptr);
        auto* file =
            qobject_cast<ChatFileRowView*>(timelineRow->bubble()->mediaView(message.attachments[0].blobID()));
        ASSERT_NE(file, nullptr);
        // All three are compared because each can be filled separately: a cleaned title beside a
        // raw accessible name would still hand the raw name to a screen reader.
        EXPECT_EQ(file->title(), expected);
        EXPECT_EQ(file->text(), expected);
        EXPECT_EQ(file->accessibleName(), expected);
    }
}

// The last argument turns each case's `name` into the test's suffix. GoogleTest wants these unique
// and made of letters, digits and underscores, which a new entry in kNames has to respect.
INSTANTIATE_TEST_SUITE_P(Names, ChatBubbleFileRowNameTest, ::testing::ValuesIn(crafted_names::kNames),
                         [](const auto& info) { return std::string(info.param.name); });

// A received picture that cannot be shown is offered as a file: in its bubble once fetched, and from
// the start in any view made for it later (the row scrolled back to, the materials sheet).
TEST(ChatBubbleMediaViewsTest, APictureThatCannotBeShownIsOfferedAsAFileThatOpensWithTheDesktop) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("friend.bmp"));
    // The file is there and can be fetched. It is the bitmap itself, with 60,000,000 given as one
    // of its sizes, that keeps it from being shown.
    ASSERT_TRUE(crafted_images::writeFile(path, crafted_images::monoBitmap(2, 60'000'000)));
    Players players;
    FakeMessagePaneSource source;
    ChatWorkspaceState state;
    const AttachmentManifest picture =
        manifest(3, AttachmentKind::File, QStringLiteral("море.bmp"), QStringLiteral("image/bmp"));
    // The pane's fetch is answered by blob id, so the file has to be registered before the pane
    // asks for it.
    source.files.insert(picture.blobID(), QUrl::fromLocalFile(path));
    auto messages = conversation(1, 1);
    messages[0].text.reset();
    messages[0].attachments = {picture};
    source.current.selectedPeerID = peerID();
    source.current.messages = messages;
    source.current.readSequence = 1'000'000;
    ChatMessagePane pane(&source, &state, players.views.get());
    pane.resize(640, 900);
    pane.show();
    QCoreApplication::processEvents();

    ChatTimelineRow* row = pane.rowWidget(key(1));
    ASSERT_NE(row, nullptr);
    auto* image = qobject_cast<ChatInlineImageView*>(row->bubble()->mediaView(picture.blobID()));
    ASSERT_NE(image, nullptr);
    // The view starts out as a picture and changes only after the fetch and the failed decoding,
    // hence the wait. The rest of the test needs the file row, hence the ASSERT.
    ASSERT_TRUE(testing_support::waitUntil([&] { return image->showsAsFile(); }));
    // The finding is kept in the shared views object and not just in this widget; the second half
    // of the test depends on that.
    EXPECT_TRUE(players.views->showsAsFile(picture.blobID()));
    // The row is a child of the image view, which keeps its place in the bubble, so mediaView
    // still returns a ChatInlineImageView.
    auto* file = image->findChild<ChatFileRowView*>();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->title(), QStringLiteral("море.bmp"));
    file->click();
    // Opening is not finished when click() returns, so the list is waited for and then compared
    // whole, which also catches a second opening.
    ASSERT_TRUE(testing_support::waitUntil([&] { return !source.opened.isEmpty(); }));
    EXPECT_EQ(source.opened, QList<QUrl>{QUrl::fromLocalFile(path)});
    EXPECT_TRUE(state.previewImage() == std::nullopt) << "no preview of a picture that is not there";

    // Made again, it is the file row at once, without fetching or decoding.
    CountedLoad load;
    // The answer is there for the click further down, which has to end with a URL handed to
    // `open`. Making and showing the view must leave the call count at 0.
    load.answer = QUrl::fromLocalFile(path);
    QList<QUrl> opened;
    int told = 0;
    QWidget window;
    // The same manifest means the same blob id, and that is how the earlier finding is recognised
    // although this view has another maker and parent.
    const ChatBubbleMedia again{.manifest = picture,
                                .view = ChatBubblePresentation::AttachmentView::inlineImage,
                                .load = load.closure(),
                                .open = [&](const QUrl& url) { opened.append(url); },
                                .shownAsFile = [&] { ++told; }};
    // The window is the parent and so owns the view; nothing here deletes it.
    auto* made = qobject_cast<ChatInlineImageView*>(players.views->createMediaView(again, &window));
    ASSERT_NE(made, nullptr);
    // Asked before the window is shown and before events run, so the answer must already be
    // settled when createMediaView returns.
    EXPECT_TRUE(made->showsAsFile());
    window.show();
    // Queued work gets its chance to run first; otherwise a load that was merely posted would
    // escape the count below.
    testing_support::runPosted();
    EXPECT_EQ(load.calls, 0);
    auto* madeRow = made->findChild<ChatFileRowView*>();
    ASSERT_NE(madeRow, nullptr);
    // Qt reports a child as visible only when its window is shown too, so this check has to follow
    // window.show().
    EXPECT_TRUE(madeRow->isVisible());
    EXPECT_EQ(madeRow->title(), QStringLiteral("море.bmp"));
    madeRow->click();
    ASSERT_TRUE(testing_support::waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(path)});
    EXPECT_EQ(told, 0) << "the sheet asks what is known; it is told of what is found out";
}

// The view that finds it out tells whoever made it.
TEST(ChatBubbleMediaViewsTest, AViewThatFindsItsPictureUnshowableTellsItsMaker) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("empty.png"));
    // An empty file can be fetched but holds no image data, while the image/png type still makes
    // the view try it as a picture.
    ASSERT_TRUE(crafted_images::writeFile(path, {}));
    Players players;
    CountedLoad load;
    load.answer = QUrl::fromLocalFile(path);
    int told = 0;
    QWidget window;
    const AttachmentManifest picture =
        manifest(4, AttachmentKind::File, std::nullopt, QStringLiteral("image/png"));
    // `open` is left out because nothing in this test clicks the row.
    const ChatBubbleMedia media{.manifest = picture,
                                .view = ChatBubblePresentation::AttachmentView::inlineImage,
                                .load = load.closure(),
                                .shownAsFile = [&] { ++told; }};
    auto* view = qobject_cast<ChatInlineImageView*>(players.views->createMediaView(media, &window));
    ASSERT_NE(view, nullptr);
    // These views are new and know nothing of the picture yet, so it begins as a picture, unlike
    // the view made again in the test before.
    EXPECT_FALSE(players.views->showsAsFile(picture.blobID()));
    window.show();
    ASSERT_TRUE(testing_support::waitUntil([&] { return view->showsAsFile(); }));
    // The maker must have been told by the time the view shows as a file, and exactly once: a
    // second report would make this 2.
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(players.views->showsAsFile(picture.blobID()));
    // The manifest has no name, so the row shows the generic title.
    EXPECT_EQ(view->findChild<ChatFileRowView*>()->title(), QStringLiteral("Файл"));
}

// The wish to keep the row is a property on the view itself. It is read three times: off before
// playing, on while playing, and off again once the call has stopped the player, so a row is not
// held longer than its playback.
TEST(ChatBubbleMediaViewsTest, APlayingPlayerKeepsItsRowAndACallStopsIt) {
    Players players;
    CountedLoad load;
    QWidget window;
    const ChatBubbleMedia media{manifest(1, AttachmentKind::Voice),
                                ChatBubblePresentation::AttachmentView::voicePlayer,
                                [] { return std::optional<QUuid>(); },
                                load.closure(),
                                {},
                                {}};
    auto* voice = qobject_cast<ChatVoicePlayerView*>(players.views->createMediaView(media, &window));
    ASSERT_NE(voice, nullptr);
    window.show();
    testing_support::runPosted();
    EXPECT_FALSE(voice->property(ChatBubbleMediaFactory::kKeepAliveProperty).toBool());

    // The button is found by its object name, so that name must stay the same in the view for this
    // click to reach it.
    voice->findChild<QToolButton*>(QStringLiteral("voicePlayButton"))->click();
    testing_support::runPosted();
    // An ASSERT, because the stop checked further down proves nothing unless playback really
    // began.
    ASSERT_TRUE(voice->playback().isPlaying());
    EXPECT_TRUE(voice->property(ChatBubbleMediaFactory::kKeepAliveProperty).toBool());

    // The group follows the process's calls: a call taking the media stops the player.
    Q_EMIT players.calls.velarinCallMediaWillStart(QUuid::createUuid());
    // The stop is checked after posted events have run; the signal alone is not expected to have
    // done it. The call's id is a random one, so the player stops for a call it has no tie to.
    testing_support::runPosted();
    EXPECT_FALSE(voice->playback().isPlaying());
    EXPECT_FALSE(voice->property(ChatBubbleMediaFactory::kKeepAliveProperty).toBool());
}

} // namespace
