#include "calls/room/ProductRoomClients.h"

#include "calls/livekit/QtLiveKitSignalSocket.h"
#include "calls/room/LiveKitRoomClientFactory.h"
#include "calls/room/QtRoomMediaDevices.h"
#include "calls/rtc/QtAudioDevice.h"
#include "calls/rtc/RtcEngine.h"
#include "calls/rtc/ToneAudio.h"

#include <QMediaDevices>

namespace {

constexpr double kTestToneHz = 440;

RoomMediaParts qtRoomMedia(std::unique_ptr<QtRoomMediaDevices> devices, RoomCameraOpener openCamera) {
    // The devices stay with the rooms' factory, which also keeps the engine these ends go to.
    QtAudioDevice* const audio = &devices->audio();
    return RoomMediaParts{std::move(devices), [audio] { return audio->makeCapturer(); },
                          [audio] { return audio->makeRenderer(); }, std::move(openCamera),
                          livekit::makeQtSignalSocket};
}

} // namespace

RoomMediaParts productRoomMedia(std::shared_ptr<MediaBackendWarmUp> backend) {
    return qtRoomMedia(std::make_unique<QtRoomMediaDevices>(std::move(backend)), openQtCamera);
}

std::shared_ptr<RoomClientFactory> makeLoopbackRoomClients(Clock& clock,
                                                           std::function<QUrl(const QUrl&)> route) {
    const RtcEngineOptions loopback{true};
    // Decided once, when the factory is made: a microphone plugged in later does not replace the
    // tone.
    if (!QMediaDevices::audioInputs().isEmpty()) {
        return makeRoomClients(clock,
                               qtRoomMedia(std::make_unique<QtRoomMediaDevices>(
                                               nullptr, QtRoomMediaDevices::NoCamera::ListTestPicture),
                                           openCameraOrSynthetic),
                               loopback, std::move(route));
    }
    // No microphone: a test tone goes out and what comes in is only measured.
    auto engine = [loopback] {
        // Capturer and detector get the same frequency, so the detector listens for the tone that
        // the other end sends.
        return std::make_shared<RtcEngine>(loopback, std::make_unique<ToneCapturer>(kTestToneHz),
                                           std::make_unique<ToneDetector>(kTestToneHz));
    };
    return std::make_shared<LiveKitRoomClientFactory>(clock, std::make_unique<SyntheticRoomMediaDevices>(),
                                                      std::move(engine), openCameraOrSynthetic,
                                                      livekit::makeQtSignalSocket, std::move(route));
}
