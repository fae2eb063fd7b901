/*
 * Records a short camera clip, has it squared and probed, and adds the result to the pending
 * attachments. A start reserves the devices, builds a session and asks it to record; from there
 * the session's two signals drive the flow, recordingStarted into recordingDidStart and
 * recordingFinished into finishVideo. Stopping and cancelling a running recording therefore only
 * ask the session to stop, and finishVideo decides by m_discardingCapture whether the file is
 * kept. m_movieOutput identifies the recording that is still wanted, while m_captureSession stays
 * set until the camera has stopped, which blocks a new start until then.
 */
#include "chat/capture/ChatMediaCapture.h"

#include "chat/capture/ChatCameraSession.h"
#include "chat/capture/ChatCaptureFiles.h"
#include "chat/capture/ChatCircleProcessing.h"
#include "core/Clock.h"
#include "core/Staleness.h"

#include <QPointer>

#include <chrono>
#include <cmath>

using namespace std::chrono_literals;

namespace {

constexpr auto kRecordingStartTimeout = 5s;

// Shown when the raw recording fails its size check, before anything is known about its sound.
QString circleLimitsText() {
    return QString::fromUtf8("Видеокружок должен быть не длиннее 2 минут и не больше 50 МБ.");
}

// Shown after probing, when a missing audio track can be the reason as well.
QString circleContentText() {
    return QString::fromUtf8("Видеокружок должен быть со звуком, не длиннее 2 минут и не больше 50 МБ.");
}

} // namespace

QCoro::Task<void> ChatMediaCapture::startVideoCircle() {
    // The camera's callbacks hold the capture weakly on their own; the waits here are judged by `alive`.
    QPointer<ChatMediaCapture> self(this);
    const async::Staleness alive(this, {});
    setError(std::nullopt);
    // Refused without touching the capture under way: the refusal is about this start only. A circle
    // being thrown away therefore stays thrown away.
    if (m_isRecordingVideo || m_isPreparingVideo || m_isStoppingVideo || m_isProcessingVideo ||
        m_captureSession || pendingCount() >= kMaximumPendingAttachments) {
        setError(kPendingAttachmentsLimitText);
        co_return;
    }
    // A cancel that found no recording running leaves this flag set, because finishVideo never ran
    // to clear it. Left over, it would make the check after startRunning() treat this new start as
    // cancelled.
    m_discardingCapture = false;
    const std::optional<QUuid> reserved = reserveForStart();
    if (!reserved) {
        co_return;
    }
    const QUuid owner = *reserved;
    // Set once a teardown has already taken this start's capture apart.
    bool tornDown = false;
    try {
        auto granting = grantDevices(owner, true);
        const bool granted = co_await std::move(granting);
        if (!granted || !alive.isCurrent()) {
            co_return;
        }
        setPreparingVideo(true);
        if (!m_environment.camera) {
            throw ChatCameraSetupError(ChatCameraSetupError::Kind::DevicesMissing);
        }
        std::shared_ptr<ChatCameraSession> session =
            m_environment.camera->makeSession(ChatCameraDevices::Limits{
                std::chrono::milliseconds(kMaximumCircleMilliseconds), kMaximumCircleBytes});
        const QString path = draftURL(QStringLiteral("mov")).toLocalFile();

        // Serves only as an identity to compare with m_movieOutput and is not dereferenced.
        // Capturing the shared pointer in a connection on the session itself would keep the
        // session alive through its own handler.
        const ChatCameraSession* const output = session.get();
        connect(session.get(), &ChatCameraSession::recordingStarted, this, [self, output] {
            async::post([self, output] {
                if (self) {
                    self->recordingDidStart(output);
                }
            });
        });
        connect(session.get(), &ChatCameraSession::recordingFinished, this,
                [self](const QString& file, const ChatRecordingEnd& end) {
                    async::post([self, file, end] {
                        if (self) {
                            // Every recording that ends is thrown away or finished: no identity test.
                            async::detach(*self, self->finishVideo(file, end));
                        }
                    });
                });
        // Published before the camera is started, so that a cancel arriving during the wait below
        // finds the session and can stop it.
        m_captureSession = session;
        m_movieOutput = output;
        m_recordingPath = path;
        Q_EMIT captureSessionChanged();

        auto starting = session->startRunning();
        co_await std::move(starting);
        if (!alive.isCurrent()) {
            co_return;
        }
        if (m_movieOutput != output || m_discardingCapture) {
            // Cancelled or discarded while the camera started: that is the user's doing, not a fault.
            tornDown = m_movieOutput != output;
            throw CancellationError();
        }
        // Reached only when nobody cancelled, so a camera that is not running here is reported to
        // the user as an error.
        if (!session->isRunning() || m_captureSession != session) {
            throw LiveError(QString::fromUtf8("Камера не успела подготовиться к записи."));
        }
        session->startRecording(path);
        setRecordingSeconds(0);
        // The timeout counts from the request to record, not from the camera's start, so a slow
        // camera start does not use it up.
        startWatchdog();
    } catch (const std::exception& error) {
        if (!alive.isCurrent()) {
            co_return;
        }
        // Only what this start still holds is taken apart; a start that lost its reservation meanwhile
        // leaves alone whatever holds the devices now.
        if (!tornDown && m_mediaOwnerID == owner) {
            stopVideoCapture();
        }
        // A cancellation ends without any text; other errors are shown.
        if (!isCancellation(error)) {
            setError(describeError(error));
        }
    }
}

// Gives up on a recording that is requested but not confirmed within kRecordingStartTimeout.
// Without a clock there is no such limit, and the preparing state lasts until the session reports
// or the user cancels.
void ChatMediaCapture::startWatchdog() {
    Clock* const clock = m_environment.clock;
    if (!clock) {
        return;
    }
    m_recordingStartTimeout =
        async::TaskHandle::start([this, clock](std::stop_token stop) -> QCoro::Task<void> {
            // The predicate is judged again after the sleep: once recordingDidStart or a teardown
            // has cleared m_isPreparingVideo, the timeout no longer applies and must not cancel
            // anything.
            const async::Staleness starting(this, stop,
                                            [this] { return m_isPreparingVideo && !m_isRecordingVideo; });
            auto wait = clock->sleep(kRecordingStartTimeout, stop);
            co_await std::move(wait);
            if (!starting.isCurrent()) {
                co_return;
            }
            // The text survives the cancel that follows, since neither stopVideoCapture nor the
            // discarding branch of finishVideo touches the error.
            setError(QString::fromUtf8("Камера не начала запись. Попробуйте ещё раз."));
            cancelVideoCircle();
        });
}

// Moves the state from preparing to recording once the session confirms. The null test is needed
// besides the comparison, because m_movieOutput is itself null after a teardown and would match a
// null output. A confirmation arriving after that teardown is ignored for the same reason: its
// output no longer matches.
void ChatMediaCapture::recordingDidStart(const ChatCameraSession* output) {
    if (!output || m_movieOutput != output) {
        return;
    }
    m_recordingStartTimeout = {};
    setPreparingVideo(false);
    setRecordingVideo(true);
    // Counting restarts at the confirmation, so the time the output took to begin is not shown as
    // recorded.
    setRecordingSeconds(0);
    startTicker();
}

void ChatMediaCapture::stopVideoCircle() {
    // Before the output confirmed, a stop is not passed on (an output that has not started ignores
    // it): the confirmation or the watchdog decides what follows.
    if (m_movieOutput && m_captureSession && m_isRecordingVideo) {
        m_captureSession->stopRecording();
    }
}

// Throws the circle away in one of two ways. If the session is recording, it is only stopped here,
// and finishVideo later sees the flag, tears down and deletes the file. Otherwise there is no
// recording to wait for and the capture is taken apart at once. The session's own isRecording() is
// asked rather than m_isRecordingVideo, which is set only when the posted confirmation arrives.
void ChatMediaCapture::cancelVideoCircle() {
    m_discardingCapture = true;
    if (m_movieOutput && m_captureSession && m_captureSession->isRecording()) {
        m_captureSession->stopRecording();
        return;
    }
    stopVideoCapture();
}

// Resets the visible state at once and leaves the slow part, stopping the camera, to stopSession.
// It does not change m_discardingCapture, which finishVideo still reads after calling this.
void ChatMediaCapture::stopVideoCapture() {
    m_ticker = {};
    m_recordingStartTimeout = {};
    m_movieOutput = nullptr;
    const std::shared_ptr<ChatCameraSession> session = m_captureSession;
    setPreparingVideo(false);
    setRecordingVideo(false);
    setRecordingSeconds(0);
    // While the camera stops, m_captureSession stays set and the devices stay held. With no
    // session, as when a start fails before making one, they are released straight away.
    if (session) {
        setStoppingVideo(true);
        async::detach(*this, stopSession(session));
        return;
    }
    setStoppingVideo(false);
    releaseMediaForChat();
}

// Takes the session by value, so it stays alive until stopRunning() has completed, even if the
// member is replaced meanwhile. The devices are released last, after the camera has stopped. If
// two stops run for one session, the first to finish clears the member and the second then returns
// without effect.
QCoro::Task<void> ChatMediaCapture::stopSession(std::shared_ptr<ChatCameraSession> session) {
    const async::Staleness sameSession(this, {}, [this, session] { return m_captureSession == session; });
    auto stopping = session->stopRunning();
    co_await std::move(stopping);
    // A follow-up for an older session leaves a newer circle alone.
    if (!sameSession.isCurrent()) {
        co_return;
    }
    m_captureSession.reset();
    Q_EMIT captureSessionChanged();
    setStoppingVideo(false);
    releaseMediaForChat();
}

// Turns an ended recording into an attachment or deletes it. The camera is taken down first in
// both cases, so it does not stay on while the file is processed. The parameters are values
// because the coroutine needs them after its waits, when the signal's arguments are gone.
QCoro::Task<void> ChatMediaCapture::finishVideo(QString path, ChatRecordingEnd end) {
    const async::Staleness alive(this, {});
    stopVideoCapture();
    if (m_discardingCapture) {
        // Cleared as soon as it is used, so that it applies to this one recording.
        m_discardingCapture = false;
        ChatCaptureFiles::removeQuietly(path);
        co_return;
    }
    setProcessingVideo(true);
    QString squared;
    try {
        // An error that comes with a successful finish does not reject the recording; the file is
        // then judged by the checks below.
        if (end.error && !end.successfullyFinished) {
            throw LiveError(*end.error);
        }
        const qint64 recordedSize = ChatCaptureFiles::size(path);
        // Checked before squaring, so that an empty or oversized recording costs no conversion.
        if (recordedSize <= 0 || recordedSize > kMaximumCircleBytes) {
            throw LiveError(circleLimitsText());
        }
        if (!m_environment.squarer || !m_environment.prober) {
            throw ChatCameraSetupError(ChatCameraSetupError::Kind::CannotConfigure);
        }
        // Local copies, because the capture may be destroyed during the waits. Until `alive` is
        // tested after the probe, nothing here may use a member, and the path callback holds its
        // own copy of the drafts folder.
        const std::shared_ptr<ChatVideoSquaring> squarer = m_environment.squarer;
        const std::shared_ptr<ChatMediaProbing> prober = m_environment.prober;
        const ChatDraftsFolder drafts = m_drafts;
        auto squaring = squarer->squareVideoForStreaming(
            path, [drafts] { return drafts.draftURL(QStringLiteral("mov")).toLocalFile(); }, {});
        squared = co_await std::move(squaring);
        ChatCaptureFiles::removeQuietly(path);
        auto probing = prober->probe(squared, {});
        const ChatCircleProbe probe = co_await std::move(probing);
        if (!alive.isCurrent()) {
            // Nobody is left to own the file.
            ChatCaptureFiles::removeQuietly(squared);
            co_return;
        }
        const double seconds = probe.durationSeconds;
        // NaN has to be caught here: it compares false with both bounds below, so it would pass
        // them and then be cast to int.
        if (!std::isfinite(seconds)) {
            throw LiveError(circleContentText());
        }
        // Fractions of a millisecond are dropped: 12.3456 s becomes 12345, and 0.0005 s becomes 0,
        // which the lower bound refuses.
        const double milliseconds = std::trunc(seconds * 1000.0);
        qint64 squaredSize = 0;
        squaredSize = ChatCaptureFiles::size(squared);
        // The size is measured again because squaring wrote a new file, which can be larger than
        // the recording that passed the first check.
        if (milliseconds < 1 || milliseconds > kMaximumCircleMilliseconds || squaredSize < 1 ||
            squaredSize > kMaximumCircleBytes || probe.audioTrackCount < 1) {
            throw LiveError(circleContentText());
        }
        ChatCaptureFiles::makePrivate(squared);
        appendAttachment(ChatPendingAttachment{
            QUuid::createUuid(), ChatPendingMediaKind::videoCircle, QUrl::fromLocalFile(squared),
            QStringLiteral("video-circle.mov"), QStringLiteral("video/quicktime"), squaredSize,
            static_cast<int>(milliseconds)});
        setProcessingVideo(false);
    } catch (const std::exception& error) {
        // Both files are removed before `alive` is tested, since they must go even when the
        // capture no longer exists. `squared` is still empty if squaring itself failed.
        ChatCaptureFiles::removeQuietly(path);
        ChatCaptureFiles::removeQuietly(squared);
        if (!alive.isCurrent()) {
            co_return;
        }
        setError(describeError(error));
        setProcessingVideo(false);
    }
}
