#pragma once

#include "core/Staleness.h"
#include "net/HttpSession.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class HttpStream;

// The one way a session's requests reach the service, for every family of paths:
//
//   path checked (as written and once resolved) -> headers (token, chat binding) -> send
//     -> staleness checked (a late answer or transport failure of a stale operation is a cancel)
//     -> 0: no answer; 401 on a token-bearing request: the session ends (hook), then the error;
//        2xx: the body; else the family's error
//
// A request marked `retryWhenLost` is sent once more, rebuilt from the session's current state, when
// the first attempt was lost in transit or timed out and the operation is still current.
class LiveRequestPipeline final {
public:
    enum class Family {
        // "/mobile/…": sign-in, account data, signed actions.
        Account,
        // "/mobile/chat/…": carries the chat binding; errors as LiveHTTPError with a code.
        Chat,
        // "/mobile/calls…": carries the chat binding; errors as LiveHTTPError.
        Calls,
        // "/mobile/realtime/events?…": a stream, opened only through open().
        Events,
    };

    struct Request {
        Family family = Family::Account;
        QString path;
        QByteArray method = "GET";
        std::optional<QByteArray> body;
        // Defaults by family: JSON for a body of the Account and Calls families.
        std::optional<QByteArray> contentType;
        QByteArray accept = "application/json";
        QList<HttpSession::Header> extraHeaders; // after the rest: they replace same-named ones
        std::optional<qint64> maxBodyBytes;
        bool authenticated = true;
        bool retryWhenLost = false;
    };

    // What the pipeline reads from and tells its owner. Called only while the operation is current.
    struct Hooks {
        std::function<std::optional<QString>()> token;
        std::function<std::optional<QString>()> chatBinding;
        // A token-bearing request was refused with 401 while its token was still the session's.
        std::function<void()> unauthorized;
    };

    LiveRequestPipeline(QUrl origin, std::shared_ptr<HttpSession> networking, Hooks hooks);

    [[nodiscard]] const QUrl& origin() const { return m_origin; }
    [[nodiscard]] const std::shared_ptr<HttpSession>& networking() const { return m_networking; }

    // The answer's body for a 2xx; throws otherwise. `staleness` belongs to the calling operation.
    [[nodiscard]] QCoro::Task<QByteArray> send(Request request, async::Staleness staleness);
    // Opens a stream; the status is the caller's to read, except 0 and 401, handled as by send().
    [[nodiscard]] QCoro::Task<std::unique_ptr<HttpStream>> open(Request request, async::Staleness staleness);

    // The request as it would go out; throws LiveError for a path outside the family or a missing token.
    [[nodiscard]] HttpSession::Request prepare(const Request& request) const;

private:
    [[nodiscard]] QCoro::Task<QByteArray> sendOnce(Request request, async::Staleness staleness);
    [[nodiscard]] QCoro::Task<HttpSession::Response> transmit(HttpSession::Request request,
                                                              async::Staleness staleness);
    // 0 and 401, shared by answers and streams.
    void refuseNoAnswerOrUnauthorized(int status, const Request& request) const;

    const QUrl m_origin;
    const std::shared_ptr<HttpSession> m_networking;
    const Hooks m_hooks;
};
