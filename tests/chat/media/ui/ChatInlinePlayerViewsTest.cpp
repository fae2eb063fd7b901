/*
 * Drives the voice and video circle views through their real controls, with fake players
 * underneath. A test adds views to a shared window, clicks a button or face, runs the posted
 * events, changes the fake player's state and polls, and then reads the labels, sliders and
 * playback. All views of a test share one playback group, which hands on from one to the next,
 * keeps track of the active one and reacts to calls. The last part switches the application's
 * palette and checks the colour of the drawn symbols.
 */
#include "chat/media/ui/ChatFileRowView.h"
#include "chat/media/ui/ChatImageCache.h"
#include "chat/media/ui/ChatInlineImageView.h"
#include "chat/media/ui/ChatVideoCircleFace.h"
#include "chat/media/ui/ChatVideoCirclePlayerView.h"
#include "chat/media/ui/ChatVoicePlayerView.h"

#include "calls/CallNotificationBus.h"
#include "core/Async.h"
#include "chat/media/playback/PlaybackTestSupport.h"
#include "chat/media/ui/MediaViewTestSupport.h"
#include "support/Coro.h"
#include "ui/VelarinTheme.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <limits>

using ChatE2EE::AttachmentKind;
using testing_support::runPosted;

namespace {

class ChatInlinePlayerViewsTest : public ::testing::Test {
protected:
    // Builds a view, puts it in the window's layout and shows it. The events are run before
    // returning, so whatever showing sets off, such as the preloading of a circle, has had its
    // turn when the test goes on.
    template <class View>
    View* add(AttachmentKind kind, std::optional<std::uint64_t> durationMS = 0,
              std::optional<QUuid> next = std::nullopt, ChatInlineLoad load = {}) {
        // Asked when playback ends, as the pane does: a test may change `nexts` meanwhile.
        const std::size_t slot = nexts.size();
        // The closure keeps the index and not a reference, since later calls to add() may
        // reallocate the vector. The slots follow the order in which views were added.
        nexts.push_back(next);
        ChatNextPlayback nextPlayback = [this, slot] { return nexts.at(slot); };
        // The parameter hides the member of the same name: an empty one means the fixture's
        // counted load.
        auto* view = new View(mediaManifest(kind, durationMS), std::move(nextPlayback),
                              load ? load : this->load.closure(), world.group, &world.window);
        // The first view creates the layout and later ones join it, as a widget holds only one.
        auto* layout = world.window.layout() ? world.window.layout() : new QVBoxLayout(&world.window);
        layout->addWidget(view);
        view->show();
        runPosted();
        return view;
    }
    ChatVoicePlayerView* voice(std::optional<std::uint64_t> durationMS = 0,
                               std::optional<QUuid> next = std::nullopt) {
        return add<ChatVoicePlayerView>(AttachmentKind::Voice, durationMS, next);
    }
    ChatVideoCirclePlayerView* circle(std::optional<std::uint64_t> durationMS = 0,
                                      std::optional<QUuid> next = std::nullopt, ChatInlineLoad load = {}) {
        return add<ChatVideoCirclePlayerView>(AttachmentKind::VideoCircle, durationMS, next, std::move(load));
    }
    // Finds a control by its object name and type; the result is null if either does not match.
    template <class Child>
    static Child* child(QWidget* view, const char* name) {
        return view->findChild<Child*>(QString::fromLatin1(name));
    }
    // Sends a real mouse press and release to the middle of the face, then runs the events,
    // because playback starts in a task and not within the click.
    static void clickFace(ChatVideoCirclePlayerView* view) {
        QTest::mouseClick(&view->face(), Qt::LeftButton, {}, view->face().rect().center());
        runPosted();
    }
    // Numbered in order of creation, not by view: voice views make no player until played, circles
    // as soon as they are shown. An index not yet reached throws.
    FakeChatMediaPlayerState& player(std::size_t index) { return *world.players.created.at(index); }

    MediaViewWorld world;
    CountedLoad load;
    std::vector<std::optional<QUuid>> nexts;
};

// --- voice ----------------------------------------------------------------------------------------

TEST(ChatVoicePlayerViewRulesTest, SliderEndNeverEmptyNorShortOfThePositionAndRateTitles) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // The largest of the three values, and at least 0.1: (0, 7, 9) gives 9, while (0, 0, 0) gives
    // 0.1. A NaN, as from a player that knows no length yet, is passed over, so (NaN, 2, NaN)
    // gives 2.
    EXPECT_EQ(ChatVoicePlayerView::sliderEnd(0, 0, 0), 0.1);
    EXPECT_EQ(ChatVoicePlayerView::sliderEnd(5, 3, 0), 5);
    EXPECT_EQ(ChatVoicePlayerView::sliderEnd(0, 7, 9), 9);
    EXPECT_EQ(ChatVoicePlayerView::sliderEnd(nan, 2, nan), 2);
    EXPECT_EQ(ChatVoicePlayerView::rateTitle(1.0F), QString::fromUtf8("1×"));
    EXPECT_EQ(ChatVoicePlayerView::rateTitle(1.5F), QString::fromUtf8("1.5×"));
    EXPECT_EQ(ChatVoicePlayerView::rateTitle(2.0F), QString::fromUtf8("2×"));
}

TEST_F(ChatInlinePlayerViewsTest, VoiceLoadsNothingUntilPlayedAndItsSliderCannotMoveWithoutAPlayer) {
    auto* view = voice();
    auto* slider = child<QSlider>(view, "voiceSlider");
    // The slider counts milliseconds, so the smallest end of 0.1 s is 100.
    EXPECT_EQ(slider->maximum(), 100) << "0.1 s: never an empty range";
    slider->setValue(80);
    EXPECT_EQ(slider->value(), 0) << "no player: the thumb returns to 0";
    EXPECT_EQ(load.calls, 0);
    EXPECT_TRUE(world.players.created.empty());
}

TEST_F(ChatInlinePlayerViewsTest, VoiceLengthTextIsTheManifestsUntilTheMediaReportsALongerOne) {
    auto* view = voice(42'000);
    auto* clock = child<QLabel>(view, "voiceClock");
    EXPECT_EQ(clock->text(), QStringLiteral("0:00 / 0:42"));
    child<QToolButton>(view, "voicePlayButton")->click();
    runPosted();
    ASSERT_TRUE(view->playback().isPlaying());
    // Shorter than the manifest's 42 s, so the clock must not change; the 50 s below is longer and
    // replaces it.
    player(0).length = 30;
    world.poll();
    EXPECT_EQ(clock->text(), QStringLiteral("0:00 / 0:42")) << "never less than the manifest";
    player(0).length = 50;
    player(0).position = 7.6;
    world.poll();
    // The clock drops the fraction, 7.6 s being shown as 0:07, while the slider keeps it as 7600
    // ms.
    EXPECT_EQ(clock->text(), QStringLiteral("0:07 / 0:50"));
    EXPECT_EQ(child<QSlider>(view, "voiceSlider")->value(), 7600);
    // Dragging with a player seeks.
    child<QSlider>(view, "voiceSlider")->setValue(20'000);
    // The slider's 20,000 ms reach the player as 20 s.
    EXPECT_EQ(player(0).position, 20);
}

// What a press starts runs on without the view; a failure it meets must still reach the reporter
// (which fails the test), not vanish with the task.
TEST_F(ChatInlinePlayerViewsTest, AFailureOfThePlaybackAPressStartedIsReported) {
    std::vector<std::exception_ptr> reported;
    // Replaces the reporter for the length of this test, since the usual one would fail the test
    // on the very error expected here.
    auto previous = async::setUnhandledErrorReporter(
        [&reported](std::exception_ptr error) { reported.push_back(std::move(error)); });
    world.players.createFailure = QStringLiteral("no player");
    auto* view = voice(5000);
    child<QToolButton>(view, "voicePlayButton")->click();
    runPosted();
    // Put back before the assertions: a failed ASSERT leaves the test at once, and the reporter
    // would go on pointing at a local vector that is gone.
    async::setUnhandledErrorReporter(std::move(previous));
    ASSERT_EQ(reported.size(), 1u);
    // An exception pointer can only be examined by throwing it again; an error of another type
    // passes this catch and fails the test.
    try {
        std::rethrow_exception(reported.front());
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "no player");
    }
}

TEST_F(ChatInlinePlayerViewsTest, RateButtonWhilePausedChangesOnlyTheTitleAndTheNextStartUsesIt) {
    auto* view = voice(5000);
    auto* rate = child<QToolButton>(view, "voiceRateButton");
    EXPECT_EQ(rate->text(), QString::fromUtf8("1×"));
    rate->click();
    EXPECT_EQ(rate->text(), QString::fromUtf8("1.5×"));
    EXPECT_TRUE(world.players.created.empty());
    child<QToolButton>(view, "voicePlayButton")->click();
    runPosted();
    // The whole log is compared: the rate arrives with the start itself, with no separate rate
    // call and no start at 1× before it.
    EXPECT_EQ(player(0).calls, QStringList{QStringLiteral("play 1.5")});
}

// --- video circle -------------------------------------------------------------------------------

TEST_F(ChatInlinePlayerViewsTest, CircleMakesItsPlayerWhenShownAndGrowsWhilePlaying) {
    auto* view = circle(6000);
    // Nothing has been clicked yet: the player comes from showing the view, which add() has
    // already done.
    ASSERT_EQ(world.players.created.size(), 1U) << "preloaded once shown";
    ASSERT_TRUE(player(0).video) << "its pictures go to the face";
    QImage picture(48, 64, QImage::Format_RGB32);
    picture.fill(Qt::yellow);
    // Calls the output the view installed, just as a player delivers a picture.
    player(0).video(picture);
    EXPECT_EQ(view->face().frame().size(), QSize(48, 64));
    EXPECT_FALSE(view->playback().isPlaying());
    EXPECT_EQ(view->face().width(), ChatVideoCirclePlayerView::kPausedSide);
    EXPECT_EQ(child<QWidget>(view, "circleCaption")->width(), 164);

    clickFace(view);
    EXPECT_TRUE(view->playback().isPlaying());
    // Checks the side the circle is heading for, so the result does not depend on how far the face
    // has grown by now.
    EXPECT_EQ(view->targetSide(), ChatVideoCirclePlayerView::kPlayingSide);
    EXPECT_EQ(child<QWidget>(view, "circleCaption")->width(), 236);

    player(0).position = 3;
    world.poll();
    // 3 s of the manifest's 6 s; the fake reports no length of its own, so the manifest's counts.
    EXPECT_DOUBLE_EQ(view->face().progress(), 0.5);
    EXPECT_EQ(child<QLabel>(view, "circleClock")->text(), QStringLiteral("0:03"));

    clickFace(view);
    EXPECT_FALSE(view->playback().isPlaying());
    EXPECT_EQ(view->targetSide(), ChatVideoCirclePlayerView::kPausedSide);
}

TEST(ChatVideoCircleRingTest, ShareOfTheLongerLengthAtMostWholeAndEmptyWithoutALength) {
    // The position is divided by the longer of the two lengths: with 4 and 6 it is 3/6 = 0.5, not
    // 3/4. Past the end, 9/6 is held at 1. Where neither length is a positive number the share is
    // 0, so nothing is divided by zero or NaN.
    EXPECT_DOUBLE_EQ(ChatVideoCirclePlayerView::progress(3, 6, 0), 0.5);
    EXPECT_DOUBLE_EQ(ChatVideoCirclePlayerView::progress(3, 4, 6), 0.5);
    EXPECT_DOUBLE_EQ(ChatVideoCirclePlayerView::progress(9, 6, 0), 1);
    EXPECT_DOUBLE_EQ(ChatVideoCirclePlayerView::progress(3, 0, 0), 0);
    EXPECT_DOUBLE_EQ(ChatVideoCirclePlayerView::progress(3, -1, std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST_F(ChatInlinePlayerViewsTest, ClickOnACircleStillLoadingDoesNothingAndTheFirstClickAfterStartsIt) {
    HeldLoad held;
    auto* view = circle(6000, std::nullopt, held.closure());
    EXPECT_TRUE(view->playback().isLoading());
    // These clicks must be dropped, not remembered: one kept until the load ends would start the
    // circle unasked.
    clickFace(view);
    clickFace(view);
    held.gate.notify();
    ASSERT_TRUE(testing_support::waitUntil([&] { return !view->playback().isLoading(); }));
    EXPECT_FALSE(view->playback().isPlaying());
    // The clicks during the load must not have begun a second one.
    EXPECT_EQ(held.calls, 1);
    clickFace(view);
    EXPECT_TRUE(view->playback().isPlaying());
}

TEST_F(ChatInlinePlayerViewsTest, OnlyCirclesThatComeOnScreenMakeTheirPlayers) {
    QScrollArea scroll;
    // Low enough that most of the eight circles lie outside the visible part.
    scroll.resize(300, 250);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    std::vector<ChatVideoCirclePlayerView*> circles;
    for (int i = 0; i < 8; ++i) {
        circles.push_back(new ChatVideoCirclePlayerView(mediaManifest(AttachmentKind::VideoCircle, 3000),
                                                        ChatNextPlayback(), load.closure(), world.group,
                                                        column));
        layout->addWidget(circles.back());
    }
    scroll.setWidget(column);
    scroll.show();
    ASSERT_TRUE(testing_support::waitUntil([&] { return !world.players.created.empty(); }));
    // Gives the circles out of view their chance to make a player wrongly before the count is
    // taken.
    runPosted();
    EXPECT_LE(world.players.created.size(), 2U) << "only the circles in view, the second perhaps in part";
    EXPECT_EQ(circles.front()->playback().player() != nullptr, true);
    EXPECT_EQ(circles.back()->playback().player(), nullptr);
    // Scrolling alone has to bring the last circle its player; the count below shows that the ones
    // passed over did not all get one.
    scroll.ensureWidgetVisible(circles.back());
    ASSERT_TRUE(testing_support::waitUntil([&] { return circles.back()->playback().player() != nullptr; }));
    // A jump from the first circle to the last must still leave some of the eight without a
    // player.
    EXPECT_LT(world.players.created.size(), circles.size());
}

// --- shared behaviour ---------------------------------------------------------------------------

TEST_F(ChatInlinePlayerViewsTest, AtTheEndThePlayerHandsOnToTheNextAndTheChainEndsWithoutANextID) {
    // Added in the reverse of the playing order, so the circle's blob ID exists before `first` is
    // told about it.
    auto* last = circle(2000);
    auto* second = voice(2000, QUuid::createUuid());
    // `second` names a blob nobody shows; `first` learns of `last` only after it was built, as when
    // a message arrives below it.
    auto* first = voice(2000);
    // The last slot belongs to `first`, the view just added. Its closure reads the slot only when
    // playback ends, so this late change still counts.
    nexts.back() = last->binding().media().blobID;
    child<QToolButton>(first, "voicePlayButton")->click();
    runPosted();
    ASSERT_TRUE(first->playback().isPlaying());
    // The circle made its player when it was shown, so the newest one belongs to `first`. The list
    // keeps the state alive, and the reference stays good when more players are added.
    FakeChatMediaPlayerState& firstPlayer = *world.players.created.back();
    // The end is faked by both signs together, the position at the full 2 s and the player
    // stopped, before a poll lets the playback notice it.
    firstPlayer.position = 2;
    firstPlayer.playing = false;
    world.poll();
    EXPECT_EQ(first->playback().completionCount(), 1);
    EXPECT_TRUE(last->playback().isPlaying()) << "started without a click";

    // Starting this one also ends the circle's turn, since the group has one active playback at a
    // time.
    child<QToolButton>(second, "voicePlayButton")->click();
    runPosted();
    FakeChatMediaPlayerState& secondPlayer = *world.players.created.back();
    secondPlayer.position = 2;
    secondPlayer.playing = false;
    world.poll();
    EXPECT_EQ(second->playback().completionCount(), 1);
    EXPECT_FALSE(first->playback().isPlaying());
    EXPECT_EQ(world.group.activePlayback(), nullptr) << "a next id without a view ends the chain";

    // A repeated notice for a playing view changes nothing; one for no view does nothing.
    world.group.postAutoplayMedia(first->binding().media().blobID);
    runPosted();
    ASSERT_TRUE(first->playback().isPlaying());
    world.group.postAutoplayMedia(first->binding().media().blobID);
    // A null ID matches no view, so the one playing must go on undisturbed.
    world.group.postAutoplayMedia(QUuid());
    runPosted();
    EXPECT_TRUE(first->playback().isPlaying());
}

TEST_F(ChatInlinePlayerViewsTest, WhileACallUsesTheMediaControlsAndAutoplayDoNothingAndItsStartStopsPlayers) {
    CallNotificationBus bus;
    // From here on the group hears about calls; without this the notices on the bus would not
    // reach the views.
    world.group.followCalls(bus);
    auto* spoken = voice(5000);
    auto* round = circle(5000);
    child<QToolButton>(spoken, "voicePlayButton")->click();
    runPosted();
    ASSERT_TRUE(spoken->playback().isPlaying());

    const QUuid call = QUuid::createUuid();
    bus.postCallMediaWillStart(call);
    // Checked without running events first: the players have to stop before the notice returns, as
    // the call is about to take the media.
    EXPECT_FALSE(spoken->playback().isPlaying());
    EXPECT_FALSE(child<QToolButton>(spoken, "voicePlayButton")->isEnabled());
    clickFace(round);
    // Tries the second way to start a circle: a notice from the group must be refused during a
    // call just as the click is.
    world.group.postAutoplayMedia(round->binding().media().blobID);
    runPosted();
    EXPECT_FALSE(round->playback().isPlaying());

    // Carries the same ID as the start, so the group can tell that this call is over.
    bus.postCallMediaDidEnd(call);
    EXPECT_TRUE(child<QToolButton>(spoken, "voicePlayButton")->isEnabled());
    clickFace(round);
    EXPECT_TRUE(round->playback().isPlaying());
}

TEST_F(ChatInlinePlayerViewsTest, LeavingTheScreenStopsThePlayerAndAHiddenViewHandsNothingOn) {
    // Built first because the other view needs its blob ID as the next one.
    auto* target = voice(2000);
    auto* view = voice(2000, target->binding().media().blobID);
    child<QToolButton>(view, "voicePlayButton")->click();
    runPosted();
    ASSERT_TRUE(view->playback().isPlaying());
    // Hiding stops the playback without completing it; only a completed one passes on to the next,
    // so `target` must stay silent.
    view->hide();
    EXPECT_FALSE(view->playback().isPlaying());
    EXPECT_EQ(world.group.activePlayback(), nullptr);
    EXPECT_FALSE(target->playback().isPlaying());
}

TEST_F(ChatInlinePlayerViewsTest, FailureTextShowsUnderThePlayer) {
    // The load now ends without a file, so the failure appears at the press and before any player
    // is made.
    load.answer.reset();
    auto* view = voice(2000);
    auto* error = child<QLabel>(view, "voiceError");
    // Asks about the label's own hidden flag, which does not depend on whether its parents are on
    // screen.
    EXPECT_TRUE(error->isHidden());
    child<QToolButton>(view, "voicePlayButton")->click();
    runPosted();
    EXPECT_FALSE(error->isHidden());
    EXPECT_EQ(error->text(), QStringLiteral("Не удалось загрузить вложение."));
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    // The button stays usable after a failure, so the user can press again.
    EXPECT_TRUE(child<QToolButton>(view, "voicePlayButton")->isEnabled());
}

// --- appearance ----------------------------------------------------------------------------------

// The colour of a glyph: that of its most opaque pixel.
QRgb glyphColour(const QImage& picture) {
    // This format keeps colour apart from opacity; in a premultiplied one the soft edges would
    // carry darkened values.
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    // Starts fully transparent, so a picture without a visible pixel comes out as black. Among
    // equally opaque pixels the first one stays.
    QRgb best = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > qAlpha(best)) {
                best = image.pixel(x, y);
            }
        }
    }
    // Made fully opaque because QColor::rgb(), with which it is compared, always reports an alpha
    // of 255.
    return best | 0xff000000u;
}

// A load that completes at once without a file, for views of which only the symbol matters.
QCoro::Task<std::optional<QUrl>> noFile() {
    co_return std::nullopt;
}

// One view to check: how to build it, where its symbol is found, and the theme role whose colour
// the symbol should have.
struct GlyphRow {
    const char* name;
    VelarinTheme::Role role;
    QWidget* (*make)(MediaViewWorld& world, ChatImageCache& cache);
    QImage (*glyph)(QWidget* view);
};

class ChatMediaGlyphAppearanceTest : public ::testing::TestWithParam<GlyphRow> {
protected:
    // Changes the palette of the whole application, then delivers the resulting events, so that
    // the widgets have heard of the change before their symbols are read.
    static void switchTo(const QPalette& palette) {
        QApplication::setPalette(palette);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    // The palette outlives a test, so it is set back here, where it happens even after a failed
    // assertion; later tests then start in the light appearance.
    ~ChatMediaGlyphAppearanceTest() override { QApplication::setPalette(VelarinTheme::lightPalette()); }
};

// A view shown before a switch of the appearance draws its symbol in the new one's colour: kept in
// the old one's, a light symbol vanishes on the light background.
TEST_P(ChatMediaGlyphAppearanceTest, AGlyphShownBeforeASwitchTakesTheNewAppearancesColour) {
    // Dark comes first, before the view exists, so the symbol is first drawn in the dark colour
    // and has to change later.
    switchTo(VelarinTheme::darkPalette());
    MediaViewWorld world;
    ChatImageCache cache;
    QWidget* view = GetParam().make(world, cache);
    view->show();
    runPosted();
    EXPECT_EQ(glyphColour(GetParam().glyph(view)), VelarinTheme::color(GetParam().role, true).rgb());
    switchTo(VelarinTheme::lightPalette());
    // The same view is read again without being rebuilt or shown anew; only the palette change can
    // have recoloured its symbol.
    EXPECT_EQ(glyphColour(GetParam().glyph(view)), VelarinTheme::color(GetParam().role, false).rgb());
}

INSTANTIATE_TEST_SUITE_P(
    Views, ChatMediaGlyphAppearanceTest,
    ::testing::Values(
        GlyphRow{"FileRow", VelarinTheme::Role::Text,
                 [](MediaViewWorld& world, ChatImageCache&) -> QWidget* {
                     return new ChatFileRowView(QStringLiteral("отчёт.pdf"), noFile, {}, &world.window);
                 },
                 [](QWidget* view) {
                     return static_cast<QAbstractButton*>(view)->icon().pixmap(16, 16).toImage();
                 }},
        GlyphRow{"ImageRetryButton", VelarinTheme::Role::Text,
                 [](MediaViewWorld& world, ChatImageCache& cache) -> QWidget* {
                     // The load gives no file, which is the case in which the retry button with
                     // its symbol is offered.
                     return new ChatInlineImageView(noFile, {}, {}, {}, cache, &world.window);
                 },
                 [](QWidget* view) {
                     return view->findChild<QPushButton*>(QStringLiteral("inlineImageRetry"))
                         ->icon()
                         .pixmap(16, 16)
                         .toImage();
                 }},
        GlyphRow{"VoiceWaveform", VelarinTheme::Role::Secondary,
                 [](MediaViewWorld& world, ChatImageCache&) -> QWidget* {
                     return new ChatVoicePlayerView(mediaManifest(AttachmentKind::Voice), {}, noFile,
                                                    world.group, &world.window);
                 },
                 [](QWidget* view) {
                     // The waveform is a label's pixmap and not a button's icon, so it is read as
                     // it stands, without asking for a size.
                     return view->findChild<QLabel*>(QStringLiteral("voiceWaveform"))->pixmap().toImage();
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
