/*
 * Checks that device choices made through one call service show up in another when both media
 * sessions share one room factory. The fixture keeps the shared device lists in that factory and
 * builds two staged services on it. A test answers a call in a tab, picks devices through that
 * tab's service, then compares the factory's current devices with what both tabs report. Answering
 * depends on order: the fixture must know which tab is joining before the room is prepared.
 */
#include "calls/ui/CallDeviceMenu.h"

#include "FakeRoomClient.h"
#include "calls/media/LiveKitCallMediaSession.h"
#include "core/Uuid.h"

#include "support/Coro.h"
#include "support/MockCallTransport.h"
#include "support/PostedEvents.h"
#include "support/StagedCallService.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using SharedKind = CallState::DeviceKind;

// Two tabs of one process, each with its call service over the product's media session, sharing the
// process's rooms and so its microphones and speakers.
class CallSharedDevicesTest : public ::testing::Test {
protected:
    CallSharedDevicesTest() {
        // Runs for a room of either tab, so it looks up the joining tab when called, not when set.
        // That pointer is null until answer() sets it, so no room may be prepared earlier. The
        // room gets the names and identities from the credentials that tab accepted.
        rooms->prepare = [this](FakeRoomClient& room) {
            const CallJoinCredentials& grant = joining->transport().acceptedCredentials;
            room.roomName = grant.roomName;
            room.local.identity = canonicalUuid(grant.localDeviceID);
            room.remotes = {RoomParticipant{canonicalUuid(grant.remoteDeviceID), {peerAudio}}};
        };
    }

    // Listed before the tabs' media sessions first read them.
    static std::shared_ptr<FakeRoomClientFactory> listedRooms() {
        auto made = std::make_shared<FakeRoomClientFactory>();
        made->mediaDevices.inputs = {{QStringLiteral("mic-a"), QStringLiteral("Microphone A")},
                                     {QStringLiteral("mic-b"), QStringLiteral("Microphone B")}};
        made->mediaDevices.outputs = {{QStringLiteral("spk-a"), QStringLiteral("Speaker A")},
                                      {QStringLiteral("spk-b"), QStringLiteral("Speaker B")}};
        return made;
    }

    // Answers a ringing audio call in `tab` and brings its media to ready.
    void answer(StagedCallService& tab) {
        // Both fields are read while the room is prepared, so they must be set before accept()
        // starts.
        joining = &tab;
        peerAudio = FakeRoomClient::remotePublication(RoomTrackKind::Audio, RoomTrackSource::Microphone);
        ASSERT_TRUE(tab.stage(StagedCallService::Stage::IncomingRinging));
        // The factory keeps the rooms of both tabs. When the second tab answers after the first,
        // one room is already there, and the wait must not take it for the new one.
        const qsizetype before = rooms->rooms.size();
        // Started rather than run to its end, so the test can first wait for the new room to
        // publish its microphone.
        const auto answering = testing_support::start(tab.service().accept());
        ASSERT_TRUE(testing_support::waitUntil([&] {
            // The size check comes first and keeps back() from being called on an empty list.
            return rooms->rooms.size() > before &&
                   rooms->rooms.back()->localPublication(RoomTrackSource::Microphone);
        }));
        ASSERT_TRUE(testing_support::waitUntil([&] { return answering->finished; }));
        FakeRoomClient& room = *rooms->rooms.back();
        // Encryption is reported as working for both directions, our microphone and the peer's
        // audio, before the wait for a connected call whose media can be controlled. The peer's
        // report uses the same publication the room was prepared with.
        Q_EMIT room.encryptionStateChanged(*room.localPublication(RoomTrackSource::Microphone),
                                           RoomEncryptionState::Ok);
        Q_EMIT room.encryptionStateChanged(peerAudio, RoomEncryptionState::Ok);
        ASSERT_TRUE(testing_support::waitUntil([&] {
            return tab.service().state().is<CallState::Connected>() && tab.service().canControlMedia();
        }));
    }

    void select(StagedCallService& tab, SharedKind kind, const QString& id) {
        ASSERT_TRUE(testing_support::run(tab.service().selectDevice(kind, id)).ok());
        // Delivers what the change left in the event queue, so that both tabs are up to date
        // before they are compared.
        testing_support::runPosted();
    }

    // The device ticked in the tab's menu section of `kind`.
    static std::optional<QString> ticked(const StagedCallService& tab, SharedKind kind) {
        for (const CallDeviceMenuSection& section :
             CallDeviceMenuSection::of(tab.service().devices(), CallState::Media::Audio)) {
            if (section.kind != kind) {
                continue;
            }
            for (const CallDeviceMenuSection::Row& row : section.rows) {
                if (row.selected) {
                    return row.id;
                }
            }
        }
        return std::nullopt;
    }

    // What the tab shows and holds as chosen, in its catalogue, its call state and its menu.
    static void expectChosen(const StagedCallService& tab, const QString& microphone,
                             const QString& speaker) {
        EXPECT_EQ(tab.service().devices().selectedMicrophoneID, microphone);
        EXPECT_EQ(tab.service().devices().selectedSpeakerID, speaker);
        EXPECT_EQ(tab.service().state().devices.selectedMicrophoneID, microphone);
        EXPECT_EQ(tab.service().state().devices.selectedSpeakerID, speaker);
        EXPECT_EQ(ticked(tab, SharedKind::Microphone), microphone);
        EXPECT_EQ(ticked(tab, SharedKind::Speaker), speaker);
    }

    VirtualClock clock;
    // Must stay declared before the two tabs, whose initializers pass it to their media sessions.
    // The lists are filled in this initializer because the constructor's body runs only after both
    // tabs are built.
    std::shared_ptr<FakeRoomClientFactory> rooms = listedRooms();
    StagedCallService first{clock, QStringLiteral("Борис"),
                            std::make_unique<LiveKitCallMediaSession>(clock, rooms)};
    StagedCallService second{clock, QStringLiteral("Вера"),
                             std::make_unique<LiveKitCallMediaSession>(clock, rooms)};
    // Not owned: points at whichever of the two tabs answered last.
    StagedCallService* joining = nullptr;
    RoomPublication peerAudio;
};

TEST_F(CallSharedDevicesTest, ADeviceChosenInOneTabIsTickedInEveryTab) {
    // A failed assertion inside a helper returns from that helper alone, so the test has to check
    // for it here to stop as well.
    ASSERT_NO_FATAL_FAILURE(answer(first));
    ASSERT_NO_FATAL_FAILURE(select(first, SharedKind::Microphone, QStringLiteral("mic-b")));
    ASSERT_NO_FATAL_FAILURE(select(first, SharedKind::Speaker, QStringLiteral("spk-b")));
    EXPECT_EQ(rooms->mediaDevices.currentInput, QStringLiteral("mic-b"));
    expectChosen(first, QStringLiteral("mic-b"), QStringLiteral("spk-b"));
    // The second tab hasn't answered a call yet, but it must already show the choice.
    expectChosen(second, QStringLiteral("mic-b"), QStringLiteral("spk-b"));

    // The other tab's call joins with the devices in use rather than moving them back.
    ASSERT_NO_FATAL_FAILURE(answer(second));
    EXPECT_EQ(rooms->mediaDevices.currentInput, QStringLiteral("mic-b"));
    EXPECT_EQ(rooms->mediaDevices.currentOutput, QStringLiteral("spk-b"));

    // And a choice there reaches the first tab mid-call.
    ASSERT_NO_FATAL_FAILURE(select(second, SharedKind::Microphone, QStringLiteral("mic-a")));
    // Only the microphone was chosen again, so the speaker picked earlier in the first tab has to
    // stay spk-b in both.
    expectChosen(first, QStringLiteral("mic-a"), QStringLiteral("spk-b"));
    expectChosen(second, QStringLiteral("mic-a"), QStringLiteral("spk-b"));
}

} // namespace
