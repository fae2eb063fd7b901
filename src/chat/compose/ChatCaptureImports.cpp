/*
 * Runs imports of files, image bytes, photos and clipboard images as detached coroutines that feed
 * the tab's capture. The public entry points pass their task to finish(), which counts it as
 * running until it ends, whether by success or by exception. A photo is first read on the thread
 * pool and then takes the same route as raw image bytes. The capture is held weakly, so its
 * disappearance ends the work quietly. A stop source shared by the file and photo imports is
 * triggered on destruction.
 */
#include "chat/compose/ChatCaptureImports.h"

#include "chat/capture/ChatMediaCapture.h"
#include "chat/media/import/ChatClipboardImport.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Staleness.h"
#include "core/ThreadPool.h"

#include <QFile>
#include <QMimeData>

namespace {

// A chosen photo is read whole before encoding; beyond this it is no photo we can hold.
constexpr qint64 kMaximumPhotoBytes = qint64(512) << 20;

} // namespace

ChatCaptureImports::ChatCaptureImports(ChatMediaCapture* capture, QObject* parent)
    : QObject(parent)
    , m_capture(capture) {}

ChatCaptureImports::~ChatCaptureImports() {
    m_stop.request_stop();
}

void ChatCaptureImports::importFiles(const QList<QUrl>& files) {
    // An empty selection starts no task, so the running count does not flicker.
    if (!files.isEmpty()) {
        finish(runFiles(files));
    }
}

void ChatCaptureImports::importImageData(const QByteArray& bytes) {
    finish(runImageData(bytes));
}

void ChatCaptureImports::importPhoto(const QUrl& file) {
    finish(runPhoto(file));
}

bool ChatCaptureImports::canImportClipboardImage(const QMimeData* data) {
    return data && ChatClipboardImport::canImportClipboardImage(*data);
}

bool ChatCaptureImports::importClipboardImage(const QMimeData* data) {
    if (!m_capture) {
        return false;
    }
    if (!data) {
        m_capture->setError(ChatClipboardImport::kNoImageText);
        return false;
    }
    // An empty optional means the capture started nothing, so there is no task to count.
    std::optional<QCoro::Task<void>> started = m_capture->startClipboardImport(*data);
    if (!started) {
        return false;
    }
    finish(std::move(*started));
    return true;
}

void ChatCaptureImports::finish(QCoro::Task<void> task) {
    // Raised before the wrapper runs: a task that is already complete lowers the count at once,
    // and it must not drop below zero.
    ++m_running;
    Q_EMIT runningChanged();
    // The task and owner are parameters, not captures, because a coroutine copies its parameters
    // into its frame, while captures would die with this temporary lambda.
    auto counting = [](QCoro::Task<void> running, ChatCaptureImports* owner) -> QCoro::Task<void> {
        const async::Staleness alive(owner, {});
        // Failures went to the capture's error and a cancellation shows nothing; anything else is
        // handed on to the unhandled-error report once the count is right again.
        std::exception_ptr failure;
        try {
            co_await std::move(running);
        } catch (...) {
            failure = std::current_exception();
        }
        // The owner may have gone during the wait, in which case there is no count left to lower.
        if (alive.isCurrent()) {
            --owner->m_running;
            Q_EMIT owner->runningChanged();
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    }(std::move(task), this);
    async::detach(*this, std::move(counting));
}

// The capture holds each import's slot among the four while its file is made, sets the limit text
// and the failures, and drops what a discard overtook.
QCoro::Task<void> ChatCaptureImports::runFiles(QList<QUrl> files) {
    // Goes stale when this object is destroyed, a stop is requested or the capture disappears. It
    // is tested before each file, so with three files and a stop during the first, the second and
    // third are not started.
    const async::Staleness current(this, m_stop.get_token(), [this] { return !m_capture.isNull(); });
    for (const QUrl& file : files) {
        if (!current.isCurrent()) {
            co_return;
        }
        auto importing = m_capture->importFile(file);
        co_await std::move(importing);
    }
}

QCoro::Task<void> ChatCaptureImports::runImageData(QByteArray bytes) {
    if (!m_capture) {
        co_return;
    }
    auto importing = m_capture->importImageData(std::move(bytes));
    co_await std::move(importing);
}

QCoro::Task<void> ChatCaptureImports::runPhoto(QUrl file) {
    const std::stop_token stop = m_stop.get_token();
    // Made without the stop token, as a cancelled read arrives as an exception and is handled
    // below.
    const async::Staleness current(this, {}, [this] { return !m_capture.isNull(); });
    std::optional<QByteArray> bytes;
    try {
        // The lambda takes the path by value and touches no member, so it can run on another
        // thread even if this object goes away.
        auto reading = async::runInThreadPool(
            [path = file.toLocalFile()]() -> std::optional<QByteArray> {
                QFile photo(path);
                // The size is checked before reading, so an oversized file is never loaded into
                // memory. A file of exactly 512 MiB is still accepted.
                if (!photo.open(QIODevice::ReadOnly) || photo.size() > kMaximumPhotoBytes) {
                    return std::nullopt;
                }
                return photo.readAll();
            },
            stop);
        bytes = co_await std::move(reading);
    } catch (const CancellationError&) {
        co_return;
    }
    if (!current.isCurrent()) {
        co_return;
    }
    // A file that cannot be opened, one that is too large and one that yields no bytes all get the
    // same text.
    if (!bytes || bytes->isEmpty()) {
        m_capture->setError(kPhotoUnreadableText);
        co_return;
    }
    // Calls the coroutine directly instead of importImageData(), which would count the same photo
    // a second time.
    auto importing = runImageData(std::move(*bytes));
    co_await std::move(importing);
}
