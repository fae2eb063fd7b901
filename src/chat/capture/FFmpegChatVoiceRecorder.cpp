#include "chat/capture/FFmpegChatVoiceRecorder_p.h"

#include "chat/capture/FFmpegAacFileWriter_p.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QFile>
#include <QMediaDevices>

FFmpegChatVoiceRecorder::FFmpegChatVoiceRecorder(QString path)
    : m_path(std::move(path)) {}

FFmpegChatVoiceRecorder::~FFmpegChatVoiceRecorder() {
    stop();
}

double FFmpegChatVoiceRecorder::currentTime() const {
    return m_writer ? m_writer->seconds() : m_stoppedAt;
}

bool FFmpegChatVoiceRecorder::record(std::chrono::seconds maximum) {
    if (m_recording || m_writer) {
        return false;
    }
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) {
        return false;
    }
    QAudioFormat wanted;
    wanted.setSampleRate(FFmpegAacFileWriter::kSampleRate);
    wanted.setChannelCount(1);
    wanted.setSampleFormat(QAudioFormat::Int16);
    const QAudioFormat input = device.isFormatSupported(wanted) ? wanted : device.preferredFormat();
    m_writer = std::make_unique<FFmpegAacFileWriter>(
        m_path, input, static_cast<qint64>(maximum.count()) * FFmpegAacFileWriter::kSampleRate);
    if (!m_writer->open()) {
        m_writer.reset();
        return false;
    }
    m_source = std::make_unique<QAudioSource>(device, input);
    // Short periods, so a short message is not lost in the source's buffer when it stops.
    m_source->setBufferSize(input.bytesForDuration(100'000));
    m_device = m_source->start();
    if (!m_device || m_source->error() != QAudio::NoError) {
        retireSource();
        m_device = nullptr;
        m_writer.reset();
        QFile::remove(m_path);
        return false;
    }
    connect(m_device, &QIODevice::readyRead, this, &FFmpegChatVoiceRecorder::readAvailable);
    m_recording = true;
    return true;
}

void FFmpegChatVoiceRecorder::readAvailable() {
    if (!m_recording || !m_device || !m_writer) {
        return;
    }
    const bool written = m_writer->write(m_device->readAll());
    if (!written || m_writer->isFull()) {
        // Stopped by its own limit (or a fault): the file is completed and the length reached kept.
        stop();
    }
}

void FFmpegChatVoiceRecorder::stop() {
    if (!m_recording) {
        return;
    }
    m_recording = false;
    if (m_device) {
        // What the source still buffers is dropped: the length was read at the stop, and the file
        // must hold what that length says.
        disconnect(m_device, nullptr, this, nullptr);
    }
    retireSource();
    m_device = nullptr;
    m_stoppedAt = m_writer->seconds();
    m_writer->finish();
    m_writer.reset();
}

void FFmpegChatVoiceRecorder::retireSource() {
    if (!m_source) {
        return;
    }
    // Qt's PulseAudio back end runs the event loop inside the source's destructor, and a recording
    // is stopped from the voice button's handler: stopped now, the source is destroyed from the loop.
    m_source->stop();
    m_source.release()->deleteLater();
}
