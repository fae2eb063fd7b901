/*
 * Sets a media session over a fake room factory and a virtual clock, so a test decides by hand
 * what the room says and when time passes. A test sets its options first, then connects, then
 * plays room signals with report() or moves time with advance(). Both let queued work run before
 * they return, so the outcome can be checked at once. What the session delivers gathers in
 * `events`, which names() turns into short strings for exact comparison.
 */
#pragma once

#include "FakeRoomClient.h"

#include "calls/media/LiveKitCallMediaSession.h"
#include "core/Uuid.h"
#include "support/Coro.h"
#include "support/PostedEvents.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace media_test {

inline const QUuid kLocalDevice = QUuid::fromString(QStringLiteral("6f1c2a1e-3b7d-4c55-9a8e-1d2f3a4b5c6d"));
inline const QUuid kPeerDevice = QUuid::fromString(QStringLiteral("a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d"));
inline const QString kRoomName = QStringLiteral("call-room-7");

// Events as short names, for readable comparisons: "ready", "disconnected:<reason>", …
inline std::string eventName(const CallMediaSessionEvent& event) {
    // A missing reason and an empty one stay distinct: no reason gives "disconnected", an empty
    // one "disconnected:", and "gone" gives "disconnected:gone".
    if (const auto* lost = event.as<CallMediaSessionEvent::Disconnected>()) {
        return "disconnected" + (lost->reason ? ":" + lost->reason->toStdString() : std::string());
    }
    if (const auto* warning = event.as<CallMediaSessionEvent::Warning>()) {
        return "warning:" + warning->message.toStdString();
    }
    if (event.is<CallMediaSessionEvent::DevicesChanged>()) {
        return "devicesChanged";
    }
    if (event.is<CallMediaSessionEvent::Ready>()) {
        return "ready";
    }
    if (event.is<CallMediaSessionEvent::Reconnecting>()) {
        return "reconnecting";
    }
    if (event.is<CallMediaSessionEvent::Reconnected>()) {
        return "reconnected";
    }
    if (event.is<CallMediaSessionEvent::VideoChanged>()) {
        return "videoChanged";
    }
    if (event.is<CallMediaSessionEvent::EncryptionFailed>()) {
        return "encryptionFailed";
    }
    if (event.is<CallMediaSessionEvent::PeerLeft>()) {
        return "peerLeft";
    }
    if (event.is<CallMediaSessionEvent::CameraOff>()) {
        return "cameraOff";
    }
    // Whatever no branch above matched ends up here, so a new event kind needs its own branch or
    // it will carry this name.
    return "serverRecordingDetected";
}

using Names = std::vector<std::string>;

// A session over a scripted room whose peer is the expected device publishing an encrypted
// microphone (and, once `peerCamera` is set, an encrypted camera). Two microphones, one speaker and
// two cameras are plugged in.
class MediaSessionFixture : public ::testing::Test {
protected:
    MediaSessionFixture() {
        devices().inputs = {{QStringLiteral("mic-a"), QStringLiteral("Mic A")},
                            {QStringLiteral("mic-b"), QStringLiteral("Mic B")}};
        devices().outputs = {{QStringLiteral("spk-a"), QStringLiteral("Speaker A")}};
        devices().videoInputs = {{QStringLiteral("cam-usb"), QStringLiteral("USB camera")},
                                 {QStringLiteral("cam-front"), QStringLiteral("Front camera")}};
        // Reads `peerCamera` and `prepareRoom` when it runs, not here, so a test can still set
        // them after construction but before the room is prepared. Each run replaces `peerAudio`
        // and `peerVideo`, which then belong to the newest room.
        factory->prepare = [this](FakeRoomClient& room) {
            room.roomName = kRoomName;
            room.local.identity = canonicalUuid(kLocalDevice);
            peerAudio = FakeRoomClient::remotePublication(RoomTrackKind::Audio, RoomTrackSource::Microphone);
            RoomParticipant peer{canonicalUuid(kPeerDevice), {peerAudio}};
            if (peerCamera) {
                peerVideo = FakeRoomClient::remotePublication(RoomTrackKind::Video, RoomTrackSource::Camera);
                peer.publications.append(peerVideo);
            }
            room.remotes = {peer};
            // Comes last, so a test can overwrite anything set above, such as the identity, the
            // room name or the participants.
            if (prepareRoom) {
                prepareRoom(room);
            }
        };
        session = std::make_unique<LiveKitCallMediaSession>(clock, factory);
        session->setOnEvent([this](const CallMediaSessionEvent& event) { events.push_back(event); });
    }

    FakeRoomMediaDevices& devices() { return factory->mediaDevices; }
    // Needs a room to exist already: calling back() on an empty list is undefined. After another
    // room is made, this means the newer one.
    FakeRoomClient& room() { return *factory->rooms.back(); }

    CallJoinCredentials grant() const {
        CallJoinCredentials credentials;
        credentials.serverURL = QUrl(QStringLiteral("wss://media.velarin.test/rtc"));
        credentials.participantToken = QStringLiteral("participant-token");
        credentials.roomName = kRoomName;
        credentials.localDeviceID = kLocalDevice;
        credentials.remoteDeviceID = kPeerDevice;
        // Counted from the virtual clock at the moment of the call, so advance() can carry a test
        // past these 60 seconds.
        credentials.expiresAt = clock.wallNow().addSecs(60);
        return credentials;
    }
    static QByteArray mediaKey(int size = 32) { return QByteArray(size, '\x5a'); }

    testing_support::Outcome<void> connect(CallState::Media media = CallState::Media::Audio,
                                           CallDeviceState preferred = {}) {
        return testing_support::run(session->connect(grant(), mediaKey(), media, preferred));
    }
    // Connects and brings the call to ready with every proof reported.
    void connectReady(CallState::Media media = CallState::Media::Audio) {
        // A failed ASSERT leaves only this helper; the calling test runs on unless it checks for
        // the failure itself.
        ASSERT_TRUE(connect(media).ok());
        report(*room().localPublication(RoomTrackSource::Microphone));
        if (media == CallState::Media::Video) {
            // A video call reports three publications in all, an audio call two. The peer's camera
            // is not reported here, even with `peerCamera` set.
            report(*room().localPublication(RoomTrackSource::Camera));
        }
        report(peerAudio);
        ASSERT_EQ(names(), Names{"ready"});
        // Dropped so that later comparisons hold only what happened after ready.
        events.clear();
    }

    // Runs what the room's signals queued.
    static void settle() { testing_support::runPosted(8); }
    void report(const RoomPublication& publication, RoomEncryptionState state = RoomEncryptionState::Ok) {
        Q_EMIT room().encryptionStateChanged(publication, state);
        settle();
    }
    void advance(std::chrono::milliseconds by) {
        clock.advance(by);
        settle();
    }

    // Events so far, device catalogues left out.
    [[nodiscard]] Names names() const {
        Names out;
        for (const auto& event : events) {
            if (!event.is<CallMediaSessionEvent::DevicesChanged>()) {
                out.push_back(eventName(event));
            }
        }
        return out;
    }

    VirtualClock clock;
    std::shared_ptr<FakeRoomClientFactory> factory = std::make_shared<FakeRoomClientFactory>();
    bool peerCamera = false;
    RoomPublication peerAudio;
    RoomPublication peerVideo;
    std::function<void(FakeRoomClient&)> prepareRoom;
    std::vector<CallMediaSessionEvent> events;
    // Declared last and so destroyed first, while the clock, the factory and the `events` its
    // callback appends to are still alive.
    std::unique_ptr<LiveKitCallMediaSession> session;
};

} // namespace media_test
