#include "calls/rtc/QtAudioDevice.h"

#include "calls/rtc/RingAudio.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

#include <cstring>
#include <utility>

namespace {

constexpr std::size_t kRingSamples = QtAudioDevice::kSampleRate / 10 * QtAudioDevice::kChannels;

QAudioFormat callFormat() {
    QAudioFormat format;
    format.setSampleRate(QtAudioDevice::kSampleRate);
    format.setChannelCount(QtAudioDevice::kChannels);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

} // namespace

// What the sink pulls: the playback ring, completed with silence so the stream never runs dry.
class RingPlaybackDevice final : public QIODevice {
public:
    RingPlaybackDevice(std::shared_ptr<AudioRingBuffer> ring, QObject* parent)
        : QIODevice(parent)
        , m_ring(std::move(ring)) {}

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 samples = maxSize / 2;
        std::span<std::int16_t> out(reinterpret_cast<std::int16_t*>(data), static_cast<std::size_t>(samples));
        const std::size_t taken = m_ring->read(out);
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(taken), out.end(), std::int16_t{0});
        return samples * 2;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const std::shared_ptr<AudioRingBuffer> m_ring;
};

QtAudioDevice::QtAudioDevice(QObject* parent)
    : QObject(parent)
    , m_captured(std::make_shared<AudioRingBuffer>(kRingSamples))
    , m_playback(std::make_shared<AudioRingBuffer>(kRingSamples)) {}

QtAudioDevice::~QtAudioDevice() {
    // What is still open or waiting to be retired goes with this object, as its children.
    stop();
}

std::unique_ptr<RtcAudioCapturer> QtAudioDevice::makeCapturer() const {
    return std::make_unique<RingCapturer>(m_captured, kSampleRate, kChannels);
}

std::unique_ptr<RtcAudioRenderer> QtAudioDevice::makeRenderer() const {
    return std::make_unique<RingRenderer>(m_playback, kSampleRate, kChannels);
}

void QtAudioDevice::retire(QObject* stream) {
    // Qt's PulseAudio back end runs the event loop inside an audio stream's destructor; a switch may
    // be asked from a widget's handler (a menu's), whose own deletion that loop would deliver while
    // the handler still runs. Stopped here, the stream is destroyed from the event loop instead.
    stream->deleteLater();
}

void QtAudioDevice::closeInput() {
    if (m_source) {
        // Stopping destroys the source's reading end.
        QObject::disconnect(m_sourceIO, nullptr, this, nullptr);
        m_source->stop();
        retire(std::exchange(m_source, nullptr));
        m_sourceIO = nullptr;
    }
}

void QtAudioDevice::closeOutput() {
    if (m_sink) {
        m_sink->stop();
        retire(std::exchange(m_sink, nullptr));
    }
    // The sink no longer pulls; retired with it, the device it read is gone no sooner than it is.
    m_playbackIO = nullptr;
}

bool QtAudioDevice::setInput(const QAudioDevice& device) {
    closeInput();
    m_pendingInput.clear();
    m_captured->clear();
    const QAudioDevice chosen = device.isNull() ? QMediaDevices::defaultAudioInput() : device;
    if (chosen.isNull() || !chosen.isFormatSupported(callFormat())) {
        return false;
    }
    m_source = new QAudioSource(chosen, callFormat(), this);
    m_sourceIO = m_source->start();
    if (m_sourceIO == nullptr) {
        retire(std::exchange(m_source, nullptr));
        return false;
    }
    connect(m_sourceIO, &QIODevice::readyRead, this, &QtAudioDevice::drainInput);
    return true;
}

bool QtAudioDevice::setOutput(const QAudioDevice& device) {
    closeOutput();
    m_playback->clear();
    const QAudioDevice chosen = device.isNull() ? QMediaDevices::defaultAudioOutput() : device;
    if (chosen.isNull() || !chosen.isFormatSupported(callFormat())) {
        return false;
    }
    m_sink = new QAudioSink(chosen, callFormat(), this);
    // The sink's child: destroyed after the sink that reads it.
    m_playbackIO = new RingPlaybackDevice(m_playback, m_sink);
    m_playbackIO->open(QIODevice::ReadOnly);
    m_sink->start(m_playbackIO);
    return true;
}

void QtAudioDevice::stop() {
    closeInput();
    closeOutput();
}

void QtAudioDevice::drainInput() {
    if (m_sourceIO == nullptr) {
        return;
    }
    m_pendingInput += m_sourceIO->readAll();
    const qsizetype whole = m_pendingInput.size() / 2 * 2;
    if (whole == 0) {
        return;
    }
    std::vector<std::int16_t> samples(static_cast<std::size_t>(whole / 2));
    std::memcpy(samples.data(), m_pendingInput.constData(), static_cast<std::size_t>(whole));
    m_captured->write(samples);
    m_pendingInput.remove(0, whole);
}
