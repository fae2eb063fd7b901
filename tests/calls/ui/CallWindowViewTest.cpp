/*
 * Drives a real call window over a staged call service, mock media, transport and permissions and
 * a virtual clock, then checks what the widgets show and what the mocks were asked to do. The
 * usual order is to adjust the mocks, stage a call, call show(), and then act through clicks,
 * media events or clock advances. What is staged before show() tests how the window reads an
 * existing state; what changes afterwards tests its updates. Results that arrive through the event
 * queue are read only after posted events have run or a wait on the service or a widget has
 * succeeded.
 */
#include "calls/ui/CallControlBarView.h"
#include "calls/ui/CallRoundButton.h"
#include "calls/ui/CallStatusView.h"
#include "calls/ui/CallVideoSurface.h"
#include "calls/ui/CallWindowView.h"

#include "calls/CallVideoFrameSource.h"
#include "calls/CallVideoHost.h"
#include "calls/ui/CallScrim.h"
#include "ui/ActivitySpinner.h"
#include "ui/ElidedLabel.h"
#include "ui/VelarinTheme.h"

#include "support/MockCallMediaSession.h"
#include "support/MockCallPermissionController.h"
#include "support/MockCallTransport.h"
#include "support/Coro.h"
#include "support/PostedEvents.h"
#include "support/QtWarnings.h"
#include "support/StagedCallService.h"
#include "support/VirtualClock.h"

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using Stage = StagedCallService::Stage;
using Control = CallControl::Kind;
using Media = CallState::Media;
using Role = VelarinTheme::Role;

// Decodes the expected Russian texts from UTF-8, so comparisons are made on characters and not on
// raw bytes.
QString ru(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Flattens the bar into one list in button order, so a single comparison catches a missing, extra,
// misplaced or wrongly enabled button. A disabled microphone, for instance, reads "Микрофон
// (off)".
QStringList titles(const CallControlBarView& bar) {
    QStringList shown;
    for (const CallRoundButton* button : bar.buttons()) {
        shown << button->title() + (button->isEnabled() ? QString() : QStringLiteral(" (off)"));
    }
    return shown;
}

// Counts what a surface asks of its source.
class CountingSource final : public CallVideoRenderSource {
public:
    // Counts the call and then attaches to the host as a source is expected to, so the surface
    // under test sees a completed mount. The mirrored flag is kept because the local preview and
    // the remote picture must differ in it.
    void mount(CallVideoHost& host, bool mirrored) override {
        ++mounts;
        lastMirrored = mirrored;
        host.attach(this, mirrored);
    }
    void unmount(CallVideoHost& host) override {
        ++unmounts;
        host.detach(this);
    }
    int mounts = 0;
    int unmounts = 0;
    bool lastMirrored = false;
};

class CallWindowViewFixture {
protected:
    // Opens the window on whatever has been staged so far, so staging has to come first. The
    // preview geometry test computes its expected rectangle from this 900 by 620 size. Posted
    // events run last, which lets queued work settle before the first check.
    void show() {
        view = std::make_unique<CallWindowView>(&staged.service(), clock);
        view->resize(900, 620);
        view->show();
        testing_support::runPosted();
    }
    [[nodiscard]] CallControlBarView& bar() const { return *view->controlBar(); }
    // Gives an empty string when the label is not on screen, whatever text it still holds.
    // isVisible() is also false when a parent is hidden, so stale text on a hidden stage can't
    // pass as the current status.
    [[nodiscard]] QString status() const {
        return view->statusView()->label()->isVisible() ? view->statusView()->label()->text() : QString();
    }
    [[nodiscard]] QColor statusColour() const {
        return view->statusView()->label()->palette().color(QPalette::WindowText);
    }

    // Declaration order matters: members are destroyed in reverse, so the view goes first, while
    // the service and the clock it was given still exist.
    VirtualClock clock;
    StagedCallService staged{clock};
    std::unique_ptr<CallWindowView> view;
};

// ---- what each phase shows

struct StageCase {
    const char* name;
    Stage stage;
    Media media;
    // Also decides where the status text is looked for: on the audio stage when false, and in the
    // header when headerPeer is true.
    bool videoStage;
    const char* status; // on the stage
    // Compared only when videoStage is false, since it is read from the label of the audio stage.
    Role tone;
    // Like tone, compared only on the audio stage.
    bool spinner;
    // True in the rows with Media::Video, including the ended one, whose picture is already gone.
    bool headerPeer;
    QStringList buttons; // " (off)" marks a disabled one
    bool closes;         // the final "Закрыть"
};

class CallWindowStageTest : public CallWindowViewFixture, public ::testing::TestWithParam<StageCase> {};

TEST_P(CallWindowStageTest, ShowsThePhasesStageStatusAndControls) {
    const StageCase& c = GetParam();
    // An assertion and not an expectation: if the stage can't be reached, the checks below would
    // describe some other phase.
    ASSERT_TRUE(staged.stage(c.stage, c.media));
    show();
    EXPECT_EQ(view->showsVideoStage(), c.videoStage);
    EXPECT_EQ(view->remotePlaceholder()->isVisible(), c.videoStage) << "no remote source in these phases";
    EXPECT_EQ(view->initialLabel()->isVisible(), !c.videoStage);
    // The initial is the first letter of "Борис". Its text is checked in the video phases too,
    // although the label is hidden there.
    EXPECT_EQ(view->initialLabel()->text(), ru("Б"));
    EXPECT_EQ(view->nameLabel()->text(), ru("Борис"));
    // A QLabel left to detect its format could read a peer's name containing tags as rich text;
    // plain text shows such a name literally.
    EXPECT_EQ(view->nameLabel()->textFormat(), Qt::PlainText);
    if (!c.videoStage) {
        EXPECT_EQ(status(), ru(c.status));
        EXPECT_EQ(statusColour(), VelarinTheme::color(c.tone, true));
        EXPECT_EQ(view->statusView()->spinner()->isVisible(), c.spinner);
    }
    EXPECT_EQ(view->headerPeer()->isVisible(), c.headerPeer);
    // The ended video call satisfies this branch and the one above, so its status must read the
    // same on the stage and in the header.
    if (c.headerPeer) {
        EXPECT_EQ(view->headerNameLabel()->text(), ru("Борис"));
        EXPECT_EQ(view->headerStatusView()->label()->text(), ru(c.status));
    }
    EXPECT_EQ(titles(bar()), c.buttons);
    EXPECT_EQ(bar().closeButton()->isVisible(), c.closes);
}

// Lets a table row list its button titles as plain literals. Rows without buttons pass {} instead,
// which stands for an empty list.
QStringList words(std::initializer_list<const char*> items) {
    QStringList list;
    for (const char* item : items) {
        list << ru(item);
    }
    return list;
}

// Each row is one phase with everything the window should show in it. The last argument turns the
// row's name into the test's name, so names must stay unique and hold only letters and digits, as
// GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Phases, CallWindowStageTest,
    ::testing::Values(
        StageCase{"IncomingAudio", Stage::IncomingRinging, Media::Audio, false, "Входящий аудиозвонок",
                  Role::Text, false, false, words({"Отклонить", "Ответить"}), false},
        StageCase{"IncomingVideoWaitsForThePeersVideo", Stage::IncomingRinging, Media::Video, true,
                  "Входящий видеозвонок", Role::Text, false, true, words({"Отклонить", "Ответить"}), false},
        StageCase{"OutgoingAudioCancelsWithMediaNotReady", Stage::OutgoingRinging, Media::Audio, false,
                  "Вызываем…", Role::Secondary, false, false,
                  words({"Микрофон (off)", "Устройства", "Отменить"}), false},
        StageCase{"ConnectingEndsWithMediaNotReady", Stage::Connecting, Media::Audio, false,
                  "Защищённое соединение…", Role::Text, true, false,
                  words({"Микрофон (off)", "Устройства", "Завершить"}), false},
        StageCase{"ConnectingVideoDisablesTheCameras", Stage::Connecting, Media::Video, true,
                  "Защищённое соединение…", Role::Text, true, true,
                  words({"Микрофон (off)", "Камера (off)", "Сменить (off)", "Устройства", "Завершить"}),
                  false},
        StageCase{"ConnectedAudioStartsTheTimer", Stage::Connected, Media::Audio, false, "0:00", Role::Text,
                  false, false, words({"Микрофон", "Устройства", "Завершить"}), false},
        StageCase{"ConnectedVideoEnablesEveryControl", Stage::Connected, Media::Video, true, "0:00",
                  Role::Text, false, true,
                  words({"Микрофон", "Камера", "Сменить", "Устройства", "Завершить"}), false},
        StageCase{"ReconnectingKeepsTheTimer", Stage::Reconnecting, Media::Audio, false,
                  "Восстанавливаем сеть · 0:00", Role::Text, true, false,
                  words({"Микрофон (off)", "Устройства", "Завершить"}), false},
        StageCase{"EndedVideoGoesBackToTheAudioStage",
                  Stage::Ended,
                  Media::Video,
                  false,
                  "Звонок завершён",
                  Role::Secondary,
                  false,
                  true,
                  {},
                  true},
        StageCase{"FailedShowsTheServicesMessageAsAWarning",
                  Stage::Failed,
                  Media::Audio,
                  false,
                  "Не удалось подключиться к медиасерверу.",
                  Role::Warning,
                  false,
                  false,
                  {},
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the permission help

struct HelpCase {
    const char* name;
    Media media;
    bool microphone;
    bool camera;
};

// Both rows stage the same refusal and differ in the media: a video call has its camera refused,
// an audio call its microphone. The window has to work out from this which settings button to
// offer.
class CallWindowPermissionHelpTest : public CallWindowViewFixture,
                                     public ::testing::TestWithParam<HelpCase> {};

TEST_P(CallWindowPermissionHelpTest, OffersOnlyTheSettingsOfWhatWasRefused) {
    const HelpCase& c = GetParam();
    ASSERT_TRUE(staged.stage(Stage::PermissionDenied, c.media));
    show();
    EXPECT_EQ(status(), ru("Нет доступа к камере или микрофону"));
    EXPECT_EQ(statusColour(), VelarinTheme::color(Role::Warning, true));
    ASSERT_TRUE(bar().permissionHelp()->isVisible());
    EXPECT_EQ(bar().microphoneSettingsButton()->isVisible(), c.microphone);
    EXPECT_EQ(bar().cameraSettingsButton()->isVisible(), c.camera);
    EXPECT_TRUE(bar().closeButton()->isVisible());

    // Relies on a row setting just one of the two flags; with the camera flag false, the
    // microphone button is taken to be the visible one.
    QPushButton* offered = c.camera ? bar().cameraSettingsButton() : bar().microphoneSettingsButton();
    QTest::mouseClick(offered, Qt::LeftButton);
    // Comparing the whole list proves both that the right settings were opened and that one click
    // opened them only once.
    EXPECT_EQ(staged.permissions().openedSettings,
              QList<CallPermission>{c.camera ? CallPermission::Camera : CallPermission::Microphone});
}

INSTANTIATE_TEST_SUITE_P(Refusals, CallWindowPermissionHelpTest,
                         ::testing::Values(HelpCase{"VideoWithTheCameraRefused", Media::Video, false, true},
                                           HelpCase{"AudioWithTheMicrophoneRefused", Media::Audio, true,
                                                    false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- single behaviours

class CallWindowViewTest : public CallWindowViewFixture, public ::testing::Test {};

// Nothing is staged here, so the window opens on a service without a call and must fall back to
// its neutral texts.
TEST_F(CallWindowViewTest, WithoutACallShowsAQuestionMarkAndNothingElse) {
    show();
    EXPECT_FALSE(view->showsVideoStage());
    EXPECT_EQ(view->initialLabel()->text(), QStringLiteral("?"));
    EXPECT_EQ(view->nameLabel()->text(), ru("Защищённый звонок"));
    EXPECT_EQ(status(), QString());
    EXPECT_TRUE(bar().buttons().isEmpty());
    EXPECT_FALSE(bar().closeButton()->isVisible());
    EXPECT_FALSE(view->headerPeer()->isVisible());
}

TEST_F(CallWindowViewTest, TimerTicksEverySecondOfTheClockOnlyWhileShown) {
    ASSERT_TRUE(staged.stage(Stage::Connected));
    show();
    EXPECT_EQ(status(), QStringLiteral("0:00"));
    // 75 seconds are one minute and 15 seconds, so the label must read "1:15". The posted events
    // have to run before the label is read, as moving the clock alone need not have updated it.
    clock.advance(75s);
    testing_support::runPosted();
    EXPECT_EQ(status(), QStringLiteral("1:15"));
    // The total is now 75 + 3650 = 3725 seconds, or one hour, two minutes and five seconds. Past
    // the hour the minutes are padded to two digits, which gives "1:02:05".
    clock.advance(3650s);
    testing_support::runPosted();
    EXPECT_EQ(status(), QStringLiteral("1:02:05"));

    // A hidden window keeps no timer running.
    view->hide();
    testing_support::runPosted();
    EXPECT_FALSE(view->statusView()->isTicking());
    // Ticking must resume as part of showing, so it is checked without running posted events
    // first.
    view->show();
    EXPECT_TRUE(view->statusView()->isTicking());
}

TEST_F(CallWindowViewTest, TimerRunsOnThroughAReconnection) {
    ASSERT_TRUE(staged.stage(Stage::Connected));
    show();
    clock.advance(61s);
    testing_support::runPosted();
    staged.media().deliverEvent(CallMediaSessionEvent::Reconnecting{});
    testing_support::runPosted();
    EXPECT_EQ(status(), ru("Восстанавливаем сеть · 1:01"));
    // These two seconds pass while the network is being restored, and they still count: 61 + 2 =
    // 63 seconds, shown as "1:03". A timer that paused would show "1:01", and one that restarted
    // would show "0:00".
    clock.advance(2s);
    staged.media().deliverEvent(CallMediaSessionEvent::Reconnected{});
    testing_support::runPosted();
    EXPECT_EQ(status(), QStringLiteral("1:03"));
}

// Walks one call from ringing to dismissal using clicks alone. The steps depend on each other: the
// microphone click needs media control, which comes after accepting, and the close button is
// clicked once the call has reached a terminal state.
TEST_F(CallWindowViewTest, ButtonsAnswerMuteHangUpAndCloseThroughTheService) {
    ASSERT_TRUE(staged.stage(Stage::IncomingRinging));
    show();
    QTest::mouseClick(bar().button(Control::Accept), Qt::LeftButton);
    // Accepting completes asynchronously, so the test waits until the service can control media
    // before it looks at the transport or clicks the microphone.
    ASSERT_TRUE(testing_support::waitUntil([&] { return staged.service().canControlMedia(); }));
    EXPECT_EQ(staged.transport().acceptedCallIDs.size(), 1);

    QTest::mouseClick(bar().button(Control::Microphone), Qt::LeftButton);
    ASSERT_TRUE(testing_support::waitUntil([&] { return staged.service().state().isMuted; }));
    // The list must hold a single true, which rules out a click that mutes twice or mutes and then
    // unmutes.
    EXPECT_EQ(staged.media().muteRequests, QList<bool>{true});
    // The title names what the next click would do, so a muted microphone offers to turn the sound
    // on.
    EXPECT_EQ(bar().button(Control::Microphone)->title(), ru("Включить звук"));

    QTest::mouseClick(bar().button(Control::End), Qt::LeftButton);
    ASSERT_TRUE(
        testing_support::waitUntil([&] { return staged.service().state().is<CallState::Terminal>(); }));
    EXPECT_EQ(status(), ru("Звонок завершён"));
    QTest::mouseClick(bar().closeButton(), Qt::LeftButton);
    // Checked straight after the click with no wait, so closing must drop the call ID
    // synchronously.
    EXPECT_FALSE(staged.service().state().callID.has_value());
}

TEST_F(CallWindowViewTest, DisabledMicrophoneIgnoresClicksWhileTheEndButtonWorks) {
    ASSERT_TRUE(staged.stage(Stage::Connecting));
    show();
    QTest::mouseClick(bar().button(Control::Microphone), Qt::LeftButton);
    // Gives a request wrongly sent by the disabled button time to reach the mock; without this the
    // empty list below would prove little.
    testing_support::runPosted();
    EXPECT_TRUE(staged.media().muteRequests.isEmpty());
    QTest::mouseClick(bar().button(Control::End), Qt::LeftButton);
    ASSERT_TRUE(
        testing_support::waitUntil([&] { return staged.service().state().is<CallState::Terminal>(); }));
}

TEST_F(CallWindowViewTest, WarningShowsInACapsuleUntilTheServiceClearsIt) {
    // Has to exist before the window is shown, so that layout warnings printed by Qt during the
    // whole test are collected.
    const testing_support::QtWarnings qtWarnings;
    ASSERT_TRUE(staged.stage(Stage::Connected));
    show();
    EXPECT_FALSE(bar().warningLabel()->isVisible());
    // Makes the mock's media control fail with this text, so the click below should lead to a
    // warning in place of a mute.
    staged.media().controlFailure = ru("Микрофон недоступен.");
    QTest::mouseClick(bar().button(Control::Microphone), Qt::LeftButton);
    ASSERT_TRUE(testing_support::waitUntil([&] { return bar().warningLabel()->isVisible(); }));
    EXPECT_EQ(bar().warningLabel()->text(), ru("Микрофон недоступен."));
    EXPECT_EQ(bar().warningLabel()->textFormat(), Qt::PlainText);
    // Centred in the bar, the capsule still holds its whole text.
    QLabel* warning = bar().warningLabel();
    testing_support::runPosted();
    // heightForWidth() is the height the wrapped text needs at the label's current width, so a
    // lower label would cut off lines.
    EXPECT_GE(warning->height(), warning->heightForWidth(warning->width()));
    // The inner width must hold the whole text unwrapped. Together with the height check this
    // rejects a capsule squeezed narrow and grown tall.
    EXPECT_GE(warning->contentsRect().width(), warning->fontMetrics().horizontalAdvance(warning->text()))
        << "a short warning stays on one line";

    // The returned object is kept in a local so that it outlives the wait below, during which the
    // call ends.
    auto ending = staged.service().end();
    ASSERT_TRUE(
        testing_support::waitUntil([&] { return staged.service().state().is<CallState::Terminal>(); }));
    staged.service().dismissTerminal();
    EXPECT_FALSE(bar().warningLabel()->isVisible());
    // Comparing with an empty list, and not just testing for emptiness, makes a failure print the
    // offending messages.
    EXPECT_EQ(qtWarnings.containing(QStringLiteral("Negative sizes")), QStringList())
        << "the emptied capsule is not sized to the height of no text";
}

// A window opened while the service holds a warning shows it at once, a long one wrapped in full.
TEST_F(CallWindowViewTest, AWarningHeldWhenTheWindowOpensShowsAtOnce) {
    ASSERT_TRUE(staged.stage(Stage::Connected));
    const QString text = ru("Камеру не удалось включить: её занимает другое приложение. Закройте его и "
                            "включите камеру снова, звонок тем временем продолжается без видео.");
    // Delivered before show(), so no window exists to receive the event; the text can only come
    // from what the service holds.
    staged.media().deliverEvent(CallMediaSessionEvent::Warning{text});
    show();
    QLabel* warning = bar().warningLabel();
    ASSERT_TRUE(warning->isVisible());
    EXPECT_EQ(warning->text(), text);
    EXPECT_GE(warning->height(), warning->heightForWidth(warning->width()));
    EXPECT_LE(warning->width(), bar().width());
}

TEST_F(CallWindowViewTest, ShowingTheViewReadsThePermissionsAgain) {
    ASSERT_TRUE(staged.stage(Stage::PermissionDenied, Media::Video));
    // Granted in the system settings while the window was closed.
    staged.permissions().state = {CallPermissionState::Status::Allowed, CallPermissionState::Status::Allowed};
    show();
    // The help stays because the call itself is still in its refused phase, while the settings
    // buttons follow the permissions just read and so both disappear.
    EXPECT_TRUE(bar().permissionHelp()->isVisible());
    EXPECT_FALSE(bar().cameraSettingsButton()->isVisible());
    EXPECT_FALSE(bar().microphoneSettingsButton()->isVisible());
}

// ---- the device menu

QStringList menuLines(const QMenu& menu) {
    // Turns the menu into one line per action, so that order, marks and enabled state are compared
    // together. Disabled entries get " (title)", which covers the headings and also the line
    // saying that no device is available.
    QStringList lines;
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            lines << QStringLiteral("--");
            continue;
        }
        lines << action->text() + (action->isChecked() ? QStringLiteral(" ✓") : QString()) +
                     (action->isEnabled() ? QString() : QStringLiteral(" (title)"));
    }
    return lines;
}

TEST_F(CallWindowViewTest, DeviceMenuListsEachKindWithTheSelectedOneMarked) {
    // The catalogue is changed before staging, so the call starts with these devices: no speaker
    // at all, and a second microphone whose name contains characters special to menus or rich
    // text.
    MockCallMediaSession& media = staged.media();
    media.catalog.speakers.clear();
    media.catalog.selectedSpeakerID.reset();
    media.catalog.microphones.append({QStringLiteral("usb-mic"), QStringLiteral("USB & Co <mic>")});
    ASSERT_TRUE(staged.stage(Stage::Connected, Media::Video));
    show();
    QTest::mouseClick(bar().button(Control::Devices), Qt::LeftButton);
    ASSERT_NE(bar().deviceMenu(), nullptr);
    // Qt menus take a single & as the mark of a shortcut letter, so the name's "&" must be doubled
    // to appear as typed. The angle brackets need no such treatment. The empty speaker group keeps
    // its heading and gets a placeholder line.
    EXPECT_EQ(menuLines(*bar().deviceMenu()),
              QStringList({ru("Микрофон (title)"), QStringLiteral("Mock microphone ✓"),
                           QStringLiteral("USB && Co <mic>"), QStringLiteral("--"), ru("Динамики (title)"),
                           ru("Нет доступных устройств (title)"), QStringLiteral("--"), ru("Камера (title)"),
                           QStringLiteral("Mock camera ✓")}));

    // Choosing a device selects it through the service.
    for (QAction* action : bar().deviceMenu()->actions()) {
        // Matching on the ID stored in the action, and not on its text, keeps the choice
        // independent of the escaping above.
        if (action->data().toString() == QStringLiteral("usb-mic")) {
            action->trigger();
        }
    }
    ASSERT_TRUE(testing_support::waitUntil(
        [&] { return staged.service().state().devices.selectedMicrophoneID == QStringLiteral("usb-mic"); }));
}

TEST_F(CallWindowViewTest, DeviceMenuOfAnAudioCallHasNoCameras) {
    ASSERT_TRUE(staged.stage(Stage::IncomingRinging));
    show();
    // Ringing has no devices button; the menu opens once the call is answered and connecting.
    EXPECT_EQ(bar().button(Control::Devices), nullptr);
    auto answering = staged.service().accept();
    ASSERT_TRUE(testing_support::waitUntil([&] { return bar().button(Control::Devices) != nullptr; }));
    // Opened through the bar's method and not by a click, so this check covers the menu's contents
    // alone.
    bar().openDeviceMenu();
    ASSERT_NE(bar().deviceMenu(), nullptr);
    EXPECT_FALSE(menuLines(*bar().deviceMenu()).contains(ru("Камера (title)")));
    EXPECT_TRUE(menuLines(*bar().deviceMenu()).contains(ru("Динамики (title)")));
}

// ---- video surfaces

TEST_F(CallWindowViewTest, VideoSurfacesMountSourcesReplaceNewOnesAndUnmountWhenTheCallEnds) {
    auto remote = std::make_shared<CountingSource>();
    auto local = std::make_shared<CountingSource>();
    staged.media().remoteSource = remote;
    staged.media().localSource = local;
    ASSERT_TRUE(staged.stage(Stage::Connected, Media::Video));
    show();
    ASSERT_NE(view->remoteSurface(), nullptr);
    ASSERT_NE(view->localSurface(), nullptr);
    EXPECT_TRUE(view->remotePlaceholder()->isVisible()) << "no frame has come yet";
    EXPECT_EQ(remote->mounts, 1);
    EXPECT_FALSE(remote->lastMirrored);
    EXPECT_EQ(local->mounts, 1);
    EXPECT_TRUE(local->lastMirrored);
    // Works out to QRect(660, 378, 220, 150): the preview ends 20 pixels from the right edge and
    // 92 from the bottom of the window sized in show().
    EXPECT_EQ(view->localSurface()->geometry(), QRect(900 - 20 - 220, 620 - 92 - 150, 220, 150));

    // The same object again leaves it mounted; a new object replaces it in the same surface.
    CallVideoSurface* surface = view->remoteSurface();
    // The event carries no source of its own, so the view has to look at the session again.
    // Finding the same object there must not cause an unmount and a second mount, which the
    // unchanged counters confirm.
    staged.media().deliverEvent(CallMediaSessionEvent::VideoChanged{});
    EXPECT_EQ(remote->mounts, 1);
    EXPECT_EQ(remote->unmounts, 0);
    auto replacement = std::make_shared<CountingSource>();
    staged.media().remoteSource = replacement;
    staged.media().deliverEvent(CallMediaSessionEvent::VideoChanged{});
    // The surface survives the swap; only its source changes, with one unmount of the old and one
    // mount of the new.
    EXPECT_EQ(view->remoteSurface(), surface);
    EXPECT_EQ(remote->unmounts, 1);
    EXPECT_EQ(replacement->mounts, 1);

    // Turning the camera off takes the preview away.
    QTest::mouseClick(bar().button(Control::Camera), Qt::LeftButton);
    ASSERT_TRUE(testing_support::waitUntil([&] { return !staged.service().state().isCameraEnabled; }));
    EXPECT_EQ(view->localSurface(), nullptr);
    EXPECT_EQ(local->unmounts, 1);

    // A finished call shows the audio stage and no video at all.
    auto ending = staged.service().end();
    ASSERT_TRUE(
        testing_support::waitUntil([&] { return staged.service().state().is<CallState::Terminal>(); }));
    EXPECT_EQ(view->remoteSurface(), nullptr);
    // Removing the surface must also release its source: the replacement is unmounted once, just
    // as the first source was when it was swapped out.
    EXPECT_EQ(replacement->unmounts, 1);
    EXPECT_TRUE(view->initialLabel()->isVisible());
    EXPECT_TRUE(view->headerPeer()->isVisible());
}

// ---- the peer's picture

QImage filled(const QColor& colour) {
    // One flat colour makes the brightness of the whole frame known, so the black detection has no
    // mixed areas to judge.
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

TEST_F(CallWindowViewTest, PeersPictureGivesWayToThePlaceholderWhileItsCameraSendsNothingOrBlack) {
    auto remote = std::make_shared<CallVideoFrameSource>();
    staged.media().remoteSource = remote;
    ASSERT_TRUE(staged.stage(Stage::Connected, Media::Video));
    show();
    const auto placeholder = [&] { return view->remotePlaceholder()->isVisible(); };
    const auto picture = [&] {
        // All three must hold: the view reports a picture, its surface is on screen, and so is the
        // scrim. The result is therefore false as soon as one of them is missing, which is why the
        // first checks below test the parts separately.
        return view->showsRemotePicture() && view->remoteSurface()->isVisible() && view->scrim()->isVisible();
    };
    ASSERT_NE(view->remoteSurface(), nullptr);
    EXPECT_TRUE(placeholder()) << "no frame yet";
    EXPECT_FALSE(view->remoteSurface()->isVisible());
    EXPECT_FALSE(view->scrim()->isVisible());

    remote->present(filled(QColor(120, 140, 160)));
    EXPECT_TRUE(picture());
    EXPECT_FALSE(placeholder());

    // A switched-off camera's track: black frames, then none.
    remote->present(filled(Qt::black));
    EXPECT_TRUE(placeholder());
    EXPECT_FALSE(picture());
    // Not pure black but close to it, so the detection needs a tolerance; comparing with exact
    // zero would bring the picture back here.
    remote->present(filled(QColor(20, 20, 20)));
    EXPECT_TRUE(placeholder()) << "still black to the eye";

    remote->present(filled(QColor(200, 180, 160)));
    EXPECT_TRUE(picture());
    // Stops one second short of the stall time, after which a new frame restarts the count. The
    // second advance also ends one second short of it, measured from that frame, so the picture
    // stays. The final second reaches kStall exactly, and the placeholder must appear at that
    // point.
    clock.advance(CallVideoSurface::kStall - 1s);
    testing_support::runPosted();
    remote->present(filled(QColor(200, 180, 160)));
    clock.advance(CallVideoSurface::kStall - 1s);
    testing_support::runPosted();
    EXPECT_TRUE(picture()) << "frames keep coming";
    clock.advance(1s);
    testing_support::runPosted();
    EXPECT_TRUE(placeholder()) << "no frame for the stall time";
    // If the stalled source were unmounted, the surface would no longer receive the frame
    // presented next and the picture could not return.
    EXPECT_EQ(view->remoteSurface()->source(), remote.get()) << "still mounted, to see the picture return";

    remote->present(filled(QColor(200, 180, 160)));
    EXPECT_TRUE(picture());
}

TEST_F(CallWindowViewTest, PlaceholderStaysClearOfTheLocalPreviewInTheSmallestWindow) {
    staged.media().remoteSource = std::make_shared<CallVideoFrameSource>();
    staged.media().localSource = std::make_shared<CallVideoFrameSource>();
    ASSERT_TRUE(staged.stage(Stage::Connected, Media::Video));
    show();
    view->resize(620, 480);
    testing_support::runPosted();
    ASSERT_NE(view->localSurface(), nullptr);
    ASSERT_TRUE(view->remotePlaceholder()->isVisible());
    // Checks the placeholder's texts and not its own rectangle, which may reach under the preview.
    // mapTo() converts each label's position into the view's coordinates, so it can be compared
    // with the preview's rectangle.
    for (const QLabel* part : view->remotePlaceholder()->findChildren<QLabel*>()) {
        const QRect shown(part->mapTo(view.get(), QPoint()), part->size());
        EXPECT_FALSE(shown.intersects(view->localSurface()->geometry())) << part->text().toStdString();
    }
}

// Every text over a white picture, measured on the pixels at its edge as the eye sees them.
TEST_F(CallWindowViewTest, TextsOverAWhitePictureKeepTheirContrast) {
    auto remote = std::make_shared<CallVideoFrameSource>();
    // Presented before a surface is mounted, so the picture asserted below depends on the source
    // keeping its latest frame for a later mount.
    remote->present(filled(Qt::white));
    staged.media().remoteSource = remote;
    staged.media().controlFailure = ru("Микрофон недоступен.");
    ASSERT_TRUE(staged.stage(Stage::Connected, Media::Video));
    show();
    // A warning in its capsule over the picture too.
    QTest::mouseClick(bar().button(Control::Microphone), Qt::LeftButton);
    ASSERT_TRUE(testing_support::waitUntil([&] { return bar().warningLabel()->isVisible(); }));
    ASSERT_TRUE(view->showsRemotePicture());
    testing_support::runPosted();
    // Grabs the window with its children painted together, so the pixels include the scrim and
    // capsules over the white picture. They are then addressed by widget coordinates, which
    // presumes one image pixel per widget pixel.
    const QImage image = view->grab().toImage().convertToFormat(QImage::Format_RGB32);

    int measured = 0;
    for (const QLabel* label : view->findChildren<QLabel*>()) {
        // Hidden and empty labels have no text to read, and disabled ones are left out of the
        // contrast requirement.
        if (!label->isVisible() || label->text().isEmpty() || !label->isEnabled()) {
            continue;
        }
        const QRect box(label->mapTo(view.get(), QPoint()), label->size());
        // The lightest pixel just above and below the label: the worst ground its text has.
        double worst = 21;
        // The search starts from 21, the highest contrast ratio there is (black on white), so each
        // sampled pixel can only lower it.
        const QColor text = label->palette().color(QPalette::WindowText);
        for (int x = box.left(); x <= box.right(); ++x) {
            // Samples the rows just outside the label, because pixels inside it may belong to the
            // letters themselves. Rows beyond the window's edge are skipped.
            for (const int y : {box.top() - 1, box.bottom() + 1}) {
                if (image.rect().contains(x, y)) {
                    worst = std::min(worst, VelarinTheme::contrast(text, image.pixelColor(x, y)));
                }
            }
        }
        // 4.5 is the minimum ratio that the WCAG accessibility guidelines set at level AA for text
        // of normal size.
        EXPECT_GE(worst, 4.5) << label->text().toStdString();
        ++measured;
    }
    // Guards against an empty success: if the labels were hidden or not found, the loop would
    // check nothing and still pass.
    EXPECT_GE(measured, 8) << "the header's three lines, the timer and the captions";
}

} // namespace
