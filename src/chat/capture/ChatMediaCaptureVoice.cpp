/*
 * Records a voice message and adds it to the pending attachments. startVoice reserves the devices,
 * waits for them to be granted and then keeps a running recorder in m_audioRecorder; finishVoice
 * takes that recorder down and judges its file. Unlike a video circle, finishing has no waits: the
 * file is complete once the recorder's stop() returns.
 */
#include "chat/capture/ChatMediaCapture.h"

#include "chat/capture/ChatCaptureFiles.h"
#include "chat/capture/ChatVoiceRecorder.h"

#include "core/Staleness.h"

#include <chrono>
#include <cmath>

QCoro::Task<void> ChatMediaCapture::toggleVoice() {
    if (m_isRecordingVoice) {
        finishVoice();
        co_return;
    }
    auto start = startVoice();
    co_await std::move(start);
}

QCoro::Task<void> ChatMediaCapture::startVoice() {
    const async::Staleness alive(this, {});
    setError(std::nullopt);
    if (pendingCount() >= kMaximumPendingAttachments) {
        setError(kPendingAttachmentsLimitText);
        co_return;
    }
    const std::optional<QUuid> reserved = reserveForStart();
    if (!reserved) {
        co_return;
    }
    const QUuid owner = *reserved;
    try {
        auto granting = grantDevices(owner, false);
        const bool granted = co_await std::move(granting);
        if (!granted || !alive.isCurrent()) {
            co_return;
        }
        const QString path = draftURL(QStringLiteral("m4a")).toLocalFile();
        if (!m_environment.voice) {
            throw LiveError(QString::fromUtf8("Не удалось начать запись."));
        }
        std::unique_ptr<ChatVoiceRecorder> recorder = m_environment.voice->makeRecorder(path);
        // The recorder stops by itself at this length, but it stays in m_audioRecorder until
        // finishVoice collects the file.
        if (!recorder->record(std::chrono::seconds(kMaximumVoiceSeconds))) {
            throw LiveError(QString::fromUtf8("Не удалось начать запись."));
        }
        // Stored only once it is recording. A recorder that failed to start is destroyed with the
        // local pointer, and finishVoice finds nothing to finish.
        m_audioRecorder = std::move(recorder);
        setRecordingVoice(true);
        setRecordingSeconds(0);
        startTicker();
    } catch (const std::exception& error) {
        if (!alive.isCurrent()) {
            co_return;
        }
        // If the reservation has passed to another owner during the wait, the devices are not this
        // start's to release.
        if (m_mediaOwnerID == owner) {
            releaseMediaForChat();
        }
        if (!isCancellation(error)) {
            setError(describeError(error));
        }
    }
}

void ChatMediaCapture::finishVoice() {
    if (!m_audioRecorder) {
        return;
    }
    // Path and length are read first, because the recorder is destroyed a few lines below.
    const QString path = m_audioRecorder->path();
    const double seconds = m_audioRecorder->currentTime();
    // Truncated to whole milliseconds, so 3.2567 s gives 3256. NaN, infinity and negative times
    // become 0, which the check below refuses as empty.
    const qint64 duration = std::isfinite(seconds) && seconds > 0 ? static_cast<qint64>(seconds * 1000.0) : 0;
    m_audioRecorder->stop();
    m_audioRecorder.reset();
    m_ticker = {};
    setRecordingVoice(false);
    setRecordingSeconds(0);
    // The devices are given back before the file is judged, so a refused recording releases them
    // too.
    releaseMediaForChat();
    try {
        // Only meaningful after stop(), which completes the file.
        const qint64 size = ChatCaptureFiles::size(path);
        if (size >= 1 && size <= kMaximumVoiceBytes && duration > 0) {
            ChatCaptureFiles::makePrivate(path);
            appendAttachment(ChatPendingAttachment{
                QUuid::createUuid(), ChatPendingMediaKind::voice, QUrl::fromLocalFile(path),
                QStringLiteral("voice.m4a"), QStringLiteral("audio/mp4"), size, static_cast<int>(duration)});
            return;
        }
        ChatCaptureFiles::removeQuietly(path);
        // Caught just below, which turns it into the error text; the refused file has already been
        // removed.
        throw LiveError(QString::fromUtf8("Запись пуста или превысила лимит 25 МБ."));
    } catch (const VelarinError& error) {
        setError(error.description());
    }
}
