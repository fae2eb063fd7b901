/*
 * Chains a probe, the square's geometry and an export into one coroutine, with the blocking calls
 * moved to pool threads. The checks that can refuse a recording come before the output name is
 * asked for and before the export starts. From then on a stop reaches the worker through the
 * shared handle, and the output is removed only after the worker has ended.
 */
#include "chat/media/export/ChatSquareVideoExport.h"

#include "chat/media/export/ChatSquareGeometry.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/ThreadPool.h"

#include <QFile>

#include <exception>
#include <functional>

namespace {

// The parameters are taken by value, so they live in the coroutine's own frame; with references, a
// caller's variable could be gone before the pool has finished.
QCoro::Task<ChatMediaProbe> probeOffMainThread(std::shared_ptr<const ChatMediaProber> prober, QString path,
                                               std::stop_token stop) {
    auto probed = async::runInThreadPool([prober, path] { return prober->probe(path); }, std::move(stop));
    co_return co_await std::move(probed);
}

} // namespace

ChatSquareVideoExport::ChatSquareVideoExport(std::shared_ptr<const ChatMediaProber> prober,
                                             std::shared_ptr<const ChatVideoExporter> exporter)
    : m_prober(std::move(prober))
    , m_exporter(std::move(exporter)) {}

QCoro::Task<ChatMediaProbe> ChatSquareVideoExport::probe(QString path, std::stop_token stop) const {
    return probeOffMainThread(m_prober, std::move(path), std::move(stop));
}

QCoro::Task<QString> ChatSquareVideoExport::squareVideoForStreaming(QString recording, DraftPath draftPath,
                                                                    std::stop_token stop) const {
    // Copies taken before the first wait: this object may be gone when the task resumes.
    const std::shared_ptr<const ChatVideoExporter> exporter = m_exporter;
    auto probed = probeOffMainThread(m_prober, recording, stop);
    const ChatMediaProbe media = co_await std::move(probed);
    if (!media.video) {
        throw LiveError(QStringLiteral("В исходном видео нет видеодорожки."));
    }
    const ChatSquareGeometry geometry =
        ChatSquareGeometry::compute(media.video->naturalSize, media.video->preferredTransform);
    if (!exporter->isAvailable()) {
        throw LiveError(QStringLiteral("Обрезка видеокружка недоступна."));
    }
    const QString output = draftPath();
    // Last check before the export: a stop seen here ends the task with no worker started and no
    // output to remove.
    async::throwIfCancelled(stop);

    const auto handle = std::make_shared<ChatVideoExportHandle>();
    // A stop already requested runs the lambda at once, so the worker then starts with a cancelled
    // handle. The lambda and the worker each hold the handle by shared_ptr.
    const std::stop_callback<std::function<void()>> cancelExport(stop, [handle] { handle->cancel(); });
    const ChatVideoExportRequest request{recording, output, geometry};
    std::exception_ptr failure;
    try {
        // Awaited to its end whatever the token says: the file can only be removed once the worker
        // has let go of it.
        auto exported = async::runInThreadPool(
            [exporter, request, handle] { exporter->exportSquare(request, *handle); }, std::stop_token{});
        co_await std::move(exported);
    } catch (...) {
        failure = std::current_exception();
    }
    // Success is decided by the worker alone: a stop that comes too late for it to notice still
    // yields the finished path.
    if (!failure) {
        co_return output;
    }
    QFile::remove(output);
    try {
        // Rethrown so that its type picks the outcome: a VelarinError keeps its own text, and
        // anything else, such as a plain std::runtime_error, becomes the general LiveError.
        std::rethrow_exception(failure);
    } catch (const VelarinError&) {
        throw;
    } catch (...) {
        throw LiveError(QStringLiteral("Не удалось обрезать видеокружок."));
    }
}
