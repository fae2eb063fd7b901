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

LiveKitRoomClientFactory::EngineMaker qtEngine(QtRoomMediaDevices* devices, RtcEngineOptions options) {
    return [devices, options] {
        // The microphone and speaker open when a room's media start (see RoomDeviceUse), not here.
        return std::make_shared<RtcEngine>(options, devices->audio().makeCapturer(),
                                           devices->audio().makeRenderer());
    };
}

} // namespace

std::shared_ptr<RoomClientFactory> makeProductRoomClients(Clock& clock,
                                                          std::shared_ptr<MediaBackendWarmUp> backend) {
    auto devices = std::make_unique<QtRoomMediaDevices>(std::move(backend));
    auto engine = qtEngine(devices.get(), RtcEngineOptions{});
    return std::make_shared<LiveKitRoomClientFactory>(clock, std::move(devices), std::move(engine),
                                                      openQtCamera, livekit::makeQtSignalSocket);
}

std::shared_ptr<RoomClientFactory> makeLoopbackRoomClients(Clock& clock,
                                                           std::function<QUrl(const QUrl&)> route) {
    const RtcEngineOptions loopback{true};
    if (!QMediaDevices::audioInputs().isEmpty()) {
        auto devices =
            std::make_unique<QtRoomMediaDevices>(nullptr, QtRoomMediaDevices::NoCamera::ListTestPicture);
        auto engine = qtEngine(devices.get(), loopback);
        return std::make_shared<LiveKitRoomClientFactory>(clock, std::move(devices), std::move(engine),
                                                          openCameraOrSynthetic, livekit::makeQtSignalSocket,
                                                          std::move(route));
    }
    // No microphone: a test tone goes out and what comes in is only measured.
    auto engine = [loopback] {
        return std::make_shared<RtcEngine>(loopback, std::make_unique<ToneCapturer>(kTestToneHz),
                                           std::make_unique<ToneDetector>(kTestToneHz));
    };
    return std::make_shared<LiveKitRoomClientFactory>(clock, std::make_unique<SyntheticRoomMediaDevices>(),
                                                      std::move(engine), openCameraOrSynthetic,
                                                      livekit::makeQtSignalSocket, std::move(route));
}
