#pragma once

#include "calls/CallMediaSession.h"
#include "core/Async.h"
#include "core/Staleness.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class CallVideoFrameSource;
class Clock;

namespace devlauncher {

class DevelopmentCallDevices;

// A media session for velarin-dev that needs no network and no device: connect joins after a short
// pause on the clock, Ready follows a moment later, and both sides of a video call show a moving test
// pattern (this tab's title on the local side) drawn frame by frame. The devices are the pretend ones
// of DevelopmentCallDevices.
//
//   connect ──kJoinDelay──▶ joined (sources made, VideoChanged) ──kReadyDelay──▶ Ready
//                                   └─ every kFrameInterval: a frame for each source on screen
class DevelopmentCallMediaSession final : public QObject, public CallMediaSession {
    Q_OBJECT
public:
    static constexpr auto kJoinDelay = std::chrono::milliseconds(300);
    static constexpr auto kReadyDelay = std::chrono::milliseconds(700);
    static constexpr auto kFrameInterval = std::chrono::milliseconds(66);
    static constexpr QSize kFrameSize{320, 180};

    // `tabTitle` is read for every local frame, so a tab renamed mid-call shows its new title.
    DevelopmentCallMediaSession(Clock& clock, std::function<QString()> tabTitle, QObject* parent = nullptr);
    ~DevelopmentCallMediaSession() override;

    [[nodiscard]] CallDeviceCatalog devices() const override { return m_catalog; }
    [[nodiscard]] std::shared_ptr<CallVideoRenderSource> localVideoSource() const override;
    [[nodiscard]] std::shared_ptr<CallVideoRenderSource> remoteVideoSource() const override;

    QCoro::Task<void> connect(CallJoinCredentials credentials, QByteArray mediaKey, CallState::Media media,
                              CallDeviceState preferredDevices, std::stop_token stop = {}) override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> setMuted(bool muted, std::stop_token stop = {}) override;
    QCoro::Task<void> setCameraEnabled(bool enabled, std::stop_token stop = {}) override;
    void selectMicrophone(std::optional<QString> id) override;
    void selectSpeaker(std::optional<QString> id) override;
    QCoro::Task<void> selectCamera(std::optional<QString> id, std::stop_token stop = {}) override;
    // With one camera there is nothing to switch to.
    QCoro::Task<void> switchCamera(std::stop_token stop = {}) override;
    void refreshDevices() override;

    [[nodiscard]] bool isConnected() const { return m_connected; }
    [[nodiscard]] bool isMuted() const { return m_muted; }
    // Frames drawn since construction, both sides together.
    [[nodiscard]] int framesDrawn() const { return m_framesDrawn; }

private:
    // What one frame shows, taken on the main thread so the drawing needs nothing of the session.
    struct Pattern {
        QString label;
        int hue = 0;
        qint64 elapsedMs = 0;
        bool mutedNote = false;
    };

    QCoro::Task<void> run(async::Staleness context);
    void leave();
    [[nodiscard]] Pattern pattern(const QString& label, int hue, bool mutedNote) const;
    [[nodiscard]] Pattern localPattern(bool mutedNote) const;
    // The frames of `patterns`, in their order, drawn on a pool thread.
    static QCoro::Task<std::vector<QImage>> drawn(std::vector<Pattern> patterns, std::stop_token stop);
    static QImage draw(const Pattern& pattern);
    void show(CallVideoFrameSource& source, const QImage& picture);

    Clock& m_clock;
    const std::function<QString()> m_tabTitle;
    const std::unique_ptr<DevelopmentCallDevices> m_devices;
    CallDeviceCatalog m_catalog;

    // Advanced by every connect and disconnect: a join still pausing finds itself stale.
    async::Generation m_generation;
    async::TaskHandle m_running;
    bool m_connected = false;
    bool m_muted = false;
    CallState::Media m_media = CallState::Media::Audio;
    QString m_remoteLabel;
    std::shared_ptr<CallVideoFrameSource> m_local;
    std::shared_ptr<CallVideoFrameSource> m_remote;
    int m_framesDrawn = 0;
};

} // namespace devlauncher
