#include "live/LiveRequestPipeline.h"

#include "core/Errors.h"
#include "core/Json.h"
#include "core/Utf8Text.h"
#include "net/HttpStream.h"
#include "net/RequestTimeout.h"

using namespace std::chrono_literals;

namespace {

// Outside answers are bounded; the account data of a large account run to a few MiB.
constexpr qint64 kMaxAccountDataBytes = 64 * 1024 * 1024;
constexpr qint64 kMaxAnswerBytes = 8 * 1024 * 1024;

const QString kAccountPrefix = QStringLiteral("/mobile/");
const QString kChatPrefix = QStringLiteral("/mobile/chat/");
const QString kCallsPath = QStringLiteral("/mobile/calls");
const QString kEventsPrefix = QStringLiteral("/mobile/realtime/events?");

using Family = LiveRequestPipeline::Family;

bool isCallsPath(const QString& path, bool allowQuery) {
    if (!path.startsWith(kCallsPath)) {
        return false;
    }
    const QStringView rest = QStringView(path).sliced(kCallsPath.size());
    return rest.isEmpty() || rest.startsWith(u'/') || (allowQuery && rest.startsWith(u'?'));
}

// The prefix is tested on the path as written and again once the URL is resolved, so "..", also
// percent-encoded, cannot lead a request onto another path of the service.
bool isWrittenUnderPrefix(Family family, const QString& path) {
    switch (family) {
    case Family::Account:
        return path.startsWith(kAccountPrefix);
    case Family::Chat:
        return path.startsWith(kChatPrefix);
    case Family::Calls:
        return isCallsPath(path, true);
    case Family::Events:
        return path.startsWith(kEventsPrefix);
    }
    return false;
}

bool isResolvedUnderPrefix(Family family, const QUrl& url) {
    switch (family) {
    case Family::Account:
        return url.path().startsWith(kAccountPrefix);
    case Family::Chat:
        return url.path(QUrl::FullyEncoded).startsWith(kChatPrefix);
    case Family::Calls:
        return isCallsPath(url.path(QUrl::FullyEncoded), false);
    case Family::Events:
        return true;
    }
    return false;
}

QString badAddressText(Family family) {
    switch (family) {
    case Family::Account:
        return text("Некорректный адрес сервера.");
    case Family::Chat:
        return text("Некорректный адрес чата.");
    case Family::Calls:
        return text("Некорректный адрес сервера звонков.");
    case Family::Events:
        return text("Некорректный адрес потока звонков.");
    }
    return {};
}

bool carriesChatBinding(Family family) {
    return family != Family::Account;
}

// {"error": {"code": text, "message": text}}. The chat path requires the code, the call path takes a
// missing or null one. Any other shape counts as no error body.
std::optional<LiveHTTPError> errorBody(Family family, int status, const QByteArray& body) {
    try {
        // A child reader refers to its parent: the root must outlive it.
        const wire::ObjectReader root = wire::rootObject(body);
        const wire::ObjectReader detail = root.object(QLatin1StringView("error"));
        const QString message = detail.string(QLatin1StringView("message"));
        std::optional<QString> code;
        if (family == Family::Chat) {
            code = detail.string(QLatin1StringView("code"));
        } else {
            code = detail.optionalString(QLatin1StringView("code"));
        }
        return LiveHTTPError(status, std::move(code), message);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

[[noreturn]] void throwPathFailure(Family family, int status, const QByteArray& body) {
    if (std::optional<LiveHTTPError> fromBody = errorBody(family, status, body)) {
        throw *std::move(fromBody);
    }
    const bool chat = family == Family::Chat;
    if (status >= 500) {
        throw LiveHTTPError(status, std::nullopt,
                            chat ? text("Сервер временно недоступен.")
                                 : text("Сервер звонков временно недоступен."));
    }
    throw LiveHTTPError(status, std::nullopt,
                        chat ? text("Ошибка сервера.") : text("Ошибка сервера звонков."));
}

// Account answers: {"error": text}, else a sentence by status.
[[noreturn]] void throwAccountFailure(int status, const QByteArray& body) {
    if (status >= 500) {
        throw LiveError(text("Сервер временно недоступен."));
    }
    QString message = text("Ошибка сервера.");
    try {
        message = wire::rootObject(body).string(QLatin1StringView("error"));
    } catch (const DecodingError&) {
    }
    throw LiveError(message);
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

LiveRequestPipeline::LiveRequestPipeline(QUrl origin, std::shared_ptr<HttpSession> networking, Hooks hooks)
    : m_origin(std::move(origin))
    , m_networking(std::move(networking))
    , m_hooks(std::move(hooks)) {}

HttpSession::Request LiveRequestPipeline::prepare(const Request& request) const {
    const LiveError badAddress(badAddressText(request.family));
    if (!isWrittenUnderPrefix(request.family, request.path)) {
        throw badAddress;
    }
    const QUrl relative(request.path, QUrl::StrictMode);
    if (!relative.isValid()) {
        throw badAddress;
    }
    // Dot segments are gone after resolving: the prefix must still hold for what is requested.
    const QUrl url = m_origin.resolved(relative);
    if (url.scheme() != QLatin1String("https") || url.host() != m_origin.host() ||
        !isResolvedUnderPrefix(request.family, url)) {
        throw badAddress;
    }
    const std::optional<QString> token = request.authenticated ? m_hooks.token() : std::nullopt;
    if (request.authenticated && !token) {
        throw LiveError(text("Войдите в аккаунт."));
    }

    HttpSession::Request out;
    out.url = url;
    out.method = request.method;
    out.timeout = kRequestTimeout;
    if (request.maxBodyBytes) {
        out.maxBodyBytes = *request.maxBodyBytes;
    } else if (request.family == Family::Account) {
        out.maxBodyBytes =
            url.path() == QLatin1String("/mobile/data") ? kMaxAccountDataBytes : kMaxAnswerBytes;
    }
    if (request.body) {
        out.body = *request.body;
    }
    if (token) {
        out.headers.append(HttpSession::Header("Authorization", "Bearer " + token->toUtf8()));
    }
    if (carriesChatBinding(request.family)) {
        if (const std::optional<QString> binding = m_hooks.chatBinding()) {
            out.headers.append(HttpSession::Header("X-Velarin-Chat-Binding", binding->toUtf8()));
        }
    }
    out.headers.append(HttpSession::Header("Accept", request.accept));
    std::optional<QByteArray> contentType = request.contentType;
    if (request.body && (request.family == Family::Account || request.family == Family::Calls)) {
        contentType = QByteArray("application/json");
    }
    if (contentType) {
        out.headers.append(HttpSession::Header("Content-Type", *contentType));
    }
    out.headers.append(request.extraHeaders);
    return out;
}

QCoro::Task<QByteArray> LiveRequestPipeline::send(Request request, async::Staleness staleness) {
    std::exception_ptr failure;
    try {
        auto sending = sendOnce(request, staleness);
        co_return co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!request.retryWhenLost || !isLostInTransit(failure)) {
        std::rethrow_exception(failure);
    }
    // Only a request the service takes twice as once is marked so (a message with its own id, a
    // signed action's finish with the same request id and signature). Once only.
    staleness.check();
    auto sendingAgain = sendOnce(std::move(request), std::move(staleness));
    co_return co_await std::move(sendingAgain);
}

QCoro::Task<QByteArray> LiveRequestPipeline::sendOnce(Request request, async::Staleness staleness) {
    staleness.check();
    auto sending = transmit(prepare(request), staleness);
    const HttpSession::Response response = co_await std::move(sending);
    refuseNoAnswerOrUnauthorized(response.status, request);
    if (response.status >= 200 && response.status <= 299) {
        co_return response.body;
    }
    if (request.family == Family::Account) {
        throwAccountFailure(response.status, response.body);
    }
    throwPathFailure(request.family, response.status, response.body);
}

QCoro::Task<HttpSession::Response> LiveRequestPipeline::transmit(HttpSession::Request request,
                                                                 async::Staleness staleness) {
    // Its own share: the owner may drop this pipeline while the request is out.
    const std::shared_ptr<HttpSession> networking = m_networking;
    std::exception_ptr failure;
    try {
        auto sending = networking->send(std::move(request), staleness.stop());
        HttpSession::Response response = co_await std::move(sending);
        staleness.check();
        co_return response;
    } catch (const UrlError&) {
        failure = std::current_exception();
    }
    // A late transport failure is as stale as a late answer.
    staleness.check();
    std::rethrow_exception(failure);
}

QCoro::Task<std::unique_ptr<HttpStream>> LiveRequestPipeline::open(Request request,
                                                                   async::Staleness staleness) {
    staleness.check();
    const std::shared_ptr<HttpSession> networking = m_networking;
    auto opening = networking->open(prepare(request), staleness.stop());
    std::unique_ptr<HttpStream> stream = co_await std::move(opening);
    staleness.check();
    if (stream->status() == 401) {
        stream->close();
    }
    refuseNoAnswerOrUnauthorized(stream->status(), request);
    co_return stream;
}

void LiveRequestPipeline::refuseNoAnswerOrUnauthorized(int status, const Request& request) const {
    if (status == 0) {
        throw LiveError(text("Нет ответа сервера."));
    }
    if (status == 401 && request.authenticated) {
        // The staleness check just before has shown that the refused token is still the session's.
        m_hooks.unauthorized();
        throw LiveError(text("Сессия завершилась. Войдите снова с passkey."));
    }
}
