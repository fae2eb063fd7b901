#pragma once

#include "chat/capture/ChatVoiceRecorder.h"

#include <QAudioFormat>
#include <QByteArray>
#include <QObject>

#include <memory>

class QAudioSource;
class QIODevice;
struct AVAudioFifo;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;

// One recording: microphone samples → resampler → FIFO of whole encoder frames → AAC → MP4 audio.
class FFmpegChatVoiceRecorder final : public QObject, public ChatVoiceRecorder {
    Q_OBJECT
public:
    static constexpr int kSampleRate = 24000;
    static constexpr int kBitRate = 32000;

    explicit FFmpegChatVoiceRecorder(QString path);
    ~FFmpegChatVoiceRecorder() override;

    [[nodiscard]] QString path() const override { return m_path; }
    [[nodiscard]] bool record(std::chrono::seconds maximum) override;
    void stop() override;
    [[nodiscard]] double currentTime() const override;

private:
    bool openEncoder(const QAudioFormat& input);
    void readAvailable();
    // Converts and queues `frames` input frames; nullptr/0 flushes the resampler.
    bool push(const uint8_t* data, int frames);
    // Encodes whole frames from the FIFO; with `flush` also the last partial one and the encoder's tail.
    bool encode(bool flush);
    bool writePackets();
    void finish();
    void release();

    const QString m_path;
    QAudioFormat m_input;
    QByteArray m_partial; // the start of a sample frame whose end has not been read yet
    std::unique_ptr<QAudioSource> m_source;
    QIODevice* m_device = nullptr; // owned by m_source
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVStream* m_stream = nullptr;
    SwrContext* m_resampler = nullptr;
    AVAudioFifo* m_fifo = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    qint64 m_samplesQueued = 0;  // at the output rate
    qint64 m_samplesEncoded = 0; // next frame's presentation time
    qint64 m_maximumSamples = 0;
    bool m_recording = false;
    bool m_failed = false;
};
