/*
 * Places or answers a call between two computers, one of which has a chosen set of devices, and
 * checks how far the call gets. Each case joins a device set, a medium and a role. The set reaches
 * the call service through an inventory inside a permission controller, which is given to the
 * acting computer alone. A device that is merely absent lets the call go on, while a refused one
 * that the medium needs ends it with PermissionDenied.
 */
#include "CallServiceScenario.h"

#include "calls/CallDeviceInventory.h"
#include "calls/LinuxCallPermissionController.h"
#include "support/Coro.h"

#include <string>
#include <tuple>

using testing_support::start;

namespace {

// The devices of the computer that places or answers the call.
struct DeviceSet {
    const char* name;
    bool microphone;
    bool camera;
    bool microphoneRefused; // the system has one the user may not open
    bool cameraRefused;
};

// Answers from a fixed set. Refusal is reported apart from the lists, so a device can be missing
// from its list and still be known as refused.
class DeviceSetInventory final : public CallDeviceInventory {
public:
    explicit DeviceSetInventory(DeviceSet set)
        : m_set(set) {}
    [[nodiscard]] QList<CallMediaDevice> microphones() const override {
        return m_set.microphone ? QList<CallMediaDevice>{{QStringLiteral("mic"), QStringLiteral("Микрофон")}}
                                : QList<CallMediaDevice>{};
    }
    // No set has a speaker, so the calls expected to ring or connect must do so without one.
    [[nodiscard]] QList<CallMediaDevice> speakers() const override { return {}; }
    [[nodiscard]] QList<CallMediaDevice> cameras() const override {
        return m_set.camera
                   ? QList<CallMediaDevice>{{QStringLiteral("/dev/video0"), QStringLiteral("Камера")}}
                   : QList<CallMediaDevice>{};
    }
    [[nodiscard]] bool refusesMicrophones() const override { return m_set.microphoneRefused; }
    [[nodiscard]] bool refusesCameras() const override { return m_set.cameraRefused; }

private:
    const DeviceSet m_set;
};

// The flags follow the field order: microphone, camera, microphoneRefused, cameraRefused. A
// refused device is not listed either, as in MicrophoneNotOpenable, where microphone is false and
// microphoneRefused is true.
const DeviceSet kDeviceSets[] = {
    {"NoDevices", false, false, false, false},           {"MicrophoneOnly", true, false, false, false},
    {"CameraOnly", false, true, false, false},           {"Both", true, true, false, false},
    {"MicrophoneNotOpenable", false, true, true, false}, {"CameraNotOpenable", true, false, false, true},
};

enum class Role { Place, Answer };

using AbsenceCase = std::tuple<DeviceSet, CallState::Media, Role>;

class CallDeviceAbsenceTest : public CallServiceScenario, public ::testing::WithParamInterface<AbsenceCase> {
protected:
    // Both media need the microphone, but only video needs the camera: CameraNotOpenable gives
    // false for an audio call and true for a video call.
    [[nodiscard]] static bool refused() {
        const auto& [set, media, role] = GetParam();
        return set.microphoneRefused || (media == CallState::Media::Video && set.cameraRefused);
    }
};

TEST_P(CallDeviceAbsenceTest, AMissingDeviceNeverRefusesTheCallOnlyOneTheSystemKeepsFromTheUser) {
    const auto& [set, media, role] = GetParam();
    ChatStoreClient& alices = client(alice);
    ready(alices);
    ChatStoreClient& bobs = client(bob);
    ready(bobs);
    // The role has one value per case, so just one of the two conditionals below moves this
    // pointer; the other computer gets nullptr.
    auto devices = std::make_unique<LinuxCallPermissionController>(
        std::make_shared<DeviceSetInventory>(set), QString(), [](const QString&) { return QString(); },
        [](const QString&, const QStringList&) { return false; });
    // Bob places the call, Alice answers it: the one acting here has the device set.
    b = &callComputer(bobs, role == Role::Place ? std::move(devices) : nullptr);
    a1 = &callComputer(alices, role == Role::Answer ? std::move(devices) : nullptr);
    // A fatal assertion inside a helper returns only from that helper, so the macro is needed to
    // stop the test itself. Both sides listen before the call is placed.
    for (CallComputer* computer : {a1, b}) {
        ASSERT_NO_FATAL_FAILURE(listen(*computer));
    }

    if (role == Role::Place) {
        const auto placing =
            start(b->service->startOutgoing(a1->client->accountID, QStringLiteral("Алиса"), media));
        settle([&] { return placing->finished; }, "the placing ends");
        // The refusal must come before the call is started: the count of started calls stays 0, so
        // the other side has nothing to ring for.
        if (refused()) {
            EXPECT_EQ(terminalKind(b->state()), CallState::TerminalReason::Kind::PermissionDenied);
            EXPECT_EQ(calls.startedCalls(), 0);
            return;
        }
        EXPECT_TRUE(b->state().is<CallState::OutgoingRinging>()) << testing::PrintToString(b->state());
        settle([&] { return a1->state().is<CallState::IncomingRinging>(); }, "Alice's computer rings");
        return;
    }

    // Here the caller has no device set, so the outcome depends on the answering side's devices.
    ASSERT_NO_FATAL_FAILURE(placeCall(*b, *a1, media));
    const auto answering = start(a1->service->accept());
    settle([&] { return answering->finished; }, "the answer ends");
    if (refused()) {
        EXPECT_EQ(terminalKind(a1->state()), CallState::TerminalReason::Kind::PermissionDenied);
        // The two sides see different reasons: the answering one its own PermissionDenied, the
        // caller a plain Declined. The caller's state may follow later, so it is waited for.
        settle([&] { return b->state().is<CallState::Terminal>(); }, "the caller hears the decline");
        EXPECT_EQ(terminalKind(b->state()), CallState::TerminalReason::Kind::Declined);
        return;
    }
    settle([&] { return connectedAt(a1->state()) && connectedAt(b->state()); }, "the call connects");
    EXPECT_EQ(a1->media->connectionCount, 1);
}

// Test names must be unique, so all three parts go in: NoDevices, Video and Answer give
// "NoDevicesVideoAnswered".
std::string caseName(const AbsenceCase& c) {
    const auto& [set, media, role] = c;
    return std::string(set.name) + (media == CallState::Media::Video ? "Video" : "Audio") +
           (role == Role::Place ? "Placed" : "Answered");
}

// Six device sets, two media and two roles multiply to 24 cases.
INSTANTIATE_TEST_SUITE_P(
    DeviceSets, CallDeviceAbsenceTest,
    ::testing::Combine(::testing::ValuesIn(kDeviceSets),
                       ::testing::Values(CallState::Media::Audio, CallState::Media::Video),
                       ::testing::Values(Role::Place, Role::Answer)),
    [](const ::testing::TestParamInfo<AbsenceCase>& info) { return caseName(info.param); });

} // namespace
