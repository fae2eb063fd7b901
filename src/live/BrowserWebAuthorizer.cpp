#include "live/BrowserWebAuthorizer.h"

#include "core/Async.h"
#include "core/Errors.h"
#include "platform/BrowserLauncher.h"

namespace {

QString alreadyOpenText() {
    return QStringLiteral("Подтверждение passkey уже открыто.");
}

QString openFailedText() {
    return QStringLiteral("Не удалось открыть подтверждение passkey.");
}

// Never shown: the session treats the cancelled login as silent.
QString cancelledLoginText() {
    return QStringLiteral("Подтверждение passkey отменено.");
}

} // namespace

BrowserWebAuthorizer::BrowserWebAuthorizer(BrowserLauncher& launcher, BrowserCallbackRouter& router,
                                           QObject* parent)
    : QObject(parent)
    , m_launcher(launcher)
    , m_router(&router) {}

BrowserWebAuthorizer::~BrowserWebAuthorizer() {
    // A caller still waiting must not stay suspended for good once its session is gone.
    if (const std::shared_ptr<Continuation> continuation = std::exchange(m_continuation, nullptr)) {
        m_authorizationID.reset();
        m_registration.reset();
        continuation->failure = std::make_exception_ptr(CancellationError());
        continuation->waiter->complete();
    }
}

QCoro::Task<QUrl> BrowserWebAuthorizer::authorize(QUrl url, bool ephemeral, QString expectedState,
                                                  std::stop_token token) {
    if (m_registration) {
        throw LiveError(alreadyOpenText());
    }
    const QUuid id = QUuid::createUuid();
    async::throwIfCancelled(token);
    const QPointer<BrowserWebAuthorizer> self(this);
    auto continuation = std::make_shared<Continuation>();
    async::WaitAwaitable resumed(
        token,
        [self, id, continuation, url, ephemeral,
         expectedState](const std::shared_ptr<async::Waiter>& waiter) {
            continuation->waiter = waiter;
            self->m_authorizationID = id;
            self->m_continuation = continuation;
            self->begin(id, url, ephemeral, expectedState);
        },
        [self, id] {
            if (self) {
                self->cancel(id);
            }
        });
    co_await std::move(resumed);
    // Only the continuation is touched from here on: the authorizer may be gone.
    if (continuation->failure) {
        std::rethrow_exception(continuation->failure);
    }
    co_return continuation->callback.value_or(QUrl());
}

void BrowserWebAuthorizer::begin(const QUuid& id, const QUrl& url, bool ephemeral,
                                 const QString& expectedState) {
    const QPointer<BrowserWebAuthorizer> self(this);
    std::unique_ptr<BrowserCallbackRouter::Registration> registration;
    if (m_router) {
        registration = m_router->expect(expectedState, [self, id](const QUrl& callback) {
            if (self) {
                self->finish(id, callback, nullptr);
            }
        });
    }
    if (!registration) {
        finish(id, std::nullopt, std::make_exception_ptr(LiveError(openFailedText())));
        return;
    }
    m_registration = std::move(registration);
    // Registered before the page opens, so even an instant callback finds its step.
    if (!m_launcher.open(url, ephemeral)) {
        // Nobody was told of a wait that never began.
        m_registration.reset();
        finish(id, std::nullopt, std::make_exception_ptr(LiveError(openFailedText())));
        return;
    }
    emit waitingChanged();
}

void BrowserWebAuthorizer::finish(const QUuid& id, std::optional<QUrl> callback, std::exception_ptr failure) {
    if (m_authorizationID != id || !m_continuation) {
        return;
    }
    const std::shared_ptr<Continuation> continuation = std::exchange(m_continuation, nullptr);
    const bool wasAnnounced = m_registration != nullptr;
    m_authorizationID.reset();
    m_registration.reset();
    continuation->callback = std::move(callback);
    continuation->failure = std::move(failure);
    continuation->waiter->complete();
    if (wasAnnounced) {
        emit waitingChanged();
    }
}

void BrowserWebAuthorizer::cancel(const QUuid& id) {
    if (m_authorizationID != id) {
        return;
    }
    // The browser's page stays open; a callback arriving later finds no registration and is dropped.
    finish(id, std::nullopt, std::make_exception_ptr(CancellationError()));
}

void BrowserWebAuthorizer::cancel() noexcept {
    if (m_authorizationID) {
        finish(*m_authorizationID, std::nullopt,
               std::make_exception_ptr(
                   WebAuthenticationError(WebAuthenticationError::kCanceledLogin, cancelledLoginText())));
    }
}
