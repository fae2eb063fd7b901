/*
 * Holds what one chat tab is about to send and runs the steps its voice and circle recordings
 * share: the device reservation, the permission questions, the one-second ticker and the discard.
 * The id in m_mediaOwnerID ties a start to its reservation, so a start that resumes after a wait
 * can tell whether it still counts. The ticker counts seconds and ends a recording at its limits.
 * The flags change through setters that store the value before they emit, so listeners read the
 * new state.
 */
#include "chat/capture/ChatMediaCapture.h"

#include "calls/CallMediaArbiter.h"
#include "calls/CallNotificationBus.h"
#include "calls/CallPermissionControlling.h"
#include "chat/capture/ChatCameraSession.h"
#include "chat/capture/ChatCaptureFiles.h"
#include "chat/capture/ChatVoiceRecorder.h"
#include "core/Clock.h"
#include "core/Staleness.h"

#include <QPointer>

#include <chrono>

using namespace std::chrono_literals;

namespace {

constexpr auto kTickInterval = 1s;
// The recorder has no size limit of its own: the counter stops a circle this far below the limit, so
// the second still being written and the movie's index fit under it.
constexpr qint64 kCircleSizeMargin = 2 * 1024 * 1024;

QString reservationRefusedText() {
    return QString::fromUtf8("Камера и микрофон используются звонком.");
}

} // namespace

ChatMediaCapture::ChatMediaCapture(Environment environment, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_drafts(m_environment.draftsParent) {
    if (m_environment.bus) {
        connect(m_environment.bus, &CallNotificationBus::velarinCallMediaWillStart, this, [this] {
            // Pending attachments are the chat section's to drop; only a hold on the devices is ours.
            if (m_mediaOwnerID) {
                discardAll();
            }
        });
    }
}

ChatMediaCapture::ChatMediaCapture(QObject* parent)
    : ChatMediaCapture(Environment(), parent) {}

ChatMediaCapture::~ChatMediaCapture() {
    cancelImports();
    // Leaves no hold behind: the arbiter is process-wide and outlives every tab.
    releaseMediaForChat();
}

// The picture belongs to the session, so the pointer must not be kept past
// captureSessionChanged().
CallVideoRenderSource* ChatMediaCapture::preview() const {
    return m_captureSession ? &m_captureSession->preview() : nullptr;
}

void ChatMediaCapture::setError(const std::optional<QString>& error) {
    if (m_error != error) {
        m_error = error;
        Q_EMIT errorChanged();
    }
}

// A second reservation while one is held is refused before the arbiter is asked, so the id of the
// recording under way is never overwritten.
QUuid ChatMediaCapture::reserveMediaForChat() {
    if (m_mediaOwnerID || !m_environment.arbiter) {
        throw LiveError(reservationRefusedText());
    }
    const std::optional<QUuid> owner = m_environment.arbiter->reserveForChat();
    if (!owner) {
        throw LiveError(reservationRefusedText());
    }
    m_mediaOwnerID = owner;
    return *owner;
}

void ChatMediaCapture::releaseMediaForChat() {
    if (!m_mediaOwnerID) {
        return;
    }
    const QUuid owner = *m_mediaOwnerID;
    // Cleared before the arbiter is told, so a call that comes back here meanwhile finds nothing
    // left to release.
    m_mediaOwnerID.reset();
    if (m_environment.arbiter) {
        m_environment.arbiter->releaseChat(owner);
    }
}

QCoro::Task<bool> ChatMediaCapture::permission(bool forVideo) {
    // This copy keeps the object alive while the coroutine waits for the user, even if the capture
    // and its environment go first.
    const std::shared_ptr<CallPermissionControlling> permissions = m_environment.permissions;
    if (!permissions) {
        co_return false;
    }
    const CallPermissionState state = permissions->current();
    const CallPermissionState::Status status = forVideo ? state.camera : state.microphone;
    switch (status) {
    case CallPermissionState::Status::Allowed:
        co_return true;
    case CallPermissionState::Status::Denied:
    case CallPermissionState::Status::Restricted:
        co_return false;
    case CallPermissionState::Status::NotDetermined:
        break;
    }
    // Only a permission never asked for gets this far; a denied or restricted one has already
    // returned false without a question.
    auto answer = permissions->request(forVideo ? CallState::Media::Video : CallState::Media::Audio);
    co_return co_await std::move(answer);
}

std::optional<QUuid> ChatMediaCapture::reserveForStart() {
    try {
        return reserveMediaForChat();
    } catch (const VelarinError& error) {
        setError(error.description());
        return std::nullopt;
    }
}

QCoro::Task<bool> ChatMediaCapture::grantDevices(QUuid owner, bool forVideo) {
    // The capture can be destroyed during each wait below, so this is checked after every co_await
    // before a member is touched.
    const async::Staleness alive(this, {});
    bool granted = true;
    if (forVideo) {
        auto camera = permission(true);
        granted = co_await std::move(camera);
        if (!alive.isCurrent()) {
            co_return false;
        }
    }
    // A refused camera ends the questions: the microphone is not asked for, and the text names
    // both devices.
    if (granted) {
        auto microphone = permission(false);
        granted = co_await std::move(microphone);
        if (!alive.isCurrent()) {
            co_return false;
        }
    }
    if (!granted) {
        throw LiveError(
            forVideo
                ? QString::fromUtf8("Разрешите Velarin доступ к камере и микрофону в Системных настройках.")
                : QString::fromUtf8("Разрешите Velarin доступ к микрофону в Системных настройках."));
    }
    // The reservation may have been given back while the user was answering. Comparing ids, not
    // just looking for a reservation, also stops this start when a later one holds the devices by
    // then.
    if (m_mediaOwnerID != owner) {
        throw CancellationError();
    }
    co_return true;
}

void ChatMediaCapture::startTicker() {
    Clock* const clock = m_environment.clock;
    if (!clock) {
        return;
    }
    m_ticker = async::TaskHandle::start([this, clock](std::stop_token stop) -> QCoro::Task<void> {
        // Once both recording flags are false the loop ends at its next wake-up, without another
        // tick.
        const async::Staleness recording(this, stop,
                                         [this] { return m_isRecordingVoice || m_isRecordingVideo; });
        while (true) {
            // The wait comes first, so the count reaches 1 one second after the start, not at
            // once.
            auto pause = clock->sleep(kTickInterval, stop);
            co_await std::move(pause);
            if (!recording.isCurrent()) {
                co_return;
            }
            tick();
        }
    });
}

// Counts first and compares afterwards, so a voice message is finished on tick 900 and a circle is
// asked to stop on tick 120. The count goes up even when the circle's session or output is already
// gone and the limits are skipped.
void ChatMediaCapture::tick() {
    setRecordingSeconds(m_recordingSeconds + 1);
    if (m_isRecordingVideo) {
        if (!m_captureSession || !m_movieOutput) {
            return;
        }
        bool full = false;
        try {
            // The threshold is 52,428,800 - 2,097,152 = 50,331,648 bytes, so a circle can be
            // stopped for its size well before 120 seconds.
            full = ChatCaptureFiles::size(m_recordingPath) >= kMaximumCircleBytes - kCircleSizeMargin;
        } catch (const VelarinError&) {
            // Not written yet: nothing to measure.
        }
        if (m_recordingSeconds >= kMaximumCircleSeconds || full) {
            // This only asks the output to stop; the file is complete when the session reports the
            // finish. A further tick before that may ask again, which the session ignores once it
            // is not recording.
            m_captureSession->stopRecording();
        }
    } else if (m_recordingSeconds >= kMaximumVoiceSeconds) {
        finishVoice();
    }
}

void ChatMediaCapture::appendAttachment(const ChatPendingAttachment& attachment) {
    m_attachments.append(attachment);
    Q_EMIT attachmentsChanged();
}

void ChatMediaCapture::remove(const ChatPendingAttachment& attachment) {
    const qsizetype removed =
        m_attachments.removeIf([&](const ChatPendingAttachment& entry) { return entry.id == attachment.id; });
    ChatCaptureFiles::removeQuietly(attachment.url);
    if (removed > 0) {
        Q_EMIT attachmentsChanged();
    }
}

QList<ChatPendingAttachment> ChatMediaCapture::takeAttachments() {
    // Swapping empties the list before the signal, and a later discardAll() no longer knows these
    // files, so the caller must delete them when done.
    QList<ChatPendingAttachment> taken;
    taken.swap(m_attachments);
    if (!taken.isEmpty()) {
        Q_EMIT attachmentsChanged();
    }
    return taken;
}

// Works from any state, since each part is skipped when there is nothing to end. The ticker goes
// first so that no tick acts on a recording being taken apart.
void ChatMediaCapture::discardAll() {
    m_ticker = {};
    if (m_audioRecorder) {
        // Copied before the stop, because the file can be deleted only after the recorder has let
        // go of it and the path is still needed then.
        const QString path = m_audioRecorder->path();
        m_audioRecorder->stop();
        ChatCaptureFiles::removeQuietly(path);
    }
    m_audioRecorder.reset();
    setRecordingVoice(false);
    if (m_movieOutput && m_captureSession && m_captureSession->isRecording()) {
        // Set before the stop request, so the mark is already there however soon the finish is
        // reported. A movie being written is not torn down here; only a circle without one goes
        // straight to stopVideoCapture().
        m_discardingCapture = true;
        m_captureSession->stopRecording();
    } else {
        stopVideoCapture();
    }
    cancelImports();
    for (const ChatPendingAttachment& attachment : std::as_const(m_attachments)) {
        ChatCaptureFiles::removeQuietly(attachment.url);
    }
    if (!m_attachments.isEmpty()) {
        // The list is emptied after its files are deleted and before the signal, so listeners
        // never see entries whose files are gone.
        m_attachments.clear();
        Q_EMIT attachmentsChanged();
    }
    Q_EMIT discarded();
}

void ChatMediaCapture::setRecordingVoice(bool value) {
    if (m_isRecordingVoice != value) {
        m_isRecordingVoice = value;
        Q_EMIT isRecordingVoiceChanged();
    }
}

void ChatMediaCapture::setRecordingVideo(bool value) {
    if (m_isRecordingVideo != value) {
        m_isRecordingVideo = value;
        Q_EMIT isRecordingVideoChanged();
    }
}

void ChatMediaCapture::setPreparingVideo(bool value) {
    if (m_isPreparingVideo != value) {
        m_isPreparingVideo = value;
        Q_EMIT isPreparingVideoChanged();
    }
}

void ChatMediaCapture::setStoppingVideo(bool value) {
    if (m_isStoppingVideo != value) {
        m_isStoppingVideo = value;
        Q_EMIT isStoppingVideoChanged();
    }
}

void ChatMediaCapture::setProcessingVideo(bool value) {
    if (m_isProcessingVideo != value) {
        m_isProcessingVideo = value;
        Q_EMIT isProcessingVideoChanged();
    }
}

// Putting the count back to 0 when it is already 0 emits nothing, while each tick changes it and
// so emits once.
void ChatMediaCapture::setRecordingSeconds(int value) {
    if (m_recordingSeconds != value) {
        m_recordingSeconds = value;
        Q_EMIT recordingSecondsChanged();
    }
}
