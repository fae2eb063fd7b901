#pragma once

#include "core/Clock.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

class HttpSession;

namespace net {
class HttpFlight;
}

// One answer read as a stream: the head first, then the body piece by piece. Made by
// HttpSession::open(); it counts among the session's requests in flight until its body ends, and
// the session's invalidateAndCancel() aborts it.
class HttpStream final {
public:
    // Most bytes one read() hands out: twice the 64 KiB the call event stream allows one event's data
    // or a refused answer, so its reader holds a bounded amount whatever the server sends. Decoded
    // bytes count: compressed bytes that decode to more come out over several reads, and the stream
    // keeps at most one read of them meanwhile.
    static constexpr qint64 kMaxPieceBytes = 128 * 1024;

    ~HttpStream(); // ends the request if still running (closes the connection)
    HttpStream(const HttpStream&) = delete;
    HttpStream& operator=(const HttpStream&) = delete;

    [[nodiscard]] int status() const;                           // 0 when the answer is not HTTP
    [[nodiscard]] QByteArray header(QByteArrayView name) const; // case-insensitive; empty when absent

    // The next bytes of the body as they arrive (never empty, at most kMaxPieceBytes); std::nullopt
    // once the body has ended
    // properly. A cut body, a transport failure or the idle time-out throws UrlError; a stopped
    // token throws CancellationError and drops the connection (later reads throw the cancelled
    // UrlError). Each wait for bytes has the request's time-out as an idle limit, measured on the
    // session's clock and restarted by every arrival.
    //
    // The stream may be destroyed while a read waits: that read then ends with the cancelled UrlError.
    [[nodiscard]] QCoro::Task<std::optional<QByteArray>> read(std::stop_token token);

    // Drops the connection at once; a later read() throws UrlError with the cancelled code.
    void close();

private:
    friend class HttpSession;
    HttpStream(ClockRef clock, std::shared_ptr<net::HttpFlight> flight, std::chrono::milliseconds idleLimit);

    ClockRef m_clock;
    std::shared_ptr<net::HttpFlight> m_flight;
    std::chrono::milliseconds m_idleLimit;
    int m_status = 0;
    QList<QPair<QByteArray, QByteArray>> m_headers;
};
