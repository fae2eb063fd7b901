/*
 * Declares a recorder that reads microphone audio from a Qt audio source's device and writes it
 * through an FFmpeg file writer. The path is fixed at construction, so a recorder keeps the same
 * target for its lifetime.
 */
#pragma once

#include "chat/capture/ChatVoiceRecorder.h"

#include <QObject>

#include <memory>

class FFmpegAacFileWriter;
class QAudioSource;
class QIODevice;

// One recording: the default microphone through Qt's audio source, written by FFmpegAacFileWriter.
class FFmpegChatVoiceRecorder final : public QObject, public ChatVoiceRecorder {
    Q_OBJECT
public:
    explicit FFmpegChatVoiceRecorder(QString path);
    // Defined out of line because the unique_ptr members hold forward-declared types, whose full
    // definitions are needed to delete them.
    ~FFmpegChatVoiceRecorder() override;

    [[nodiscard]] QString path() const override { return m_path; }
    [[nodiscard]] bool record(std::chrono::seconds maximum) override;
    void stop() override;
    [[nodiscard]] double currentTime() const override;

private:
    void readAvailable();
    void retireSource();

    const QString m_path;
    std::unique_ptr<FFmpegAacFileWriter> m_writer;
    std::unique_ptr<QAudioSource> m_source;
    QIODevice* m_device = nullptr; // owned by m_source
    double m_stoppedAt = 0;
    bool m_recording = false;
};
