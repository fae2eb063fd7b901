#pragma once

#include "calls/CallService.h"
#include "calls/core/CallState.h"

#include <QObject>
#include <QString>

#include <memory>

class CallMediaArbiter;
class Clock;
class MockCallIdentityKeyProvider;
class MockCallMediaSession;
class MockCallPermissionController;
class MockCallTransport;

// A tab's call service over the stand-in transport, keys, media and permissions, brought to a phase
// through its own operations (ringing, answering, placing, ending), so a view shows what the service
// really makes of a call. Every step runs what it posted before it returns; the clock is left alone.
class StagedCallService final {
public:
    enum class Stage {
        Idle,
        IncomingRinging,
        OutgoingRinging,
        Connecting,       // answered; the media connection is held
        Connected,        // answered; media ready
        Reconnecting,     // connected, then the media session lost the room for a while
        Ended,            // connected, then hung up here
        PermissionDenied, // answering was refused camera or microphone access
        Failed,           // the media connection failed with the mock's text
    };

    // `clock` outlives the staging. Another media session than the mock (the development one, for a
    // benchmark) takes its place; the stages that script the mock (connecting, reconnecting, failed)
    // are then out of reach.
    explicit StagedCallService(Clock& clock, QString peerName = QStringLiteral("Борис"),
                               std::unique_ptr<CallMediaSession> media = nullptr);
    ~StagedCallService();

    // Brings a fresh call of `media` to `stage`; false when the service did not get there.
    [[nodiscard]] bool stage(Stage stage, CallState::Media media = CallState::Media::Audio);

    [[nodiscard]] CallService& service() const { return *m_service; }
    // Only with the mock media session.
    [[nodiscard]] MockCallMediaSession& media() const { return *m_media; }
    [[nodiscard]] MockCallPermissionController& permissions() const { return *m_permissions; }
    [[nodiscard]] MockCallTransport& transport() const { return *m_transport; }

    // The text the media connection fails with at Stage::Failed: failureText() unless another was set.
    [[nodiscard]] static QString failureText();
    void setFailureText(const QString& text) { m_failureText = text; }

private:
    [[nodiscard]] bool ring(CallState::Media media);
    [[nodiscard]] bool settle(const std::function<bool()>& reached);

    Clock& m_clock;
    const QString m_peerName;
    QString m_failureText = failureText();
    std::unique_ptr<CallMediaArbiter> m_arbiter;
    // Owned by the service; kept here to script them.
    MockCallTransport* m_transport = nullptr;
    MockCallIdentityKeyProvider* m_keys = nullptr;
    MockCallMediaSession* m_media = nullptr;
    MockCallPermissionController* m_permissions = nullptr;
    std::unique_ptr<CallService> m_service;
};
