#include "calls/rtc/QtAudioDevice.h"

#include "calls/rtc/RingAudio.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

#include <cstring>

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
    explicit RingPlaybackDevice(std::shared_ptr<AudioRingBuffer> ring)
        : m_ring(std::move(ring)) {}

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
    stop();
}

std::unique_ptr<RtcAudioCapturer> QtAudioDevice::makeCapturer() const {
    return std::make_unique<RingCapturer>(m_captured, kSampleRate, kChannels);
}

std::unique_ptr<RtcAudioRenderer> QtAudioDevice::makeRenderer() const {
    return std::make_unique<RingRenderer>(m_playback, kSampleRate, kChannels);
}

bool QtAudioDevice::setInput(const QAudioDevice& device) {
    if (m_source) {
        m_source->stop();
        m_source.reset();
        m_sourceIO = nullptr;
    }
    m_pendingInput.clear();
    m_captured->clear();
    const QAudioDevice chosen = device.isNull() ? QMediaDevices::defaultAudioInput() : device;
    if (chosen.isNull() || !chosen.isFormatSupported(callFormat())) {
        return false;
    }
    m_source = std::make_unique<QAudioSource>(chosen, callFormat());
    m_sourceIO = m_source->start();
    if (m_sourceIO == nullptr) {
        m_source.reset();
        return false;
    }
    connect(m_sourceIO, &QIODevice::readyRead, this, &QtAudioDevice::drainInput);
    return true;
}

bool QtAudioDevice::setOutput(const QAudioDevice& device) {
    if (m_sink) {
        m_sink->stop();
        m_sink.reset();
    }
    m_playbackIO.reset();
    m_playback->clear();
    const QAudioDevice chosen = device.isNull() ? QMediaDevices::defaultAudioOutput() : device;
    if (chosen.isNull() || !chosen.isFormatSupported(callFormat())) {
        return false;
    }
    m_playbackIO = std::make_unique<RingPlaybackDevice>(m_playback);
    m_playbackIO->open(QIODevice::ReadOnly);
    m_sink = std::make_unique<QAudioSink>(chosen, callFormat());
    m_sink->start(m_playbackIO.get());
    return true;
}

void QtAudioDevice::stop() {
    if (m_source) {
        m_source->stop();
        m_source.reset();
        m_sourceIO = nullptr;
    }
    if (m_sink) {
        m_sink->stop();
        m_sink.reset();
    }
    m_playbackIO.reset();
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
