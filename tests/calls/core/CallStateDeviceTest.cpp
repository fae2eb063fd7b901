/*
 * Checks how CallState's reducer handles device removal and device selection. A table of removal
 * cases is run against three states of one call, comparing whole states so that a side effect
 * outside the device lists also fails. A separate test covers explicit selection, which accepts
 * ids that the list does not hold. The reducer returns a new state and leaves its input alone, so
 * each test can branch several results from one starting state.
 */
#include "calls/core/CallState.h"

#include "CallStatePrinters.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Event = CallState::Event;
using DeviceKind = CallState::DeviceKind;

const QUuid kDeviceCall = QUuid::fromString(QStringLiteral("c0ffee00-1234-4abc-9def-0000000000a1"));
const QUuid kDevicePeer = QUuid::fromString(QStringLiteral("5eed0000-1234-4abc-9def-000000000001"));

// Returns a reference into the given state so that callers can assign through it. Any kind other
// than microphone or speaker falls through to the cameras, so a new DeviceKind would need its own
// branch here and in selectionOf.
QStringList& listOf(CallDeviceState& devices, DeviceKind kind) {
    return kind == DeviceKind::Microphone ? devices.microphones
           : kind == DeviceKind::Speaker  ? devices.speakers
                                          : devices.cameras;
}
std::optional<QString>& selectionOf(CallDeviceState& devices, DeviceKind kind) {
    return kind == DeviceKind::Microphone ? devices.selectedMicrophoneID
           : kind == DeviceKind::Speaker  ? devices.selectedSpeakerID
                                          : devices.selectedCameraID;
}

// One removal with the list and selection before and after it. For example, removing b from {a, b,
// c} while b is selected leaves {a, c} and selects a, the first entry left and not the neighbour
// of the removed one.
struct RemovalCase {
    const char* name;
    DeviceKind kind;
    QStringList list;
    std::optional<QString> selected;
    QString removed;
    QStringList listAfter;
    std::optional<QString> selectedAfter;
};

// Lets GoogleTest print a failing parameter by its case name.
std::ostream& operator<<(std::ostream& out, const RemovalCase& row) {
    return out << row.name;
}

// These must stay above kRemovals: globals in one file are initialised in order of definition, and
// the table copies these strings.
const QString a = QStringLiteral("a");
const QString b = QStringLiteral("b");
const QString c = QStringLiteral("c");

// clang-format off
const RemovalCase kRemovals[] = {
    {"SelectedCameraPassesToTheFirstLeft", DeviceKind::Camera, {a, b, c}, b, b, {a, c}, a},
    {"FirstSelectedPassesToTheNext", DeviceKind::Camera, {a, b, c}, a, a, {b, c}, b},
    {"OtherSelectionStays", DeviceKind::Camera, {a, b, c}, c, b, {a, c}, c},
    {"NoSelectionStaysNone", DeviceKind::Camera, {a, b, c}, std::nullopt, b, {a, c}, std::nullopt},
    {"OnlyCameraLeavesNothing", DeviceKind::Camera, {a}, a, a, {}, std::nullopt},
    {"EveryRepeatGoes", DeviceKind::Microphone, {b, a, b}, b, b, {a}, a},
    {"UnknownDeviceChangesNothing", DeviceKind::Speaker, {a, b}, b, c, {a, b}, b},
    // The selection may name a device the list has never held; its removal still moves it on.
    {"SelectionOutsideTheListMovesToTheFirst", DeviceKind::Speaker, {a}, c, c, {a}, a},
    {"SpeakerOfTheSameIdOnly", DeviceKind::Speaker, {a, b}, a, a, {b}, b},
};
// clang-format on

class CallStateDeviceRemovalTest : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(CallStateDeviceRemovalTest, RemovesEveryEntryAndMovesOnlyThatKindsSelection) {
    const RemovalCase& row = GetParam();
    // The other two kinds hold the same ids and must not notice the removal.
    CallDeviceState devices;
    for (const DeviceKind kind : {DeviceKind::Microphone, DeviceKind::Speaker, DeviceKind::Camera}) {
        listOf(devices, kind) = {a, b, c};
        selectionOf(devices, kind) = b;
    }
    listOf(devices, row.kind) = row.list;
    selectionOf(devices, row.kind) = row.selected;

    // Copied after the row's values are applied, so the two other kinds keep {a, b, c} with b
    // selected in the expected result as well. A removal of b that leaked into another kind would
    // break the comparison.
    CallDeviceState expected = devices;
    listOf(expected, row.kind) = row.listAfter;
    selectionOf(expected, row.kind) = row.selectedAfter;

    CallState idle;
    idle.devices = devices;
    // The states are chained, since each event must carry the id of the call that Start opened.
    // The devices set on idle travel along through the reductions.
    CallState connected = idle.reducing(
        Event::Start{kDeviceCall, kDevicePeer, QStringLiteral("Анна"), CallState::Media::Audio});
    connected =
        connected.reducing(Event::ConnectedEvent{kDeviceCall, QDateTime::fromSecsSinceEpoch(1, Qt::UTC)});
    const CallState ended = connected.reducing(Event::LocalEnd{kDeviceCall});

    // Removal must give the same device result before, during and after a call. The phase goes
    // into the trace because the three checks share one line, and a failure would not otherwise
    // say which state it came from.
    for (const CallState& state : {idle, connected, ended}) {
        SCOPED_TRACE(::testing::PrintToString(state.phase));
        CallState want = state;
        want.devices = expected;
        EXPECT_EQ(state.reducing(Event::DeviceRemoved{row.kind, row.removed}), want);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CallStateDeviceRemovalTest, ::testing::ValuesIn(kRemovals),
                         [](const ::testing::TestParamInfo<RemovalCase>& info) {
                             // GoogleTest needs these suffixes to be unique and free of spaces or
                             // punctuation, which is why the row names are written as single
                             // words.
                             return std::string(info.param.name);
                         });

TEST(CallStateDeviceTest, SelectingSetsTheGivenIdWithoutLookingAtTheListAndNoneClearsIt) {
    // Every kind gets the same id a, so a selection applied to the wrong kind is visible as a
    // change in a field that should still hold a.
    CallState state = CallState{}.reducing(Event::Devices{CallDeviceState{{a}, {a}, {a}, a, a, a}});
    state = state.reducing(
        Event::Start{kDeviceCall, kDevicePeer, QStringLiteral("Анна"), CallState::Media::Video});

    // No list contains z, yet it becomes the selected camera and is not added to the camera list.
    const CallState unknown =
        state.reducing(Event::SelectDevice{kDeviceCall, DeviceKind::Camera, QStringLiteral("z")});
    EXPECT_EQ(unknown.devices.selectedCameraID, QStringLiteral("z"));
    EXPECT_EQ(unknown.devices.cameras, QStringList{a});
    EXPECT_EQ(unknown.devices.selectedMicrophoneID, a);

    // Starts again from state and not from unknown, so the camera selection is expected to be a
    // rather than z.
    const CallState cleared =
        state.reducing(Event::SelectDevice{kDeviceCall, DeviceKind::Microphone, std::nullopt});
    EXPECT_EQ(cleared.devices.selectedMicrophoneID, std::nullopt);
    EXPECT_EQ(cleared.devices.selectedCameraID, a);
}

} // namespace
