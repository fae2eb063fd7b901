/*
 * Checks the functions that turn a call's state into what is shown, namely the timer, the status
 * lines, the peer's names and the control bar, and the rule that decides whether an open-call
 * request is honoured. No window is built: small helpers put together a state, a table row hands
 * it to the function, and the result is compared with the row's expected value. Time is passed in
 * as a fixed moment, so nothing depends on the real clock.
 */
#include "calls/ui/CallControls.h"
#include "calls/ui/CallOpenRequest.h"
#include "calls/ui/CallWindowText.h"

#include "core/Utf8Text.h"
#include "ui/Symbols.h"

#include <gtest/gtest.h>

namespace {

using Kind = CallState::TerminalReason::Kind;
using Tone = CallWindowText::Status::Tone;

// Only differences from this moment matter to the results; the date itself plays no part.
const QDateTime kNow = QDateTime(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC);
const QUuid kCall = QUuid::fromString(QStringLiteral("c0ffee00-1234-4abc-9def-00000000000c"));
// Contains hex letters, so its upper-case text really differs from its lower-case text in the
// request rows.
const QUuid kTab = QUuid::fromString(QStringLiteral("7ab00000-1234-4abc-9def-0000000000aa"));
const QUuid kOtherTab = QUuid::fromString(QStringLiteral("7ab00000-1234-4abc-9def-0000000000bb"));

// Gives a state in which nothing is missing: a named peer, one microphone, one camera, and the
// camera on exactly when the call is a video call. A row that needs a muted, switched-off or
// absent device changes this through with() or without().
CallState inPhase(CallState::Phase phase, CallState::Media media = CallState::Media::Audio,
                  std::optional<QString> name = QStringLiteral("Борис")) {
    CallState state;
    state.phase = std::move(phase);
    state.callID = kCall;
    state.peerName = std::move(name);
    state.media = media;
    state.isCameraEnabled = media == CallState::Media::Video;
    state.devices.microphones = {QStringLiteral("mic")};
    state.devices.cameras = {QStringLiteral("camera")};
    return state;
}

// The outer braces make the Terminal and the inner ones its reason. No message and an empty
// message are different inputs here, and the status rows try both.
CallState::Terminal terminal(Kind kind, std::optional<QString> message = std::nullopt) {
    return {{kind, std::move(message)}};
}

// ---- the call timer

struct TimerCase {
    const char* name;
    qint64 elapsedMs; // negative: a start after now
    const char* expected;
};

class CallTimerTest : public ::testing::TestWithParam<TimerCase> {};

TEST_P(CallTimerTest, ReadsTheWholeSecondsSinceTheStart) {
    const TimerCase& c = GetParam();
    // The start is derived from the row by going back from now: 75'999 gives a start 75.999 s
    // earlier, and its 75 whole seconds read 1:15. A negative value moves the start past now, as
    // -1'500 puts it 1.5 s ahead.
    EXPECT_EQ(CallWindowText::callTimer(kNow.addMSecs(-c.elapsedMs), kNow), QString::fromLatin1(c.expected));
}

// The rows sit on the edges of the format. At 3'599'000 ms the hours are still left out, and one
// second later they appear. 3'725'000 ms is 3600 + 120 + 5 seconds, so minutes and seconds are
// padded to 1:02:05. Hours do not roll over into days: 90'061 s is 25 hours and 61 seconds,
// 25:01:01. A start in the future reads as zero, however far away it is.
INSTANTIATE_TEST_SUITE_P(Elapsed, CallTimerTest,
                         ::testing::Values(TimerCase{"JustStarted", 0, "0:00"},
                                           TimerCase{"AlmostASecondIsStillNone", 999, "0:00"},
                                           TimerCase{"SeventyFiveSeconds", 75'000, "1:15"},
                                           TimerCase{"FractionIsDroppedNotRounded", 75'999, "1:15"},
                                           TimerCase{"LastSecondBeforeAnHour", 3'599'000, "59:59"},
                                           TimerCase{"AnHourAddsTheHours", 3'600'000, "1:00:00"},
                                           TimerCase{"HourMinutesAndSecondsArePadded", 3'725'000, "1:02:05"},
                                           TimerCase{"MoreThanADay", 90'061'000, "25:01:01"},
                                           TimerCase{"StartALittleInTheFuture", -1'500, "0:00"},
                                           TimerCase{"StartFarInTheFuture", -7'200'000, "0:00"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the window's status line and the banner's, phase by phase

struct StatusCase {
    const char* name;
    CallState state;
    const char* window; // at kNow
    Tone tone;
    // True in the rows where a connection is being made or restored, and false in the others.
    bool spinner;
    // The banner's wording, which never carries the running time: a connected call reads 1:15 in
    // the window and a fixed phrase here.
    const char* banner;
};

class CallStatusTextTest : public ::testing::TestWithParam<StatusCase> {};

// The window's status is made without a time and is given one only when its text is read, so one
// status can be read again as the seconds pass. The banner's function takes no time at all.
TEST_P(CallStatusTextTest, WindowAndBannerWordThePhaseTheirOwnWay) {
    const StatusCase& c = GetParam();
    const CallWindowText::Status status = CallWindowText::status(c.state);
    EXPECT_EQ(status.textAt(kNow), text(c.window));
    EXPECT_EQ(status.tone, c.tone);
    EXPECT_EQ(status.spinner, c.spinner);
    EXPECT_EQ(CallWindowText::compactStatus(c.state), text(c.banner));
}

// 75 seconds before kNow, which is where the 1:15 in the rows comes from. It has to stay below
// kNow and above the table: objects in one source file are initialised in the order they are
// written.
const QDateTime kStarted = kNow.addSecs(-75);

// Each finished call reads the same in both places. A refused permission and a failure take the
// warning tone, the other endings the dimmed one. A failure shows its own message when it has one;
// a missing message and an empty one both fall back to the general sentence, so the line is never
// blank.
INSTANTIATE_TEST_SUITE_P(
    Phases, CallStatusTextTest,
    ::testing::Values(
        StatusCase{"Idle", CallState{}, "", Tone::Plain, false, ""},
        StatusCase{"OutgoingRinging", inPhase(CallState::OutgoingRinging{}), "Вызываем…", Tone::Dimmed, false,
                   "Звоним…"},
        StatusCase{"IncomingAudio", inPhase(CallState::IncomingRinging{}), "Входящий аудиозвонок",
                   Tone::Plain, false, "Входящий звонок"},
        StatusCase{"IncomingVideo", inPhase(CallState::IncomingRinging{}, CallState::Media::Video),
                   "Входящий видеозвонок", Tone::Plain, false, "Входящий звонок"},
        StatusCase{"Connecting", inPhase(CallState::Connecting{}), "Защищённое соединение…", Tone::Plain,
                   true, "Соединяем…"},
        StatusCase{"ConnectedShowsTheTimer", inPhase(CallState::Connected{kStarted}), "1:15", Tone::Plain,
                   false, "Идёт звонок"},
        StatusCase{"ReconnectingKeepsTheTimerRunning", inPhase(CallState::Reconnecting{kStarted}),
                   "Восстанавливаем сеть · 1:15", Tone::Plain, true, "Восстанавливаем сеть…"},
        StatusCase{"Declined", inPhase(terminal(Kind::Declined)), "Звонок отклонён", Tone::Dimmed, false,
                   "Звонок отклонён"},
        StatusCase{"Ended", inPhase(terminal(Kind::Ended)), "Звонок завершён", Tone::Dimmed, false,
                   "Звонок завершён"},
        StatusCase{"Missed", inPhase(terminal(Kind::Missed)), "Пропущенный звонок", Tone::Dimmed, false,
                   "Пропущенный звонок"},
        StatusCase{"Busy", inPhase(terminal(Kind::Busy)), "Собеседник занят", Tone::Dimmed, false,
                   "Собеседник занят"},
        StatusCase{"Cancelled", inPhase(terminal(Kind::Cancelled)), "Звонок отменён", Tone::Dimmed, false,
                   "Звонок отменён"},
        StatusCase{"PermissionDeniedIsAWarning", inPhase(terminal(Kind::PermissionDenied)),
                   "Нет доступа к камере или микрофону", Tone::Warning, false,
                   "Нет доступа к камере или микрофону"},
        StatusCase{
            "FailedShowsItsMessage",
            inPhase(terminal(Kind::Failed, QStringLiteral("Сервер вернул некорректные параметры звонка."))),
            "Сервер вернул некорректные параметры звонка.", Tone::Warning, false,
            "Сервер вернул некорректные параметры звонка."},
        StatusCase{"FailedWithoutAMessage", inPhase(terminal(Kind::Failed)),
                   "Не удалось установить соединение", Tone::Warning, false,
                   "Не удалось установить соединение"},
        StatusCase{"FailedWithAnEmptyMessageSaysWhy", inPhase(terminal(Kind::Failed, QString())),
                   "Не удалось установить соединение", Tone::Warning, false,
                   "Не удалось установить соединение"}),
    [](const auto& info) { return std::string(info.param.name); });

// Emptiness is asked without a time: a connected call counts as having a status although its text
// depends on when it is read.
TEST(CallStatusTextTest, IdleShowsNoStatusAndAnyOtherPhaseDoes) {
    EXPECT_TRUE(CallWindowText::status(CallState{}).isEmpty());
    EXPECT_FALSE(CallWindowText::status(inPhase(CallState::Connected{kStarted})).isEmpty());
    EXPECT_FALSE(CallWindowText::status(inPhase(CallState::Connecting{})).isEmpty());
}

// ---- names

struct NameCase {
    const char* name;
    // No value and a string of blanks both mean that the peer has no name.
    std::optional<QString> peerName;
    const char* stage;
    // Has a shorter fallback than the stage when there is no name; with a name the two agree.
    const char* header;
    const char* initial;
};

class CallPeerNameTest : public ::testing::TestWithParam<NameCase> {};

// The phase and the media are the same for each row, so only the name can make a difference.
TEST_P(CallPeerNameTest, StageHeaderAndCircleNameThePeer) {
    const NameCase& c = GetParam();
    const CallState state = inPhase(CallState::Connecting{}, CallState::Media::Video, c.peerName);
    EXPECT_EQ(CallWindowText::peerName(state), text(c.stage));
    EXPECT_EQ(CallWindowText::headerName(state), text(c.header));
    EXPECT_EQ(CallWindowText::initial(state), text(c.initial));
}

// The initial is upper-cased, while the name itself is left as written. The emoji row joins two
// symbols with an invisible joiner, which makes five UTF-16 units that the reader sees as one
// character; cutting after the first unit would leave half of a surrogate pair. The markup row
// expects its tags back untouched, with the opening bracket as the initial.
INSTANTIATE_TEST_SUITE_P(
    Names, CallPeerNameTest,
    ::testing::Values(NameCase{"Named", QStringLiteral("борис"), "борис", "борис", "Б"},
                      NameCase{"NoName", std::nullopt, "Защищённый звонок", "Звонок", "?"},
                      NameCase{"EmptyNameCountsAsNone", QStringLiteral("  "), "Защищённый звонок", "Звонок",
                               "?"},
                      NameCase{"InitialIsAWholeCharacter", text("👩‍💻 Анна"),
                               "👩‍💻 Анна", "👩‍💻 Анна", "👩‍💻"},
                      NameCase{"MarkupIsJustText", QStringLiteral("<b>x</b>"), "<b>x</b>", "<b>x</b>", "<"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the control bar

struct ControlsCase {
    const char* name;
    CallState state;
    // Whether the media can be controlled yet. It greys out the microphone and the cameras, but
    // not the buttons that answer or end the call, nor the devices button.
    bool canControlMedia;
    CallControlBar::Layout layout;
    // Compared in order, so a row fixes the buttons' places as well as their looks.
    std::vector<CallControl> buttons;
    bool permissionHelp;
};

using CK = CallControl::Kind;
using Disc = CallControl::Disc;

// Muting changes the title, the symbol and the disc together, and the title then names what a
// press will do. Being enabled is independent of that.
CallControl mic(bool enabled, bool muted = false) {
    return muted ? CallControl{CK::Microphone, text("Включить звук"), Symbols::micSlashFill, Disc::Warning,
                               enabled}
                 : CallControl{CK::Microphone, text("Микрофон"), Symbols::micFill, Disc::Neutral, enabled};
}
// Follows the microphone's pattern: the off state takes the warning disc and a title that offers
// to switch the camera on.
CallControl camera(bool enabled, bool on = true) {
    return on ? CallControl{CK::Camera, text("Камера"), Symbols::videoFill, Disc::Neutral, enabled}
              : CallControl{CK::Camera, text("Включить камеру"), Symbols::videoSlashFill, Disc::Warning,
                            enabled};
}
CallControl switcher(bool enabled) {
    return {CK::CameraSwitch, text("Сменить"), Symbols::arrowTriangle2CirclepathCamera, Disc::Neutral,
            enabled};
}
const CallControl kDevices{CK::Devices, text("Устройства"), Symbols::sliderHorizontal3, Disc::Neutral, true};
// Cancelling and ending are the same kind of button with the same symbol and disc; the title alone
// tells them apart. Outgoing ringing cancels, and the phases after it end.
const CallControl kCancel{CK::End, text("Отменить"), Symbols::phoneDownFill, Disc::Negative, true};
const CallControl kEnd{CK::End, text("Завершить"), Symbols::phoneDownFill, Disc::Negative, true};

// Sets both flags outright, so it also overrides the camera flag that inPhase() derived from the
// media.
CallState with(CallState state, bool muted, bool cameraOn) {
    state.isMuted = muted;
    state.isCameraEnabled = cameraOn;
    return state;
}

// The computer lists no microphone (camera).
CallState without(CallState state, bool microphone, bool camera) {
    // The flags say what to take away: true empties that list, false leaves it as it was.
    if (microphone) {
        state.devices.microphones.clear();
    }
    if (camera) {
        state.devices.cameras.clear();
    }
    return state;
}
// Shares its symbol and disc with the muted button, but is disabled and titled as missing, because
// a press could not help.
const CallControl kNoMicrophone{CK::Microphone, text("Нет микрофона"), Symbols::micSlashFill, Disc::Warning,
                                false};
const CallControl kNoCamera{CK::Camera, text("Нет камеры"), Symbols::videoSlashFill, Disc::Warning, false};

class CallControlBarTest : public ::testing::TestWithParam<ControlsCase> {};

// The buttons are copied into a vector so that they can be compared with the row's own list in one
// step, including order, titles, symbols, discs and the enabled flag.
TEST_P(CallControlBarTest, ShowsThePhasesButtonsEnabledByMediaReadiness) {
    const ControlsCase& c = GetParam();
    const CallControlBar bar = CallControlBar::of(c.state, c.canControlMedia);
    EXPECT_EQ(bar.layout, c.layout);
    EXPECT_EQ(std::vector<CallControl>(bar.buttons.begin(), bar.buttons.end()), c.buttons);
    EXPECT_EQ(bar.permissionHelp, c.permissionHelp);
}

// The symbols an answer brings are drawn ahead while the call rings; one missing from that list is
// parsed in the answer's repaint instead.
TEST_P(CallControlBarTest, InCallSymbolsAreAmongThoseDrawnAheadOfTheAnswer) {
    const ControlsCase& c = GetParam();
    const CallControlBar bar = CallControlBar::of(c.state, c.canControlMedia);
    // The same rows serve both tests; one whose bar is not an in-call bar has nothing to check
    // here and passes.
    if (bar.layout != CallControlBar::Layout::InCall) {
        return;
    }
    // The media is optional in a state, so a fallback is needed to make the call; the in-call rows
    // set it through inPhase().
    const QList<QLatin1StringView> ahead =
        CallControlBar::inCallSymbols(c.state.media.value_or(CallState::Media::Audio));
    // Checked in one direction: the list may hold symbols that this bar does not show, but each
    // symbol on the bar must be in it.
    for (const CallControl& button : bar.buttons) {
        EXPECT_TRUE(ahead.contains(button.symbol)) << QString(button.symbol).toStdString();
    }
}

using Layout = CallControlBar::Layout;
const auto kVideo = CallState::Media::Video;

// An incoming call can be answered or declined before the media are ready, while the microphone
// and camera buttons wait for them. A missing device is announced only once the media can be
// controlled: connecting with both lists empty still shows the ordinary disabled buttons, whereas
// a connected call with no camera shows the missing-camera button and disables the switch.
// Finished calls have no buttons, and the permission help appears only after a refused permission.
INSTANTIATE_TEST_SUITE_P(
    Phases, CallControlBarTest,
    ::testing::Values(
        ControlsCase{"IdleHasNone", CallState{}, true, Layout::None, {}, false},
        ControlsCase{"IncomingAnswersEvenBeforeMedia",
                     inPhase(CallState::IncomingRinging{}),
                     false,
                     Layout::Answer,
                     {{CK::Decline, text("Отклонить"), Symbols::phoneDownFill, Disc::Negative, true},
                      {CK::Accept, text("Ответить"), Symbols::phoneFill, Disc::Positive, true}},
                     false},
        ControlsCase{"OutgoingAudioCancelsAndWaitsForMedia",
                     inPhase(CallState::OutgoingRinging{}),
                     false,
                     Layout::InCall,
                     {mic(false), kDevices, kCancel},
                     false},
        ControlsCase{"OutgoingVideoDisablesMicrophoneAndCameras",
                     inPhase(CallState::OutgoingRinging{}, kVideo),
                     false,
                     Layout::InCall,
                     {mic(false), camera(false), switcher(false), kDevices, kCancel},
                     false},
        ControlsCase{"ConnectingEnds",
                     inPhase(CallState::Connecting{}),
                     false,
                     Layout::InCall,
                     {mic(false), kDevices, kEnd},
                     false},
        ControlsCase{"ConnectedVideoWithMediaReady",
                     inPhase(CallState::Connected{kStarted}, kVideo),
                     true,
                     Layout::InCall,
                     {mic(true), camera(true), switcher(true), kDevices, kEnd},
                     false},
        ControlsCase{"MutedWithCameraOff",
                     with(inPhase(CallState::Connected{kStarted}, kVideo), true, false),
                     true,
                     Layout::InCall,
                     {mic(true, true), camera(true, false), switcher(true), kDevices, kEnd},
                     false},
        ControlsCase{"ReconnectingWithMediaNotReady",
                     inPhase(CallState::Reconnecting{kStarted}, kVideo),
                     false,
                     Layout::InCall,
                     {mic(false), camera(false), switcher(false), kDevices, kEnd},
                     false},
        ControlsCase{"ConnectedVideoWithoutACameraSaysSo",
                     without(inPhase(CallState::Connected{kStarted}, kVideo), false, true),
                     true,
                     Layout::InCall,
                     {mic(true), kNoCamera, switcher(false), kDevices, kEnd},
                     false},
        ControlsCase{"ConnectedWithoutAMicrophoneSaysSo",
                     without(inPhase(CallState::Connected{kStarted}), true, false),
                     true,
                     Layout::InCall,
                     {kNoMicrophone, kDevices, kEnd},
                     false},
        ControlsCase{"BeforeTheMediaAreUpMissingDevicesAreNotAnnounced",
                     without(inPhase(CallState::Connecting{}, kVideo), true, true),
                     false,
                     Layout::InCall,
                     {mic(false), camera(false), switcher(false), kDevices, kEnd},
                     false},
        ControlsCase{"EndedOnlyCloses", inPhase(terminal(Kind::Ended)), true, Layout::Terminal, {}, false},
        ControlsCase{"PermissionDeniedOffersHelp",
                     inPhase(terminal(Kind::PermissionDenied)),
                     false,
                     Layout::Terminal,
                     {},
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the open-call request

struct OpenCase {
    const char* name;
    // Its type counts as well as its value: the right call id held as text is refused.
    QVariant object;
    QVariantMap userInfo;
    // The call the asking tab holds now; without a value there is nothing to open, whatever the
    // request names.
    std::optional<QUuid> current;
    bool honoured;
};

class CallOpenRequestTest : public ::testing::TestWithParam<OpenCase> {};

// The asking tab is kTab in each row, so a profile naming kOtherTab stands for a request meant for
// someone else.
TEST_P(CallOpenRequestTest, OnlyARequestForThisTabsCurrentCallIsHonoured) {
    const OpenCase& c = GetParam();
    EXPECT_EQ(CallOpenRequest::isHonoured(c.object, c.userInfo, c.current, kTab), c.honoured);
}

// Takes any variant, so that rows can put a value of the wrong type under the key, not just a
// wrong text.
QVariantMap profile(const QVariant& value) {
    return {{CallOpenRequest::kProfileKey, value}};
}

// Only a readable profile can turn a request away. The rows with a QUuid value and with braces
// both carry the other tab's id and are still honoured, which shows that the value was ignored:
// had it been read, the answer would be false. The object gets no such leniency, and text, a
// number, an invalid variant or another call's id are each refused.
INSTANTIATE_TEST_SUITE_P(
    Requests, CallOpenRequestTest,
    ::testing::Values(
        OpenCase{"CurrentCallWithoutProfile", QVariant::fromValue(kCall), {}, kCall, true},
        OpenCase{"ThisTabInLowerCase", QVariant::fromValue(kCall),
                 profile(kTab.toString(QUuid::WithoutBraces)), kCall, true},
        OpenCase{"ThisTabInUpperCase", QVariant::fromValue(kCall),
                 profile(kTab.toString(QUuid::WithoutBraces).toUpper()), kCall, true},
        OpenCase{"AnotherTab", QVariant::fromValue(kCall), profile(kOtherTab.toString(QUuid::WithoutBraces)),
                 kCall, false},
        OpenCase{"ProfileTextThatIsNoUuidCountsAsNone", QVariant::fromValue(kCall),
                 profile(QStringLiteral("not-a-uuid")), kCall, true},
        OpenCase{"ProfileThatIsNoTextCountsAsNone", QVariant::fromValue(kCall),
                 profile(QVariant::fromValue(kOtherTab)), kCall, true},
        OpenCase{"ProfileWithBracesIsNotAUuidText", QVariant::fromValue(kCall),
                 profile(kOtherTab.toString(QUuid::WithBraces)), kCall, true},
        OpenCase{"AnotherCall", QVariant::fromValue(QUuid::createUuid()), {}, kCall, false},
        OpenCase{"NoCurrentCall", QVariant::fromValue(kCall), {}, std::nullopt, false},
        OpenCase{"ObjectIsTextNotACallID", QVariant(kCall.toString(QUuid::WithoutBraces)), {}, kCall, false},
        OpenCase{"NoObject", QVariant(), {}, kCall, false},
        OpenCase{"ObjectOfAnotherType", QVariant(42), {}, kCall, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
