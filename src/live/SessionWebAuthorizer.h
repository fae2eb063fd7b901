#pragma once

#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <stop_token>

// The browser step of sign-in and signed actions: opens the service's authorization page and
// waits for its callback URL.
class SessionWebAuthorizer {
public:
    virtual ~SessionWebAuthorizer() = default;

    // Returns the callback URL; throws on failure, CancellationError when cancelled. `expectedState`
    // is the PKCE state the callback must carry: the desktop browser hands callbacks to the program
    // as a whole, and the state tells which waiting tab one belongs to. The caller still checks it.
    [[nodiscard]] virtual QCoro::Task<QUrl> authorize(QUrl url, bool ephemeral, QString expectedState,
                                                      std::stop_token token) = 0;
    // Ends a pending authorization; never fails.
    virtual void cancel() noexcept = 0;
};
