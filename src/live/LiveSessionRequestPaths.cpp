#include "live/LiveSession.h"

#include "core/Errors.h"
#include "core/Json.h"
#include "core/Uuid.h"
#include "net/RequestTimeout.h"

#include <QPointer>

using namespace std::chrono_literals;

namespace {

// The largest sealed attachment chunk the chat sends: 768 KiB of plaintext, a 12-byte nonce and a
// 16-byte tag. A longer chunk answer is not one of ours, so it is cut off as it arrives.
constexpr qint64 kMaxChunkDownloadBytes = 768 * 1024 + 12 + 16;

const QString kChatPrefix = QStringLiteral("/mobile/chat/");
const QString kCallsPath = QStringLiteral("/mobile/calls");
// The one request repeated when lost in transit: a message carries its own id, so the service takes
// a repeat as the same message.
const QString kChatMessagesPath = QStringLiteral("/mobile/chat/messages");

bool isCallsPath(const QString& path, bool allowQuery) {
    if (!path.startsWith(kCallsPath)) {
        return false;
    }
    const QStringView rest = QStringView(path).sliced(kCallsPath.size());
    return rest.isEmpty() || rest.startsWith(u'/') || (allowQuery && rest.startsWith(u'?'));
}

// The prefix is tested on the path as written and again once the URL is resolved, so "..", also
// percent-encoded, cannot lead a chat or call request onto another path of the service.
bool isUnderPrefix(bool chat, const QString& path, bool resolved) {
    if (chat) {
        return path.startsWith(kChatPrefix);
    }
    return isCallsPath(path, !resolved);
}

// Both error bodies: {"error": {"code": text, "message": text}}. The chat path requires the code, the
// call path takes a missing or null one. Any other shape counts as no error body.
std::optional<LiveHTTPError> errorBody(bool chat, int status, const QByteArray& body) {
    try {
        // A child reader refers to its parent: the root must outlive it.
        const wire::ObjectReader root = wire::rootObject(body);
        const wire::ObjectReader detail = root.object(QLatin1StringView("error"));
        const QString message = detail.string(QLatin1StringView("message"));
        std::optional<QString> code;
        if (chat) {
            code = detail.string(QLatin1StringView("code"));
        } else {
            code = detail.optionalString(QLatin1StringView("code"));
        }
        return LiveHTTPError(status, std::move(code), message);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

LiveHTTPError failureFor(bool chat, int status, const QByteArray& body) {
    if (std::optional<LiveHTTPError> fromBody = errorBody(chat, status, body)) {
        return *std::move(fromBody);
    }
    if (status >= 500) {
        return LiveHTTPError(status, std::nullopt,
                             chat ? QStringLiteral("Сервер временно недоступен.")
                                  : QStringLiteral("Сервер звонков временно недоступен."));
    }
    return LiveHTTPError(status, std::nullopt,
                         chat ? QStringLiteral("Ошибка сервера.")
                              : QStringLiteral("Ошибка сервера звонков."));
}

bool isLostInTransit(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const UrlError& e) {
        return e.isConnectionLost() || e.isTimeout();
    } catch (...) {
        return false;
    }
}

} // namespace

QCoro::Task<QByteArray> LiveSession::pathRequest(RequestPath kind, QString path, QByteArray method,
                                                 std::optional<QByteArray> body,
                                                 std::optional<QByteArray> contentType,
                                                 QList<HttpSession::Header> extraHeaders,
                                                 std::stop_token stop, std::optional<qint64> maxBodyBytes) {
    const Context ctx = context(stop);
    check(ctx);
    if (!m_snapshot) {
        throw CancellationError();
    }
    const bool chat = kind == RequestPath::Chat;
    const LiveError badAddress(chat ? QStringLiteral("Некорректный адрес чата.")
                                    : QStringLiteral("Некорректный адрес сервера звонков."));
    if (!isUnderPrefix(chat, path, false)) {
        throw badAddress;
    }
    const QUrl relative(path, QUrl::StrictMode);
    if (!relative.isValid()) {
        throw badAddress;
    }
    const QUrl url = origin().resolved(relative);
    if (url.scheme() != QLatin1String("https") || url.host() != origin().host() ||
        !isUnderPrefix(chat, url.path(QUrl::FullyEncoded), true)) {
        throw badAddress;
    }
    if (!m_token) {
        throw LiveError(QStringLiteral("Войдите в аккаунт."));
    }

    HttpSession::Request request;
    request.url = url;
    request.method = method;
    request.timeout = kRequestTimeout;
    if (maxBodyBytes) {
        request.maxBodyBytes = *maxBodyBytes;
    }
    if (body) {
        request.body = *body;
    }
    // Later headers replace earlier ones of the same name.
    request.headers.append(HttpSession::Header("Authorization", "Bearer " + m_token->toUtf8()));
    if (m_chatBinding) {
        request.headers.append(HttpSession::Header("X-Velarin-Chat-Binding", m_chatBinding->toUtf8()));
    }
    request.headers.append(HttpSession::Header("Accept", "application/json"));
    if (!chat && body) {
        contentType = "application/json";
    }
    if (contentType) {
        request.headers.append(HttpSession::Header("Content-Type", *contentType));
    }
    if (chat) {
        request.headers.append(extraHeaders);
    }

    QPointer<LiveSession> self(this);
    auto sending = responseData(std::move(request), ctx);
    const HttpSession::Response response = co_await std::move(sending);
    check(self, ctx);

    if (response.status == 0) {
        throw LiveError(QStringLiteral("Нет ответа сервера."));
    }
    if (response.status == 401) {
        // The check above has just shown that the refused token is still this session's.
        invalidateSession();
        throw LiveError(QStringLiteral("Сессия завершилась. Войдите снова с passkey."));
    }
    if (response.status >= 200 && response.status <= 299) {
        co_return response.body;
    }
    throw failureFor(chat, response.status, response.body);
}

QCoro::Task<QByteArray> LiveSession::chatJSON(QString path, QByteArray method, std::optional<QByteArray> body,
                                              std::stop_token stop) {
    const Context ctx = context(stop);
    QPointer<LiveSession> self(this);
    const std::optional<QByteArray> contentType =
        body ? std::optional<QByteArray>("application/json") : std::nullopt;
    std::exception_ptr failure;
    try {
        auto sending = pathRequest(RequestPath::Chat, path, method, body, contentType, {}, stop);
        co_return co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isLostInTransit(failure) || path != kChatMessagesPath || method != "POST") {
        std::rethrow_exception(failure);
    }
    check(self, ctx);
    auto sendingAgain = pathRequest(RequestPath::Chat, path, method, body, contentType, {}, stop);
    co_return co_await std::move(sendingAgain);
}

QCoro::Task<void> LiveSession::chatUploadChunk(QUuid blobID, int index, QByteArray bytes, QString sha256,
                                               std::stop_token stop) {
    const QString path = QStringLiteral("/mobile/chat/media/uploads/%1/chunks/%2")
                             .arg(canonicalUuid(blobID), QString::number(index));
    const QList<HttpSession::Header> headers{HttpSession::Header("X-Chunk-SHA256", sha256.toUtf8())};
    auto uploading = pathRequest(RequestPath::Chat, path, QByteArray("PUT"), std::move(bytes),
                                 QByteArray("application/octet-stream"), headers, stop);
    co_await std::move(uploading);
}

QCoro::Task<QByteArray> LiveSession::chatDownloadChunk(QUuid blobID, int index, std::stop_token stop) {
    const QString path = QStringLiteral("/mobile/chat/media/blobs/%1/chunks/%2")
                             .arg(canonicalUuid(blobID), QString::number(index));
    auto downloading = pathRequest(RequestPath::Chat, path, QByteArray("GET"), std::nullopt, std::nullopt, {},
                                   stop, kMaxChunkDownloadBytes);
    co_return co_await std::move(downloading);
}

QCoro::Task<QByteArray> LiveSession::callsJSON(QString path, QByteArray method,
                                               std::optional<QByteArray> body, std::stop_token stop) {
    auto sending = pathRequest(RequestPath::Calls, std::move(path), std::move(method), std::move(body),
                               std::nullopt, {}, stop);
    co_return co_await std::move(sending);
}
