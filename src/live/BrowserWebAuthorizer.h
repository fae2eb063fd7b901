#pragma once

#include "live/SessionWebAuthorizer.h"
#include "platform/BrowserCallbackRouter.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <exception>
#include <memory>
#include <optional>

class BrowserLauncher;

// The browser step on the desktop: opens the authorization page in the user's browser and waits
// until the program is handed the callback carrying this step's state.
//
// Idle, or pending with an authorization id and a callback registration, the caller waiting for
// stepEnded. The
// browser cannot be closed from here, so a waiting tab offers its own Cancel (cancel()), which ends
// the step as the user's cancelled login.
class BrowserWebAuthorizer final : public QObject, public SessionWebAuthorizer {
    Q_OBJECT
    Q_PROPERTY(bool waiting READ isWaiting NOTIFY waitingChanged)
public:
    // `launcher` and `router` are the process's own and outlive every session.
    BrowserWebAuthorizer(BrowserLauncher& launcher, BrowserCallbackRouter& router, QObject* parent = nullptr);
    ~BrowserWebAuthorizer() override;

    [[nodiscard]] QCoro::Task<QUrl> authorize(QUrl url, bool ephemeral, QString expectedState,
                                              std::stop_token token) override;
    void cancel() noexcept override;

    [[nodiscard]] bool isWaiting() const { return m_authorizationID.has_value(); }

signals:
    void waitingChanged();
    // The open step ended: with the callback, or with the failure the caller rethrows.
    void stepEnded(const QUrl& callback, const std::exception_ptr& failure, QPrivateSignal);

private:
    void begin(const QUuid& id, const QUrl& url, bool ephemeral, const QString& expectedState);
    void finish(const QUuid& id, std::optional<QUrl> callback, std::exception_ptr failure);
    void cancel(const QUuid& id);

    BrowserLauncher& m_launcher;
    const QPointer<BrowserCallbackRouter> m_router;

    // The open browser step: set while a callback for it is awaited.
    std::unique_ptr<BrowserCallbackRouter::Registration> m_registration;
    std::optional<QUuid> m_authorizationID;
};
