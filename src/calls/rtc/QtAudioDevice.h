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
// through makeCapturer() and makeRenderer(); switching devices here needs no new engine. A stream
// closed by a switch or stop() is stopped at once and destroyed from the event loop, never inside
// the caller's frame.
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
    void closeInput();
    void closeOutput();
    static void retire(QObject* stream);
    void drainInput();

    const std::shared_ptr<AudioRingBuffer> m_captured;
    const std::shared_ptr<AudioRingBuffer> m_playback;
    // Children of this object, so that streams still waiting to be retired go with it.
    QAudioSource* m_source = nullptr;
    QIODevice* m_sourceIO = nullptr;
    QByteArray m_pendingInput;
    RingPlaybackDevice* m_playbackIO = nullptr;
    QAudioSink* m_sink = nullptr;
};
