/*
 * Checks the state machine of a call: CallState::reducing takes an event and returns the next
 * state. A table gives the expected effect of each event in each of seven phases; the table test
 * builds the phase with stateIn, applies the cell to a copy and compares that copy with the
 * reducer's result. Tests of short sequences then cover what one step can't show, such as a start
 * date that outlives a reconnect. A long random walk over two call ids checks after each step that
 * the fields still agree with one another.
 */
#include "calls/core/CallState.h"

#include "CallStatePrinters.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <random>
#include <string>

namespace {

using Event = CallState::Event;
using Kind = CallState::TerminalReason::Kind;
using Media = CallState::Media;

const QUuid kCall = QUuid::fromString(QStringLiteral("c0ffee00-1234-4abc-9def-0000000000a1"));
// States built by stateIn belong to kCall, so an event with this id is foreign to them.
const QUuid kOtherCall = QUuid::fromString(QStringLiteral("c0ffee00-1234-4abc-9def-0000000000b2"));
const QUuid kPeer = QUuid::fromString(QStringLiteral("5eed0000-1234-4abc-9def-000000000001"));
const QDateTime kT1 = QDateTime(QDate(2026, 12, 1), QTime(12, 0, 0), Qt::UTC);
// 12:01:30 against kT1's 12:00:00. Phases that already carry a date hold kT1 and the table's
// Connected event brings kT2, so a result shows which of the two the reducer kept.
const QDateTime kT2 = kT1.addSecs(90);

// The selected camera sits between two others, so its removal leaves a choice of neighbours. No
// speaker is selected, so selecting one is a visible change.
CallDeviceState sampleDevices() {
    CallDeviceState devices;
    devices.microphones = {QStringLiteral("mic-1"), QStringLiteral("mic-2")};
    devices.speakers = {QStringLiteral("spk-1")};
    devices.cameras = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    devices.selectedMicrophoneID = QStringLiteral("mic-2");
    devices.selectedCameraID = QStringLiteral("b");
    return devices;
}

// A reason without a message. Failures that carry a text are built with TerminalReason::failed
// instead.
CallState::TerminalReason reason(Kind kind) {
    return {kind, std::nullopt};
}

// The seven columns of the transition table.
enum class Column { Idle, OutgoingRinging, IncomingRinging, Connecting, Connected, Reconnecting, Terminal };
// The position here is also the index into a row's cells: kColumns[4] is Connected, so cells[4]
// must describe the connected phase. Reordering one without the other would check cells against
// the wrong phase.
constexpr std::array kColumns{Column::Idle,       Column::OutgoingRinging, Column::IncomingRinging,
                              Column::Connecting, Column::Connected,       Column::Reconnecting,
                              Column::Terminal};

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a column is added. The return after it serves values outside the enum.
const char* columnName(Column column) {
    switch (column) {
    case Column::Idle:
        return "idle";
    case Column::OutgoingRinging:
        return "outgoingRinging";
    case Column::IncomingRinging:
        return "incomingRinging";
    case Column::Connecting:
        return "connecting";
    case Column::Connected:
        return "connected";
    case Column::Reconnecting:
        return "reconnecting";
    case Column::Terminal:
        return "terminal";
    }
    return "";
}

// A video call with devices, in the column's phase; idle holds only the devices. The connected date
// is t1 wherever a phase carries one.
CallState stateIn(Column column) {
    CallState state;
    state.devices = sampleDevices();
    // Idle gets no call id, peer or media, in line with the rule the random walk checks: a call id
    // exists exactly outside idle.
    if (column == Column::Idle) {
        return state;
    }
    state.callID = kCall;
    state.peerID = kPeer;
    // The name differs from the one that the Start and Incoming events carry. Were a running call
    // overwritten by such an event with the same call id and peer, the name would still give it
    // away.
    state.peerName = QStringLiteral("Борис");
    // Just the incomingRinging column is an incoming call. Connecting, connected, reconnecting and
    // terminal are built as outgoing ones.
    state.direction =
        column == Column::IncomingRinging ? CallState::Direction::Incoming : CallState::Direction::Outgoing;
    state.media = Media::Video;
    // Starts switched on so that the SetCameraEnabled row, which sends false, has something to
    // change.
    state.isCameraEnabled = true;
    switch (column) {
    case Column::Idle:
        // Not reached, since idle returned above. The case keeps the switch complete.
        break;
    case Column::OutgoingRinging:
        state.phase = CallState::OutgoingRinging{};
        break;
    case Column::IncomingRinging:
        state.phase = CallState::IncomingRinging{};
        break;
    case Column::Connecting:
        state.phase = CallState::Connecting{};
        break;
    case Column::Connected:
        state.phase = CallState::Connected{kT1};
        break;
    case Column::Reconnecting:
        state.phase = CallState::Reconnecting{kT1};
        break;
    case Column::Terminal:
        state.phase = CallState::Terminal{reason(Kind::Ended)};
        break;
    }
    return state;
}

// What a cell does to the column's state: nothing (the result equals the input), or a change of
// exactly the named fields.
using Change = std::function<void(CallState&)>;
using Cell = std::optional<Change>;
// An empty cell is a claim of its own: the event must leave the whole state equal to the input.
const Cell kSame = std::nullopt;

// Touches the phase alone, so a cell made with it also claims that ids, flags, devices and error
// stay as they were. The phase is captured by value and outlives the call that built the cell.
Cell to(CallState::Phase phase) {
    return Change([phase](CallState& s) { s.phase = phase; });
}
// No message goes with these endings, and the cell leaves the error field untouched, hence empty.
Cell ends(Kind kind) {
    return to(CallState::Terminal{reason(kind)});
}

// The event is built by a function of the call id, so one row yields both the event for the call
// under test and the same event for a foreign call. The device rows ignore the id.
struct TableRow {
    const char* name;
    std::function<Event(QUuid)> event;
    // idle, outgoingRinging, incomingRinging, connecting, connected(t1), reconnecting(t1), terminal
    std::array<Cell, 7> cells;
};

// GoogleTest prints a parameter through this operator. Without it the row would show up as raw
// bytes.
std::ostream& operator<<(std::ostream& out, const TableRow& row) {
    return out << row.name;
}

// Has no microphones or speakers at all. The Devices row therefore proves that the device state is
// replaced as a whole: with a merge, mic-1, mic-2 and the selected mic-2 would survive.
CallDeviceState replacementDevices() {
    CallDeviceState devices;
    devices.cameras = {QStringLiteral("usb")};
    devices.selectedCameraID = QStringLiteral("usb");
    return devices;
}

// Applied to the idle state, which holds the sample devices. They are not mentioned here, so they
// must survive the start of a call. The camera is on because the event asks for video.
const Cell kBeginOutgoing = Change([](CallState& s) {
    s.phase = CallState::OutgoingRinging{};
    s.callID = kCall;
    s.peerID = kPeer;
    s.peerName = QStringLiteral("Анна");
    s.direction = CallState::Direction::Outgoing;
    s.media = Media::Video;
    s.isCameraEnabled = true;
});
const Cell kBeginIncoming = Change([](CallState& s) {
    s.phase = CallState::IncomingRinging{};
    s.callID = kCall;
    s.peerID = kPeer;
    s.peerName = QStringLiteral("Анна");
    s.direction = CallState::Direction::Incoming;
    s.media = Media::Video;
    s.isCameraEnabled = true;
});
// The same text must land in two places, the error field and the terminal reason. The random walk
// checks that the two agree.
const Cell kFail = Change([](CallState& s) {
    s.error = QStringLiteral("нет сети");
    s.phase = CallState::Terminal{CallState::TerminalReason::failed(QStringLiteral("нет сети"))};
});
const Cell kMute = Change([](CallState& s) { s.isMuted = true; });
const Cell kCameraOff = Change([](CallState& s) { s.isCameraEnabled = false; });
// The sample devices list just spk-1, so this cell states that the reducer records the requested
// id without looking it up in the list.
const Cell kSelect = Change([](CallState& s) { s.devices.selectedSpeakerID = QStringLiteral("missing"); });
const Cell kReplaceDevices = Change([](CallState& s) { s.devices = replacementDevices(); });
// The cameras a, b, c with b selected become a, c with a selected: losing the selected device
// moves the selection to the first one left and does not clear it.
const Cell kRemoveCameraB = Change([](CallState& s) {
    s.devices.cameras = {QStringLiteral("a"), QStringLiteral("c")};
    s.devices.selectedCameraID = QStringLiteral("a");
});
// Drops the devices too. In the idle column the Reset row has kSame instead, so there the devices
// stay.
const Cell kInitial = Change([](CallState& s) { s = CallState{}; });

// The Reconnected event carries no date, so this kT1 can come only from the reconnecting phase
// itself. These cells and the dates they use must stay above kTable: objects in one source file
// are initialised from top to bottom, and the table copies them.
const Cell kConnectedT1 = to(CallState::Connected{kT1});
const Cell kConnectedT2 = to(CallState::Connected{kT2});
const Cell kConnecting = to(CallState::Connecting{});

// clang-format off
const TableRow kTable[] = {
    //  name, event,                                                          idle, outRinging, inRinging, connecting, connected, reconnecting, terminal
    {"Start", [](QUuid id) { return Event(Event::Start{id, kPeer, QStringLiteral("Анна"), Media::Video}); },
        {kBeginOutgoing, kSame, kSame, kSame, kSame, kSame, kSame}},
    {"Incoming", [](QUuid id) { return Event(Event::Incoming{id, kPeer, QStringLiteral("Анна"), Media::Video}); },
        {kBeginIncoming, kSame, kSame, kSame, kSame, kSame, kSame}},
    {"Accept", [](QUuid id) { return Event(Event::Accept{id}); },
        {kSame, kSame, kConnecting, kSame, kSame, kSame, kSame}},
    {"Connecting", [](QUuid id) { return Event(Event::ConnectingEvent{id}); },
        {kSame, kConnecting, kConnecting, kSame, kSame, kSame, kSame}},
    {"Connected", [](QUuid id) { return Event(Event::ConnectedEvent{id, kT2}); },
        {kSame, kConnectedT2, kSame, kConnectedT2, kSame, kSame, kSame}},
    {"Reconnecting", [](QUuid id) { return Event(Event::ReconnectingEvent{id}); },
        {kSame, kSame, kSame, kSame, to(CallState::Reconnecting{kT1}), kSame, kSame}},
    {"Reconnected", [](QUuid id) { return Event(Event::Reconnected{id}); },
        {kSame, kSame, kSame, kSame, kSame, kConnectedT1, kSame}},
    {"Decline", [](QUuid id) { return Event(Event::Decline{id}); },
        {kSame, ends(Kind::Declined), ends(Kind::Declined), ends(Kind::Declined), kSame, kSame, kSame}},
    {"Cancel", [](QUuid id) { return Event(Event::Cancel{id}); },
        {kSame, ends(Kind::Cancelled), kSame, ends(Kind::Cancelled), kSame, kSame, kSame}},
    {"LocalEnd", [](QUuid id) { return Event(Event::LocalEnd{id}); },
        {kSame, ends(Kind::Ended), ends(Kind::Ended), ends(Kind::Ended), ends(Kind::Ended), ends(Kind::Ended), kSame}},
    {"RemoteEnd", [](QUuid id) { return Event(Event::RemoteEnd{id}); },
        {kSame, ends(Kind::Ended), ends(Kind::Ended), ends(Kind::Ended), ends(Kind::Ended), ends(Kind::Ended), kSame}},
    {"RemoteBusy", [](QUuid id) { return Event(Event::RemoteBusy{id}); },
        {kSame, ends(Kind::Busy), ends(Kind::Busy), ends(Kind::Busy), ends(Kind::Busy), ends(Kind::Busy), kSame}},
    {"Missed", [](QUuid id) { return Event(Event::Missed{id}); },
        {kSame, ends(Kind::Missed), ends(Kind::Missed), ends(Kind::Missed), ends(Kind::Missed), ends(Kind::Missed), kSame}},
    {"PermissionDenied", [](QUuid id) { return Event(Event::PermissionDenied{id}); },
        {kSame, ends(Kind::PermissionDenied), ends(Kind::PermissionDenied), ends(Kind::PermissionDenied),
         ends(Kind::PermissionDenied), ends(Kind::PermissionDenied), kSame}},
    {"Failed", [](QUuid id) { return Event(Event::Failed{id, QStringLiteral("нет сети")}); },
        {kSame, kFail, kFail, kFail, kFail, kFail, kSame}},
    {"SetMuted", [](QUuid id) { return Event(Event::SetMuted{id, true}); },
        {kSame, kMute, kMute, kMute, kMute, kMute, kSame}},
    {"SetCameraEnabled", [](QUuid id) { return Event(Event::SetCameraEnabled{id, false}); },
        {kSame, kCameraOff, kCameraOff, kCameraOff, kCameraOff, kCameraOff, kSame}},
    {"SelectDevice", [](QUuid id) {
         // The device kind travels with the id, so the same text could name a camera or a
         // microphone. This row covers speakers, and the random walk selects cameras.
         return Event(Event::SelectDevice{id, CallState::DeviceKind::Speaker, QStringLiteral("missing")}); },
        {kSame, kSelect, kSelect, kSelect, kSelect, kSelect, kSame}},
    {"Devices", [](QUuid) { return Event(Event::Devices{replacementDevices()}); },
        {kReplaceDevices, kReplaceDevices, kReplaceDevices, kReplaceDevices, kReplaceDevices, kReplaceDevices,
         kReplaceDevices}},
    {"DeviceRemoved", [](QUuid) { return Event(Event::DeviceRemoved{CallState::DeviceKind::Camera, QStringLiteral("b")}); },
        {kRemoveCameraB, kRemoveCameraB, kRemoveCameraB, kRemoveCameraB, kRemoveCameraB, kRemoveCameraB,
         kRemoveCameraB}},
    {"Reset", [](QUuid id) { return Event(Event::Reset{id}); },
        {kSame, kInitial, kInitial, kInitial, kInitial, kInitial, kInitial}},
};
// clang-format on

class CallStateTableTest : public ::testing::TestWithParam<TableRow> {};

// One test for each row, walking all columns. For the Connected row and the connecting column the
// expected state is the input with phase Connected{kT2}; for the connected column it is the input
// itself, still at kT1. The checks are EXPECT and not ASSERT, so one wrong cell doesn't hide the
// others in its row.
TEST_P(CallStateTableTest, EveryPhaseGivesItsCellAndOtherCallsLeaveTheCallAlone) {
    const TableRow& row = GetParam();
    const Event own = row.event(kCall);
    // Asked of the event itself, so a new row needs no mark to say whether it is bound to a call.
    const bool carriesCallID = own.callID().has_value();
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
        const Column column = kColumns[i];
        SCOPED_TRACE(columnName(column));
        const CallState before = stateIn(column);
        CallState expected = before;
        // The change is applied to a copy, and before stays intact for both comparisons. The
        // inequality check guards the table: a change that equals its input would also pass with a
        // reducer that ignores the event.
        if (row.cells[i]) {
            (*row.cells[i])(expected);
            EXPECT_NE(expected, before) << "a changing cell must change something";
        }
        EXPECT_EQ(before.reducing(own), expected);

        // An event of another call changes nothing of a call that is under way or finished; only
        // the device rows, which carry no call id, still apply.
        if (column != Column::Idle && carriesCallID) {
            // Idle is left out because it holds no call for the event to be foreign to, and a
            // Start with this id would simply begin one.
            EXPECT_EQ(before.reducing(row.event(kOtherCall)), before);
        }
    }
}

// ValuesIn reads the table while the program's globals are being initialised, so this must stay
// below kTable.
INSTANTIATE_TEST_SUITE_P(EveryCell, CallStateTableTest, ::testing::ValuesIn(kTable),
                         [](const ::testing::TestParamInfo<TableRow>& info) {
                             // The row name becomes the end of the test name, so it must be unique
                             // and made of ASCII letters and digits.
                             return std::string(info.param.name);
                         });

// --- Sequences ------------------------------------------------------------------------------------

CallState reduce(CallState state, std::initializer_list<Event> events) {
    // Each event acts on the state left by the one before, so the order in the braces is the order
    // in the call. With no events the given state comes back unchanged.
    for (const Event& event : events) {
        state = state.reducing(event);
    }
    return state;
}

// The first ConnectedEvent sets kT1. The second arrives while reconnecting and is ignored,
// Reconnected brings back Connected with the date that the reconnecting phase kept, and the third
// meets a connected call and is ignored as well. Had either later event counted, the date would be
// kT2.
TEST(CallStateTest, TheFirstConnectedDateSurvivesReconnectingAndALaterConnectedEvent) {
    const CallState state =
        reduce(CallState{}, {
                                Event::Start{kCall, kPeer, QStringLiteral("Анна"), Media::Audio},
                                Event::ConnectingEvent{kCall},
                                Event::ConnectedEvent{kCall, kT1},
                                Event::ReconnectingEvent{kCall},
                                Event::ConnectedEvent{kCall, kT2},
                                Event::Reconnected{kCall},
                                Event::ConnectedEvent{kCall, kT2},
                            });
    EXPECT_EQ(state.phase, CallState::Phase(CallState::Connected{kT1}));
}

// While ringing, ConnectedEvent must leave the entire state alone. After Accept the phase is
// connecting, and the same event then takes effect. The second Accept comes too late to move the
// call back to connecting.
TEST(CallStateTest, AnIncomingCallConnectsOnlyThroughAccept) {
    const CallState ringing =
        CallState{}.reducing(Event::Incoming{kCall, kPeer, QStringLiteral("Анна"), Media::Audio});
    EXPECT_EQ(ringing.reducing(Event::ConnectedEvent{kCall, kT1}), ringing);

    const CallState connected =
        reduce(ringing, {Event::Accept{kCall}, Event::ConnectedEvent{kCall, kT1}, Event::Accept{kCall}});
    EXPECT_EQ(connected.phase, CallState::Phase(CallState::Connected{kT1}));
    // Accepting doesn't turn the call into an outgoing one.
    EXPECT_EQ(connected.direction, CallState::Direction::Incoming);
}

TEST(CallStateTest, AFinishedCallStaysUntilItsOwnResetWhichAlsoForgetsTheDevices) {
    // The devices arrive before there is a call. The last check, against a default CallState, thus
    // shows that Reset clears them as well.
    CallState state = CallState{}.reducing(Event::Devices{sampleDevices()});
    state = reduce(state, {Event::Start{kCall, kPeer, QStringLiteral("Анна"), Media::Video},
                           Event::SetMuted{kCall, true}, Event::RemoteEnd{kCall}});
    const CallState ended = state;
    EXPECT_EQ(ended.phase, CallState::Phase(CallState::Terminal{reason(Kind::Ended)}));
    // The finished call keeps its peer, flags and devices for the window to show.
    EXPECT_TRUE(ended.isMuted);
    EXPECT_EQ(ended.peerID, kPeer);

    // A new call can't push out a finished one, not even one with a different id: the state must
    // first return to idle through a Reset with the finished call's id.
    EXPECT_EQ(ended.reducing(Event::Start{kOtherCall, kPeer, QStringLiteral("Анна"), Media::Audio}), ended);
    EXPECT_EQ(ended.reducing(Event::Reset{kOtherCall}), ended);
    EXPECT_EQ(ended.reducing(Event::Reset{kCall}), CallState{});
}

TEST(CallStateTest, BeginningACallClearsEarlierFlagsAndErrorButKeepsTheDevices) {
    // The phase is still idle, but the flags and the error hold leftovers, so each check below
    // fails if Start sets just the fields it was given.
    CallState dirty;
    dirty.devices = sampleDevices();
    dirty.isMuted = true;
    dirty.isCameraEnabled = true;
    dirty.error = QStringLiteral("старая ошибка");

    // Audio on purpose: a video call would switch the camera on by itself, and a leftover true
    // couldn't be told from it.
    const CallState audio = dirty.reducing(Event::Start{kCall, kPeer, QStringLiteral("Анна"), Media::Audio});
    EXPECT_FALSE(audio.isMuted);
    EXPECT_FALSE(audio.isCameraEnabled);
    EXPECT_EQ(audio.error, std::nullopt);
    EXPECT_EQ(audio.devices, sampleDevices());
}

// The absent message must overwrite the old text. If the error were set only when a message came,
// the old one would stay and no longer match the terminal reason.
TEST(CallStateTest, AFailureWithoutAMessageClearsAnEarlierError) {
    CallState connecting = stateIn(Column::Connecting);
    connecting.error = QStringLiteral("старая ошибка");
    const CallState failed = connecting.reducing(Event::Failed{kCall, std::nullopt});
    EXPECT_EQ(failed.phase,
              CallState::Phase(CallState::Terminal{CallState::TerminalReason::failed(std::nullopt)}));
    EXPECT_EQ(failed.error, std::nullopt);
}

TEST(CallStateTest, TheCameraStaysOffUnlessTheCallIsVideo) {
    const CallState audio =
        CallState{}.reducing(Event::Start{kCall, kPeer, QStringLiteral("Анна"), Media::Audio});
    EXPECT_FALSE(audio.reducing(Event::SetCameraEnabled{kCall, true}).isCameraEnabled);

    // Unknown media counts as not video. The camera flag is cleared by hand because stateIn
    // switches it on.
    CallState noMedia = stateIn(Column::Connected);
    noMedia.media = std::nullopt;
    noMedia.isCameraEnabled = false;
    EXPECT_FALSE(noMedia.reducing(Event::SetCameraEnabled{kCall, true}).isCameraEnabled);

    // The counterpart: in a video call the same event does switch the camera back on, so the
    // refusals above come from the media and not from a reducer that ignores the event.
    const CallState videoOff = stateIn(Column::Connected).reducing(Event::SetCameraEnabled{kCall, false});
    EXPECT_TRUE(videoOff.reducing(Event::SetCameraEnabled{kCall, true}).isCameraEnabled);
}

TEST(CallStateTest, IsActiveOnlyBetweenRingingAndTheEnd) {
    for (const Column column : kColumns) {
        SCOPED_TRACE(columnName(column));
        EXPECT_EQ(stateIn(column).isActive(), column != Column::Idle && column != Column::Terminal);
    }
}

// Random walks over two calls: whatever the order of events, the reducer keeps the state's
// invariants (a call id exactly outside idle, an error only as a failure's reason, a camera only in
// a video call).
TEST(CallStateTest, RandomEventSequencesKeepTheStateInvariants) {
    // A fixed seed, with plain remainders instead of the standard distributions, whose results may
    // differ between libraries. The walk is therefore repeatable, and a reported step number leads
    // to the same event again.
    std::mt19937 random(20261201);
    const std::array ids{kCall, kOtherCall};
    // Failures come with and without a text, so both forms of the rule about the error field are
    // exercised.
    const std::array<std::optional<QString>, 2> messages{std::nullopt, QStringLiteral("сбой")};
    const auto pick = [&](auto& values) { return values[random() % values.size()]; };
    const auto makeEvent = [&]() -> Event {
        // The id and the media are drawn for each event, used or not, before the kind is drawn.
        // Changing the order or number of draws changes the whole walk.
        const QUuid id = pick(ids);
        const Media media = random() % 2 ? Media::Video : Media::Audio;
        // Twenty numbered cases plus Reset as the default for 20. A new kind of event needs its
        // own case and a larger divisor; otherwise it is not drawn or takes the place of Reset.
        switch (random() % 21) {
        case 0:
            return Event::Start{id, kPeer, QStringLiteral("Анна"), media};
        case 1:
            return Event::Incoming{id, kPeer, QStringLiteral("Анна"), media};
        case 2:
            return Event::Accept{id};
        case 3:
            return Event::ConnectingEvent{id};
        case 4:
            // From 0 to 999 seconds after kT1, so a later connected event mostly carries another
            // date and a start date that moved is noticed.
            return Event::ConnectedEvent{id, kT1.addSecs(random() % 1000)};
        case 5:
            return Event::ReconnectingEvent{id};
        case 6:
            return Event::Reconnected{id};
        case 7:
            return Event::Decline{id};
        case 8:
            return Event::Cancel{id};
        case 9:
            return Event::LocalEnd{id};
        case 10:
            return Event::RemoteEnd{id};
        case 11:
            return Event::RemoteBusy{id};
        case 12:
            return Event::Missed{id};
        case 13:
            return Event::PermissionDenied{id};
        case 14:
            return Event::Failed{id, pick(messages)};
        case 15:
            return Event::SetMuted{id, random() % 2 == 0};
        case 16:
            return Event::SetCameraEnabled{id, random() % 2 == 0};
        case 17:
            return Event::Devices{sampleDevices()};
        case 18:
            return Event::SelectDevice{id, CallState::DeviceKind::Camera, QStringLiteral("c")};
        case 19:
            return Event::DeviceRemoved{CallState::DeviceKind::Camera, QStringLiteral("b")};
        default:
            return Event::Reset{id};
        }
    };

    CallState state;
    // The test's own record of when the current call connected, kept apart from the state so the
    // two can be compared.
    std::optional<QDateTime> connectedAt;
    for (int step = 0; step < 20000; ++step) {
        const Event event = makeEvent();
        const CallState before = state;
        state = state.reducing(event);
        // The checks below are ASSERTs because each state grows out of the one before: after the
        // first broken step the later ones would tell nothing new.
        SCOPED_TRACE(step);
        ASSERT_EQ(state.callID.has_value(), !state.is<CallState::Idle>());
        const auto* terminal = std::get_if<CallState::Terminal>(&state.phase);
        if (state.error) {
            ASSERT_TRUE(terminal && terminal->reason.kind == Kind::Failed);
            ASSERT_EQ(terminal->reason.message, state.error);
        }
        // The reverse of the check above. Together they make the error and the failure's message
        // equal in both directions, including the case where both are absent.
        if (terminal && terminal->reason.kind == Kind::Failed) {
            ASSERT_EQ(terminal->reason.message, state.error);
        }
        if (state.isCameraEnabled) {
            ASSERT_EQ(state.media, Media::Video);
        }
        // A call's start date, once set, never moves while the call goes on.
        if (const auto* connected = std::get_if<CallState::Connected>(&state.phase)) {
            // Coming from any other phase, this is a fresh connection and its date is recorded.
            // Coming from connected or reconnecting, the date must equal the recorded one, so a
            // second ConnectedEvent or a Reconnected can't move it.
            if (!before.is<CallState::Connected>() && !before.is<CallState::Reconnecting>()) {
                connectedAt = connected->startedAt;
            }
            ASSERT_EQ(connected->startedAt, connectedAt);
        }
        // Reconnecting is entered from connected, so a date has been recorded by then. An empty
        // record would fail the comparison.
        if (const auto* reconnecting = std::get_if<CallState::Reconnecting>(&state.phase)) {
            ASSERT_EQ(reconnecting->startedAt, connectedAt);
        }
    }
}

} // namespace
