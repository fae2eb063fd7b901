#pragma once

#include "calls/rtc/AudioRingBuffer.h"
#include "calls/rtc/RtcAudio.h"

#include <QAudioDevice>
#include <QObject>

#include <memory>

class QAudioSink;
class QAudioSource;
class QIODevice;
class RingPlaybackDevice;

// The product's microphone and speaker: Qt Multimedia's audio source and sink on the main thread,
// joined to the engine's 10 ms pacing by two short rings (100 ms each). The engine takes its ends
// through makeCapturer() and makeRenderer(); switching devices here needs no new engine.
class QtAudioDevice final : public QObject {
    Q_OBJECT

public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 1;

    explicit QtAudioDevice(QObject* parent = nullptr);
    ~QtAudioDevice() override;

    // The engine's ends of the two rings; they stay valid after this object is gone (then silent).
    [[nodiscard]] std::unique_ptr<RtcAudioCapturer> makeCapturer() const;
    [[nodiscard]] std::unique_ptr<RtcAudioRenderer> makeRenderer() const;

    // Opens `device` (a null one: the system's default) in place of the current one. False, with
    // nothing open on that side, when there is no such device or it cannot take 48 kHz 16-bit mono.
    bool setInput(const QAudioDevice& device);
    bool setOutput(const QAudioDevice& device);
    void stop();

private:
    void drainInput();

    const std::shared_ptr<AudioRingBuffer> m_captured;
    const std::shared_ptr<AudioRingBuffer> m_playback;
    std::unique_ptr<QAudioSource> m_source;
    QIODevice* m_sourceIO = nullptr;
    QByteArray m_pendingInput;
    std::unique_ptr<RingPlaybackDevice> m_playbackIO;
    std::unique_ptr<QAudioSink> m_sink;
};
