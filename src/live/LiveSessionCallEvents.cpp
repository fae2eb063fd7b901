#include "live/LiveSession.h"

#include "core/Errors.h"
#include "core/Json.h"
#include "live/CallEventStreamParser.h"
#include "net/HttpStream.h"

#include <QCoreApplication>

// One read of the call event stream: GET with the cursor, then the first complete event, then the
// connection is dropped; the caller asks again with that event's id. An expired cursor (409) turns
// into the synthetic "realtime.reset" event.

namespace {

constexpr qsizetype kMaxConflictBodyBytes = 65536;
// The longest line the parser takes fits in one piece of the stream.
static_assert(HttpStream::kMaxPieceBytes >= CallEventStreamParser::kMaxLineBytes);

// {"error": {"code": "cursor_expired", "latest_cursor": n}} gives the reset event; anything else none.
std::optional<CallServerSentEvent> cursorReset(const QByteArray& body) {
    try {
        // A child reader refers to its parent: the root must outlive it.
        const wire::ObjectReader root = wire::rootObject(body);
        const wire::ObjectReader detail = root.object(QLatin1StringView("error"));
        const QString code = detail.string(QLatin1StringView("code"));
        const std::optional<std::uint64_t> latest =
            detail.optionalUnsigned64(QLatin1StringView("latest_cursor"));
        if (code != QLatin1String("cursor_expired") || !latest) {
            return std::nullopt;
        }
        return CallServerSentEvent{QString::number(*latest), QStringLiteral("realtime.reset"),
                                   QByteArray("{}")};
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// What the transport gives for a connection that closes in the middle of an answer.
UrlError connectionLost() {
    return UrlError(UrlError::kNetworkConnectionLostCode,
                    QCoreApplication::translate("QHttp", "Connection closed"));
}

} // namespace

QCoro::Task<CallServerSentEvent> LiveSession::callsSSE(QString path, std::optional<QString> lastEventID,
                                                       std::stop_token stop) {
    const async::Staleness current = staleness(stop);
    current.check();
    std::exception_ptr failure;
    try {
        auto reading = readCallsSSE(std::move(path), std::move(lastEventID), current);
        CallServerSentEvent event = co_await std::move(reading);
        current.check();
        co_return event;
    } catch (...) {
        failure = std::current_exception();
    }
    // A stale session turns any failure into a cancellation.
    current.check();
    std::rethrow_exception(failure);
}

QCoro::Task<CallServerSentEvent> LiveSession::readCallsSSE(QString path, std::optional<QString> lastEventID,
                                                           async::Staleness expected) {
    expected.check();
    if (!m_snapshot) {
        throw CancellationError();
    }
    LiveRequestPipeline::Request request;
    request.family = LiveRequestPipeline::Family::Events;
    request.path = std::move(path);
    request.accept = "text/event-stream";
    request.extraHeaders.append(HttpSession::Header("Cache-Control", "no-cache"));
    if (lastEventID) {
        // An empty id is sent too; a null value would make the HTTP layer drop the header.
        QByteArray value = lastEventID->toUtf8();
        if (value.isNull()) {
            value = QByteArray("");
        }
        request.extraHeaders.append(HttpSession::Header("Last-Event-ID", value));
    }

    auto opening = m_pipeline->open(std::move(request), expected);
    const std::unique_ptr<HttpStream> stream = co_await std::move(opening);

    const int status = stream->status();
    if (status == 409) {
        QByteArray body;
        while (true) {
            expected.check();
            auto reading = stream->read(expected.stop());
            std::optional<QByteArray> piece = co_await std::move(reading);
            expected.check();
            if (!piece) {
                break;
            }
            if (piece->size() > kMaxConflictBodyBytes - body.size()) {
                stream->close();
                throw LiveError(QStringLiteral("Ответ realtime-сервера превышает допустимый размер."));
            }
            body.append(*piece);
        }
        if (std::optional<CallServerSentEvent> reset = cursorReset(body)) {
            co_return *std::move(reset);
        }
        throw LiveHTTPError(409, std::nullopt, QStringLiteral("Realtime cursor отклонён сервером."));
    }
    const bool isEventStream = QString::fromLatin1(stream->header("Content-Type"))
                                   .toLower()
                                   .contains(QLatin1String("text/event-stream"));
    if (status < 200 || status > 299 || !isEventStream) {
        stream->close();
        throw LiveHTTPError(status, std::nullopt,
                            status < 500 ? QStringLiteral("Не удалось открыть поток звонков.")
                                         : QStringLiteral("Сервер звонков временно недоступен."));
    }

    CallEventStreamParser parser;
    while (true) {
        expected.check();
        auto reading = stream->read(expected.stop());
        std::optional<QByteArray> piece = co_await std::move(reading);
        expected.check();
        if (!piece) {
            // The body ended inside an event: as if the connection had broken.
            throw connectionLost();
        }
        if (std::optional<CallServerSentEvent> event = parser.feed(*piece)) {
            // The rest of the stream is never read: the next read asks again with this id.
            stream->close();
            co_return *std::move(event);
        }
    }
}
