#pragma once

#include "calls/CallVideoFrameSource.h"
#include "calls/livekit/QtLiveKitSignalSocket.h"
#include "calls/media/LiveKitCallMediaSession.h"
#include "calls/room/LiveKitRoomClient.h"
#include "calls/room/LiveKitRoomClientFactory.h"
#include "calls/room/QtRoomMediaDevices.h"
#include "calls/rtc/RtcEngine.h"
#include "calls/rtc/ToneAudio.h"
#include "core/Uuid.h"
#include "dev/media/DevelopmentMediaServer.h"
#include "support/Coro.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QPointer>

#include <memory>
#include <utility>
#include <vector>

namespace room_test {

// How long a wall-clock wait for real media may take before the test fails: generous, because an
// instrumented build on a loaded machine encodes and decodes frames many times slower.
inline constexpr int kMediaWaitMs = 20000;

inline const QUrl kMediaURL(QStringLiteral("wss://media.velarin.invalid/"));
inline const QString kRoom = QStringLiteral("call-room-1");
inline const QUuid kAliceDevice = QUuid::fromString(QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001"));
inline const QUuid kBobDevice = QUuid::fromString(QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002"));

// Hands out the rooms of `rooms` and keeps the last one, so a test can look into the room a
// session uses.
class RecordingRoomFactory final : public RoomClientFactory {
public:
    explicit RecordingRoomFactory(std::shared_ptr<RoomClientFactory> rooms)
        : m_rooms(std::move(rooms)) {}
    RoomMediaDevices& devices() override { return m_rooms->devices(); }
    std::shared_ptr<RoomClient> makeRoom(const RoomOptions& options) override {
        auto room = m_rooms->makeRoom(options);
        last = room;
        return room;
    }
    std::weak_ptr<RoomClient> last;

private:
    std::shared_ptr<RoomClientFactory> m_rooms;
};

// A signalling socket that can vanish as a crashed program's does: the real socket is aborted, so the
// server sees it break with no leave, and from then on nothing passes either way (its client hears
// nothing of it either, and never tries again).
class VanishingSocket final : public livekit::LiveKitSignalSocket {
public:
    explicit VanishingSocket(std::unique_ptr<livekit::LiveKitSignalSocket> inner)
        : m_inner(std::move(inner)) {
        using Socket = livekit::LiveKitSignalSocket;
        QObject::connect(m_inner.get(), &Socket::connected, this, [this] {
            if (!m_vanished) {
                Q_EMIT connected();
            }
        });
        QObject::connect(m_inner.get(), &Socket::binaryMessageReceived, this,
                         [this](const QByteArray& message) {
                             if (!m_vanished) {
                                 Q_EMIT binaryMessageReceived(message);
                             }
                         });
        QObject::connect(m_inner.get(), &Socket::textMessageReceived, this, [this] {
            if (!m_vanished) {
                Q_EMIT textMessageReceived();
            }
        });
        QObject::connect(m_inner.get(), &Socket::gone, this, [this] {
            if (!m_vanished) {
                Q_EMIT gone();
            }
        });
    }
    void open(const QUrl& url, const QByteArray& authorization, qint64 maxMessageBytes) override {
        if (!m_vanished) {
            m_inner->open(url, authorization, maxMessageBytes);
        }
    }
    void sendBinaryMessage(const QByteArray& message) override {
        if (!m_vanished) {
            m_inner->sendBinaryMessage(message);
        }
    }
    void flush() override {
        if (!m_vanished) {
            m_inner->flush();
        }
    }
    void abort() override {
        if (!m_vanished) {
            m_inner->abort();
        }
    }
    void vanish() {
        if (!std::exchange(m_vanished, true)) {
            m_inner->abort();
        }
    }

private:
    std::unique_ptr<livekit::LiveKitSignalSocket> m_inner;
    bool m_vanished = false;
};

// Every signalling socket one computer opened, while it lives.
class SignalSockets {
public:
    std::unique_ptr<livekit::LiveKitSignalSocket> open() {
        auto socket = std::make_unique<VanishingSocket>(livekit::makeQtSignalSocket());
        m_sockets.emplace_back(socket.get());
        return socket;
    }
    // The computer's program is gone without a word: its signalling breaks, no leave is sent.
    void vanish() const {
        for (const QPointer<VanishingSocket>& socket : m_sockets) {
            if (socket) {
                socket->vanish();
            }
        }
    }

private:
    std::vector<QPointer<VanishingSocket>> m_sockets;
};

// The room clients of one computer over `server`: its own engine (a tone at `sendHz` in, `detector`
// out, a test picture for a camera), its signalling sockets opened through `sockets`. `devices`
// replaces the synthetic ones (a test that follows what is opened and closed).
inline std::shared_ptr<LiveKitRoomClientFactory>
makeRoomClients(Clock& clock, const devmedia::DevelopmentMediaServer& server, double sendHz,
                std::shared_ptr<ToneDetector> detector, std::shared_ptr<SignalSockets> sockets,
                std::unique_ptr<RoomMediaDevices> devices = nullptr) {
    auto engineMaker = [sendHz, detector = std::move(detector)] {
        struct Forward final : RtcAudioRenderer {
            std::shared_ptr<ToneDetector> to;
            int sampleRate() const override { return to->sampleRate(); }
            int channels() const override { return to->channels(); }
            bool render(std::span<const std::int16_t> block) override { return to->render(block); }
        };
        auto renderer = std::make_unique<Forward>();
        renderer->to = detector;
        return std::make_shared<RtcEngine>(RtcEngineOptions{true}, std::make_unique<ToneCapturer>(sendHz),
                                           std::move(renderer));
    };
    return std::make_shared<LiveKitRoomClientFactory>(
        clock, devices ? std::move(devices) : std::make_unique<SyntheticRoomMediaDevices>(), engineMaker,
        openSyntheticCamera, [sockets = std::move(sockets)] { return sockets->open(); },
        [&server](const QUrl& url) { return server.route(url); });
}

// One side of a call: its own engine (tone in, tone detector out, a test picture for a camera),
// room client factory and media session, with the events it delivered.
struct Side {
    QUuid device;
    QUuid peer;
    ToneDetector* detector = nullptr;
    std::shared_ptr<LiveKitRoomClientFactory> rooms;
    std::shared_ptr<RecordingRoomFactory> recorder;
    std::unique_ptr<LiveKitCallMediaSession> session;
    std::vector<CallMediaSessionEvent> events;
    std::shared_ptr<testing_support::Outcome<void>> joining;
    std::shared_ptr<SignalSockets> sockets = std::make_shared<SignalSockets>();

    // The side's program is gone without a word: its signalling breaks, no leave is sent.
    void vanish() const { sockets->vanish(); }

    [[nodiscard]] int count(auto predicate) const {
        return int(std::count_if(events.begin(), events.end(), predicate));
    }
    [[nodiscard]] bool ready() const {
        return count([](const CallMediaSessionEvent& e) { return e.is<CallMediaSessionEvent::Ready>(); }) > 0;
    }
    [[nodiscard]] bool encryptionFailed() const {
        return count([](const CallMediaSessionEvent& e) {
                   return e.is<CallMediaSessionEvent::EncryptionFailed>();
               }) > 0;
    }
    [[nodiscard]] std::optional<QString> disconnectReason() const {
        for (const auto& e : events) {
            if (const auto* lost = e.as<CallMediaSessionEvent::Disconnected>()) {
                return lost->reason.value_or(QString());
            }
        }
        return std::nullopt;
    }
    // The room the session joined last, while it lives.
    [[nodiscard]] std::shared_ptr<LiveKitRoomClient> room() const {
        return std::dynamic_pointer_cast<LiveKitRoomClient>(recorder->last.lock());
    }
    [[nodiscard]] bool seesPeerVideo() const {
        const auto* source = dynamic_cast<CallVideoFrameSource*>(session->remoteVideoSource().get());
        return source && !source->latestImage().isNull();
    }
};

class RoomCallFixture : public ::testing::Test {
protected:
    // `devices` replaces the synthetic ones (a test that follows what is opened and closed).
    std::unique_ptr<Side> makeSide(QUuid device, QUuid peer, double sendHz, double hearHz,
                                   std::unique_ptr<RoomMediaDevices> devices = nullptr) {
        auto side = std::make_unique<Side>();
        side->device = device;
        side->peer = peer;
        auto detector = std::make_shared<ToneDetector>(hearHz);
        side->detector = detector.get();
        side->rooms =
            makeRoomClients(clock, server, sendHz, std::move(detector), side->sockets, std::move(devices));
        side->recorder = std::make_shared<RecordingRoomFactory>(side->rooms);
        side->session = std::make_unique<LiveKitCallMediaSession>(clock, side->recorder);
        side->session->setOnEvent(
            [raw = side.get()](const CallMediaSessionEvent& event) { raw->events.push_back(event); });
        return side;
    }

    CallJoinCredentials grant(const Side& side, const QString& room = kRoom) const {
        CallJoinCredentials credentials;
        credentials.serverURL = kMediaURL;
        credentials.participantToken =
            server.mintToken(room, canonicalUuid(side.device), clock.wallNow().addSecs(600));
        credentials.roomName = room;
        credentials.localDeviceID = side.device;
        credentials.remoteDeviceID = side.peer;
        credentials.expiresAt = clock.wallNow().addSecs(600);
        return credentials;
    }

    void join(Side& side, QByteArray key, CallState::Media media = CallState::Media::Video) {
        side.joining = testing_support::start(side.session->connect(grant(side), std::move(key), media, {}));
    }

    void leave(Side& side) { (void)testing_support::run(side.session->disconnect()); }

    static QByteArray key(char fill) { return QByteArray(32, fill); }

    VirtualClock clock;
    devmedia::DevelopmentMediaServer server{&clock};
};

} // namespace room_test
