#pragma once

// The two sides of the call benchmarks: a media session over its own engine (a tone and the
// synthetic camera) joining rooms of the development media server, and the event loop run as the
// product runs it.

#include "calls/CallMediaSession.h"
#include "calls/CallVideoFrameSource.h"
#include "calls/livekit/QtLiveKitSignalSocket.h"
#include "calls/media/LiveKitCallMediaSession.h"
#include "calls/room/LiveKitRoomClientFactory.h"
#include "calls/room/QtRoomMediaDevices.h"
#include "calls/rtc/RtcEngine.h"
#include "calls/rtc/ToneAudio.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "core/Uuid.h"
#include "dev/media/DevelopmentMediaServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <QCoroTask>

#include <functional>
#include <exception>
#include <memory>

namespace callbench {

inline const QUrl kMediaURL(QStringLiteral("wss://media.velarin.invalid/"));
inline const QUuid kAlice = QUuid::fromString(QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001"));
inline const QUuid kBob = QUuid::fromString(QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002"));

// Runs `task` for `owner` and calls `then` once it ended, however it ended. The run is judged by the
// session's events and the waits' limits; a failure still reaches the unhandled-error report.
inline void finish(QObject& owner, QCoro::Task<void> task, std::function<void()> then) {
    async::detach(owner, [](QCoro::Task<void> task, std::function<void()> then) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        then();
        if (failure) {
            std::rethrow_exception(failure);
        }
    }(std::move(task), std::move(then)));
}

inline void finish(QObject& owner, QCoro::Task<void> task, bool* done) {
    finish(owner, std::move(task), [done] { *done = true; });
}

// Runs the event loop as the product's does, sleeping between events, until `done` or the limit.
// (processEvents with a time limit never sleeps: spinning in it, the main thread left other
// threads' calls waiting tens of milliseconds.)
inline bool spinUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    wake.start(5);
    while (!done()) {
        if (timer.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

struct Side {
    Side(Clock& clock, std::function<QUrl(const QUrl&)> route, QUuid device, QUuid peer, double hz)
        : device(device)
        , peer(peer) {
        auto engine = [hz] {
            return std::make_shared<RtcEngine>(RtcEngineOptions{true}, std::make_unique<ToneCapturer>(hz),
                                               std::make_unique<ToneDetector>(hz));
        };
        rooms = std::make_shared<LiveKitRoomClientFactory>(
            clock, std::make_unique<SyntheticRoomMediaDevices>(), engine, openSyntheticCamera,
            livekit::makeQtSignalSocket, std::move(route));
        session = std::make_unique<LiveKitCallMediaSession>(clock, rooms);
        session->setOnEvent([this](const CallMediaSessionEvent& event) {
            ready = ready || event.is<CallMediaSessionEvent::Ready>();
            failed = failed || event.is<CallMediaSessionEvent::EncryptionFailed>() ||
                     event.is<CallMediaSessionEvent::Disconnected>();
        });
    }

    // The window shows the peer's picture: its frames are taken as they come.
    [[nodiscard]] bool seesPeer() const {
        const auto* source = dynamic_cast<CallVideoFrameSource*>(session->remoteVideoSource().get());
        return source && !source->latestImage().isNull();
    }

    // Leaves the room and waits for the session to be done with it.
    void leave() {
        bool left = false;
        finish(*session, session->disconnect(), &left);
        spinUntil([&] { return left; }, 5000);
    }

    QUuid device;
    QUuid peer;
    std::shared_ptr<LiveKitRoomClientFactory> rooms;
    std::unique_ptr<LiveKitCallMediaSession> session;
    bool ready = false;
    bool failed = false;
    bool joined = false;
};

inline CallJoinCredentials grant(const Clock& clock, const QString& token, const Side& side,
                                 const QString& room) {
    CallJoinCredentials credentials;
    credentials.serverURL = kMediaURL;
    credentials.participantToken = token;
    credentials.roomName = room;
    credentials.localDeviceID = side.device;
    credentials.remoteDeviceID = side.peer;
    credentials.expiresAt = clock.wallNow().addSecs(600);
    return credentials;
}

inline CallJoinCredentials grant(const Clock& clock, const devmedia::DevelopmentMediaServer& server,
                                 const Side& side, const QString& room) {
    return grant(clock, server.mintToken(room, canonicalUuid(side.device), clock.wallNow().addSecs(600)),
                 side, room);
}

inline std::function<QUrl(const QUrl&)> routeTo(const devmedia::DevelopmentMediaServer& server) {
    return [&server](const QUrl& url) { return server.route(url); };
}

} // namespace callbench
