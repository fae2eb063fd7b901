/*
 * Wires a Qt camera, microphone, recorder and preview sink into one capture session and exposes it
 * as coroutines and signals. Configuration comes first, then the camera is started, and recordings
 * run on top of it. Camera and recorder callbacks record what happened and notify one shared
 * wake-up, on which starting and stopping wait. Each frame reaching the sink is converted to an
 * image for the preview. A recording's end is reported from the recorder's state change, not from
 * the call that asked it to stop.
 */
#include "chat/capture/QtChatCameraSession_p.h"

#include "calls/VideoFrameImages.h"
#include "core/Errors.h"
#include "core/Staleness.h"

#include <QAudioInput>
#include <QCamera>
#include <QMediaCaptureSession>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QUrl>
#include <QVideoSink>

namespace {

constexpr int kCircleWidth = 640;
constexpr int kCircleHeight = 480;
constexpr qreal kCircleFrameRate = 30;
constexpr int kCircleVideoBitRate = 1'000'000;
constexpr int kCircleAudioBitRate = 64'000;

} // namespace

QtChatCameraSession::QtChatCameraSession(const QCameraDevice& camera, const QAudioDevice& microphone)
    : m_session(std::make_unique<QMediaCaptureSession>())
    , m_camera(new QCamera(camera, this))
    , m_microphone(new QAudioInput(microphone, this))
    , m_recorder(new QMediaRecorder(this))
    , m_sink(new QVideoSink(this)) {
    m_session->setCamera(m_camera);
    m_session->setAudioInput(m_microphone);
    m_session->setRecorder(m_recorder);
    m_session->setVideoSink(m_sink);
    connect(m_sink, &QVideoSink::videoFrameChanged, this,
            [this](const QVideoFrame& frame) { m_preview.present(imageFromVideoFrame(frame)); });
    connect(m_camera, &QCamera::activeChanged, this, [this] { m_changed.notify(); });
    // The flag is set before the wake-up, so a waiting startRunning() sees the failure when it
    // rechecks its condition and stops waiting for a camera that may never become active.
    connect(m_camera, &QCamera::errorOccurred, this, [this] {
        m_cameraFailed = true;
        m_changed.notify();
    });
    connect(m_recorder, &QMediaRecorder::recorderStateChanged, this,
            &QtChatCameraSession::recorderStateChanged);
    // Only remembered here; the text travels with recordingFinished once the recorder reaches its
    // stopped state.
    connect(m_recorder, &QMediaRecorder::errorOccurred, this,
            [this](QMediaRecorder::Error, const QString& text) { m_recordingError = text; });
}

QtChatCameraSession::~QtChatCameraSession() {
    // Children go with the object; the capture session must not outlive what it points at.
    m_session.reset();
}

void QtChatCameraSession::configure() {
    // Checked before the recorder is touched, so a camera that failed during construction reports
    // its own text instead of a general configuration error.
    if (m_camera->error() != QCamera::NoError) {
        throw LiveError(m_camera->errorString());
    }
    QMediaFormat format(QMediaFormat::QuickTime);
    format.setVideoCodec(QMediaFormat::VideoCodec::H264);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    // Both are needed: a working recorder backend, and an encoder for this exact combination of
    // container, video codec and audio codec.
    if (!m_recorder->isAvailable() || !format.isSupported(QMediaFormat::Encode)) {
        throw ChatCameraSetupError(ChatCameraSetupError::Kind::CannotConfigure);
    }
    m_recorder->setMediaFormat(format);
    m_recorder->setVideoResolution(kCircleWidth, kCircleHeight);
    m_recorder->setVideoFrameRate(kCircleFrameRate);
    m_recorder->setVideoBitRate(kCircleVideoBitRate);
    m_recorder->setAudioBitRate(kCircleAudioBitRate);
    m_recorder->setAudioChannelCount(1);
    // The bit rates set above are targets for the average, so this mode is what gives them their
    // meaning.
    m_recorder->setEncodingMode(QMediaRecorder::AverageBitRateEncoding);
    m_recorder->setQuality(QMediaRecorder::NormalQuality);
}

QCoro::Task<void> QtChatCameraSession::startRunning() {
    // The object can be destroyed while the coroutine is suspended; this guard is checked after
    // each wait, before any member is read again.
    const async::Staleness alive(this, {});
    m_started = true;
    m_camera->start();
    // Ends on activation, on a camera error or on a stop request. It returns normally in all three
    // cases, so isRunning() tells the caller whether the camera really runs.
    while (!m_camera->isActive() && !m_cameraFailed && !m_stopping) {
        // The wake-up is shared by camera, recorder and stop events, so waking proves nothing by
        // itself and the loop tests its condition again.
        auto changed = m_changed.wait({});
        co_await std::move(changed);
        if (!alive.isCurrent()) {
            co_return;
        }
    }
}

QCoro::Task<void> QtChatCameraSession::stopRunning() {
    const async::Staleness alive(this, {});
    // Set before the notification so that a pending startRunning() leaves its loop. The flag is
    // not cleared again, which makes a session good for one run.
    m_stopping = true;
    m_changed.notify();
    if (m_recorder->recorderState() != QMediaRecorder::StoppedState) {
        m_recorder->stop();
        // The movie is completed asynchronously; its finish is reported from the state change.
        while (m_recorder->recorderState() != QMediaRecorder::StoppedState) {
            auto changed = m_changed.wait({});
            co_await std::move(changed);
            if (!alive.isCurrent()) {
                co_return;
            }
        }
    }
    // Comes after the recorder has stopped, because the recorder still needs its source while the
    // movie is being completed.
    m_camera->stop();
}

bool QtChatCameraSession::isRunning() const {
    return m_camera->isActive() && !m_stopping;
}

void QtChatCameraSession::startRecording(const QString& path) {
    m_path = path;
    // An error left from an earlier recording must not be reported as the result of this one.
    m_recordingError.reset();
    m_recorder->setOutputLocation(QUrl::fromLocalFile(path));
    m_recorder->record();
}

void QtChatCameraSession::stopRecording() {
    if (m_recorder->recorderState() != QMediaRecorder::StoppedState) {
        m_recorder->stop();
    }
}

bool QtChatCameraSession::isRecording() const {
    return m_recorder->recorderState() == QMediaRecorder::RecordingState;
}

void QtChatCameraSession::recorderStateChanged() {
    // Wakes stopRunning(), which waits for the stopped state.
    m_changed.notify();
    switch (m_recorder->recorderState()) {
    case QMediaRecorder::RecordingState:
        Q_EMIT recordingStarted();
        break;
    case QMediaRecorder::StoppedState: {
        // An empty path means no recording is waiting for its end, so nothing is reported.
        if (m_path.isEmpty()) {
            break;
        }
        const QUrl actual = m_recorder->actualLocation();
        // The recorder may write to a location other than the one requested, for instance with an
        // extension added, so its own answer is preferred and the requested path is the fallback.
        const QString file = actual.isLocalFile() ? actual.toLocalFile() : m_path;
        // Cleared before the signal, so one recording reports one end and a slot that starts the
        // next recording keeps its new path.
        m_path.clear();
        Q_EMIT recordingFinished(file, ChatRecordingEnd{m_recordingError, false});
        break;
    }
    case QMediaRecorder::PausedState:
        break;
    }
}
