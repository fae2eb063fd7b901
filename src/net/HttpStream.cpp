#include "net/HttpStream.h"

#include "core/Async.h"
#include "core/Clock.h"
#include "net/HttpFlight.h"

#include <array>

HttpStream::HttpStream(ClockRef clock, std::shared_ptr<net::HttpFlight> flight,
                       std::chrono::milliseconds idleLimit)
    : m_clock(clock)
    , m_flight(std::move(flight))
    , m_idleLimit(idleLimit) {
    m_status = m_flight->status();
    m_headers = m_flight->headers();
}

HttpStream::~HttpStream() {
    // A read still waiting on the flight resumes: it holds the flight itself.
    m_flight->fail(net::AbortReason::Closed);
}

int HttpStream::status() const {
    return m_status;
}

QByteArray HttpStream::header(QByteArrayView name) const {
    for (const auto& [key, value] : m_headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

void HttpStream::close() {
    m_flight->fail(net::AbortReason::Closed);
}

QCoro::Task<std::optional<QByteArray>> HttpStream::read(std::stop_token token) {
    // The stream may go away while this waits: nothing of `this` is touched after a co_await.
    const std::shared_ptr<net::HttpFlight> flight = m_flight;
    const ClockRef clock = m_clock;
    const std::chrono::milliseconds idleLimit = m_idleLimit;

    async::throwIfCancelled(token);
    for (;;) {
        if (auto failure = flight->ownFailure()) {
            throw *failure;
        }
        // What has arrived goes out first, even from a request that failed after it. Bytes beyond the
        // bound, arrived or decoded, wait for the next read, which takes them without waiting.
        if (flight->hasHeldBody() || flight->bytesAvailable() > 0) {
            QByteArray piece;
            if (!flight->readBodyPiece(piece, HttpStream::kMaxPieceBytes)) {
                continue; // the failure is reported above
            }
            if (!piece.isEmpty()) {
                co_return piece;
            }
            if (flight->hasHeldBody()) {
                continue;
            }
        }
        if (flight->isFinished()) {
            if (auto failure = flight->failure()) {
                throw *failure;
            }
            co_return std::nullopt;
        }

        // One pair of connections per wait, removed after it, so a long stream does not pile them up.
        auto connections = std::make_shared<std::array<QMetaObject::Connection, 2>>();
        async::WaitAwaitable arrival(
            token,
            [flight, connections](const std::shared_ptr<async::Waiter>& waiter) {
                const auto wake = [weak = std::weak_ptr(waiter)] {
                    if (auto w = weak.lock()) {
                        w->complete();
                    }
                };
                (*connections)[0] =
                    QObject::connect(flight.get(), &net::HttpFlight::readyRead, flight.get(), wake);
                (*connections)[1] =
                    QObject::connect(flight.get(), &net::HttpFlight::finished, flight.get(), wake);
            },
            [flight] { flight->abort(net::AbortReason::Cancelled); });
        if (Clock* live = clock.get()) {
            flight->startTimeout(*live, idleLimit);
        }
        std::exception_ptr failure;
        try {
            co_await std::move(arrival);
        } catch (...) {
            failure = std::current_exception();
        }
        flight->stopTimeout();
        for (const QMetaObject::Connection& connection : *connections) {
            QObject::disconnect(connection);
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}
