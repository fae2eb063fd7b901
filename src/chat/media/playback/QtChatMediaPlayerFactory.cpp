#include "chat/media/playback/QtChatMediaPlayerFactory.h"

#include "calls/PictureBufferPool.h"
#include "calls/VideoFrameImages.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QVideoFrame>
#include <QVideoSink>

#include <limits>
#include <memory>

namespace {

class QtChatMediaPlayer final : public ChatMediaPlayer {
public:
    explicit QtChatMediaPlayer(const QUrl& file) {
        m_media.setAudioOutput(&m_audio);
        // The end is remembered here until the next start or move: the engine's own status may still
        // read "end" for a moment after a new start, which would end that playback at once.
        QObject::connect(&m_media, &QMediaPlayer::mediaStatusChanged, &m_media,
                         [this](QMediaPlayer::MediaStatus status) {
                             if (status == QMediaPlayer::EndOfMedia) {
                                 m_ended = true;
                             }
                         });
        m_media.setSource(file);
    }

    ~QtChatMediaPlayer() override {
        m_media.stop();
        m_media.setVideoOutput(nullptr);
        delete m_sink;
    }

    void playAtRate(float rate) override {
        m_ended = false;
        m_media.setPlaybackRate(rate);
        m_media.play();
    }
    void pause() override { m_media.pause(); }
    void setRate(float rate) override { m_media.setPlaybackRate(rate); }
    void seek(double seconds) override {
        m_ended = false;
        m_media.setPosition(static_cast<qint64>(seconds * 1000.0));
    }

    void seekToStart(std::function<void()> done) override {
        m_ended = false;
        m_media.setPosition(0);
        // The engine's seek is done once the call returns; the answer still comes on a later turn,
        // and never once this player is gone.
        QMetaObject::invokeMethod(&m_media, std::move(done), Qt::QueuedConnection);
    }

    [[nodiscard]] double currentTime() const override {
        // At the end the engine stops and may report the position anew; the end is the length.
        if (m_ended && m_media.duration() > 0) {
            return double(m_media.duration()) / 1000.0;
        }
        return double(m_media.position()) / 1000.0;
    }
    [[nodiscard]] double itemDuration() const override {
        const qint64 length = m_media.duration();
        return length > 0 ? double(length) / 1000.0 : std::numeric_limits<double>::quiet_NaN();
    }
    [[nodiscard]] bool itemFailed() const override {
        return m_media.error() != QMediaPlayer::NoError ||
               m_media.mediaStatus() == QMediaPlayer::InvalidMedia;
    }
    [[nodiscard]] std::optional<QString> itemError() const override {
        const QString text = m_media.errorString();
        return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    }
    [[nodiscard]] bool isPlaying() const override {
        // A failed item may leave the engine in its playing state; nothing plays.
        return !m_ended && !itemFailed() && m_media.playbackState() == QMediaPlayer::PlayingState;
    }

    void setVideoOutput(std::function<void(const QImage&)> onPicture) override {
        m_onPicture = std::move(onPicture);
        if (!m_onPicture) {
            m_media.setVideoOutput(nullptr);
            return;
        }
        if (!m_sink) {
            m_sink = new QVideoSink;
            // The sink may be fed on the engine's thread; the picture reaches the view on the main one,
            // in memory reused from picture to picture.
            QObject::connect(m_sink, &QVideoSink::videoFrameChanged, &m_media,
                             [this](const QVideoFrame& frame) {
                                 if (m_onPicture && frame.isValid()) {
                                     m_onPicture(imageFromVideoFrame(frame, *m_pictures));
                                 }
                             });
        }
        m_media.setVideoOutput(m_sink);
    }

private:
    QAudioOutput m_audio;
    QMediaPlayer m_media;
    QVideoSink* m_sink = nullptr; // owned; made for the first video output
    // The picture shown, the one converted meanwhile, and one the view may still hold.
    const std::shared_ptr<PictureBufferPool> m_pictures = PictureBufferPool::create(3);
    std::function<void(const QImage&)> m_onPicture;
    bool m_ended = false;
};

} // namespace

std::unique_ptr<ChatMediaPlayer> QtChatMediaPlayerFactory::create(const QUrl& file) {
    return std::make_unique<QtChatMediaPlayer>(file);
}
