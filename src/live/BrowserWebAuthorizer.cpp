#include "live/BrowserWebAuthorizer.h"

#include "core/Async.h"
#include "core/SignalWait.h"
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

// A caller still waiting ends with CancellationError as this object goes: its wait ends with the
// sender's destruction.
BrowserWebAuthorizer::~BrowserWebAuthorizer() = default;

QCoro::Task<QUrl> BrowserWebAuthorizer::authorize(QUrl url, bool ephemeral, QString expectedState,
                                                  std::stop_token token) {
    if (m_registration) {
        throw LiveError(alreadyOpenText());
    }
    const QUuid id = QUuid::createUuid();
    async::throwIfCancelled(token);
    const QPointer<BrowserWebAuthorizer> self(this);
    // Connected before the step begins (a task runs up to its first wait at once), so even a step
    // that fails at once, or an instant callback, reaches this wait.
    auto ended = async::waitForSignal(this, &BrowserWebAuthorizer::stepEnded, token, [self, id] {
        if (self) {
            self->cancel(id);
        }
    });
    m_authorizationID = id;
    begin(id, url, ephemeral, expectedState);
    // Only the signal's arguments are touched from here on: the authorizer may be gone.
    std::tuple<QUrl, std::exception_ptr> outcome = co_await std::move(ended);
    if (const std::exception_ptr& failure = std::get<1>(outcome)) {
        std::rethrow_exception(failure);
    }
    co_return std::get<0>(std::move(outcome));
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
    if (m_authorizationID != id) {
        return;
    }
    const bool wasAnnounced = m_registration != nullptr;
    m_authorizationID.reset();
    m_registration.reset();
    const QPointer<BrowserWebAuthorizer> self(this);
    emit stepEnded(callback.value_or(QUrl()), failure, QPrivateSignal());
    if (self && wasAnnounced) {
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
