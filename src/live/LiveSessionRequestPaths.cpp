/*
 * Sends requests to service paths and returns the answer body undecoded. Chat JSON, chunk upload,
 * chunk download and call JSON each choose their family, content type, headers and limits, then go
 * through one shared method. That method ties the request to the session as it stands at the call
 * and hands both to the pipeline.
 */
#include "live/LiveSession.h"

#include "core/Errors.h"
#include "core/Uuid.h"

namespace {

// The largest sealed attachment chunk the chat sends: 768 KiB of plaintext, a 12-byte nonce and a
// 16-byte tag. A longer chunk answer is not one of ours, so it is cut off as it arrives.
constexpr qint64 kMaxChunkDownloadBytes = 768 * 1024 + 12 + 16;

// The one chat request repeated when lost in transit: a message carries its own id, so the service
// takes a repeat as the same message.
const QString kChatMessagesPath = QStringLiteral("/mobile/chat/messages");

using Family = LiveRequestPipeline::Family;

} // namespace

// The same staleness object is checked here and passed to the pipeline. Nothing is checked after
// the send, so a caller that changes session state with the answer has to check again itself, as
// unlockChats does.
QCoro::Task<QByteArray>
LiveSession::pathRequest(Family family, QString path, QByteArray method, std::optional<QByteArray> body,
                         std::optional<QByteArray> contentType, QList<HttpSession::Header> extraHeaders,
                         std::stop_token stop, std::optional<qint64> maxBodyBytes, bool retryWhenLost) {
    const async::Staleness current = staleness(stop);
    current.check();
    // A missing snapshot ends as a cancellation, as it does in readCallsSSE, and nothing is sent.
    if (!m_snapshot) {
        throw CancellationError();
    }
    LiveRequestPipeline::Request request;
    request.family = family;
    request.path = std::move(path);
    request.method = std::move(method);
    request.body = std::move(body);
    request.contentType = std::move(contentType);
    request.extraHeaders = std::move(extraHeaders);
    request.maxBodyBytes = maxBodyBytes;
    request.retryWhenLost = retryWhenLost;
    auto sending = m_pipeline->send(std::move(request), current);
    co_return co_await std::move(sending);
}

QCoro::Task<QByteArray> LiveSession::chatJSON(QString path, QByteArray method, std::optional<QByteArray> body,
                                              std::stop_token stop) {
    // Worked out while the body is still here, since it is moved away below. A request without a
    // body names no content type.
    const std::optional<QByteArray> contentType =
        body ? std::optional<QByteArray>("application/json") : std::nullopt;
    // Compared before path and method are moved into the call. Both must match exactly: a POST to
    // /mobile/chat/messages gives true, a GET of the same path gives false.
    const bool retryWhenLost = path == kChatMessagesPath && method == "POST";
    auto sending = pathRequest(Family::Chat, std::move(path), std::move(method), std::move(body), contentType,
                               {}, std::move(stop), std::nullopt, retryWhenLost);
    co_return co_await std::move(sending);
}

QCoro::Task<void> LiveSession::chatUploadChunk(QUuid blobID, int index, QByteArray bytes, QString sha256,
                                               std::stop_token stop) {
    // For index 3 the path ends in "/chunks/3". The digest is sent as the caller gave it and is
    // not computed from the bytes here.
    const QString path = QStringLiteral("/mobile/chat/media/uploads/%1/chunks/%2")
                             .arg(canonicalUuid(blobID), QString::number(index));
    const QList<HttpSession::Header> headers{HttpSession::Header("X-Chunk-SHA256", sha256.toUtf8())};
    auto uploading = pathRequest(Family::Chat, path, QByteArray("PUT"), std::move(bytes),
                                 QByteArray("application/octet-stream"), headers, stop);
    co_await std::move(uploading);
}

QCoro::Task<QByteArray> LiveSession::chatDownloadChunk(QUuid blobID, int index, std::stop_token stop) {
    const QString path = QStringLiteral("/mobile/chat/media/blobs/%1/chunks/%2")
                             .arg(canonicalUuid(blobID), QString::number(index));
    // The limit passed for one answer is 786432 + 12 + 16 = 786460 bytes.
    auto downloading = pathRequest(Family::Chat, path, QByteArray("GET"), std::nullopt, std::nullopt, {},
                                   stop, kMaxChunkDownloadBytes);
    co_return co_await std::move(downloading);
}

QCoro::Task<QByteArray> LiveSession::callsJSON(QString path, QByteArray method,
                                               std::optional<QByteArray> body, std::stop_token stop) {
    // Unlike chatJSON, this leaves the content type unset even when there is a body.
    auto sending = pathRequest(Family::Calls, std::move(path), std::move(method), std::move(body),
                               std::nullopt, {}, stop);
    co_return co_await std::move(sending);
}
