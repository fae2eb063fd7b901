/*
 * Keeps the state of one sign-in, which is the token and the data loaded under it, and announces
 * its changes as signals. A token comes from the keychain in restore() or from a service answer in
 * acceptSession(); both then fetch the account data through reload(), call() and the pipeline.
 * Coroutines take a staleness before they suspend and ask it afterwards, because a sign-out,
 * another token or the destruction of the session may have come in between. Sign-outs pass through
 * invalidateSession(), which clears the local state before logout() or close() tells the service.
 * The setters mark what changed, and emitChanges() turns the marks into signals.
 */
#include "live/LiveSession.h"

#include "core/Async.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "core/Utf8Text.h"
#include "live/LiveSignedActions.h"
#include "live/SessionCredentialStore.h"
#include "live/SessionDeviceKey.h"
#include "live/SessionWebAuthorizer.h"
#include "net/RequestTimeout.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QPointer>

using namespace std::chrono_literals;

namespace {
// Once set, restore() no longer looks for a legacy session. It stays unset while a legacy session
// still waits for a passkey, so a later start finds it again.
const QString kLegacyHandledFlag = QStringLiteral("legacySessionHandledV2");
const QString kDeviceKeyBoundFlag = QStringLiteral("secureDeviceKeyV2Bound");

} // namespace

// The pipeline is built from m_networking, so that member must be declared before m_pipeline. The
// clock is dereferenced in the initialisers and must not be null, while a null networking is
// replaced by a new HTTP session. The hooks read the token and binding at the time of each
// request, so a resent request carries the current ones.
LiveSession::LiveSession(std::optional<QUuid> profileID, Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_storageIdentity(std::move(profileID))
    , m_sessionKeychain(std::move(dependencies.credentialStore))
    , m_deviceKey(std::move(dependencies.deviceKey))
    , m_enrollment(std::move(dependencies.authorizer))
    , m_defaults(dependencies.defaults)
    , m_clock(*dependencies.clock)
    , m_networking(dependencies.networking ? std::move(dependencies.networking)
                                           : std::make_shared<HttpSession>(*dependencies.clock))
    , m_pipeline(std::make_unique<LiveRequestPipeline>(origin(), m_networking,
                                                       LiveRequestPipeline::Hooks{
                                                           [this] { return m_token; },
                                                           [this] { return m_chatBinding; },
                                                           [this] { invalidateSession(); },
                                                       }))
    , m_actions(std::make_unique<LiveSignedActions>(*this)) {
    Q_ASSERT(m_sessionKeychain && m_deviceKey && m_enrollment && m_defaults);
}

// Destroying a session revokes nothing and leaves the HTTP session to whoever still shares it.
LiveSession::~LiveSession() = default;

QUrl LiveSession::origin() {
    static const QUrl url(QStringLiteral(VELARIN_SERVICE_ORIGIN));
    return url;
}

// A local key alone is not enough: acceptSession() sets the flag when the service's answer names a
// device key. Signing out leaves the flag set.
bool LiveSession::hasDeviceKey() const {
    return m_deviceKey->exists() && flag(kDeviceKeyBoundFlag);
}

std::optional<std::chrono::milliseconds> LiveSession::serviceClockOffset() const {
    return m_pipeline->networking()->serverClockOffset();
}

bool LiveSession::flag(const QString& base) const {
    return m_defaults->boolValue(m_storageIdentity.defaultsKey(base));
}

// Writes only true, so a flag set here is not taken back by a sign-out.
void LiveSession::setFlag(const QString& base) {
    m_defaults->setBool(m_storageIdentity.defaultsKey(base), true);
}

// Captures the generation of this moment, so it must be taken before the first co_await of the
// operation it guards.
async::Staleness LiveSession::staleness(std::stop_token stop) const {
    // A closed session has no current operation: a staleness without an owner is stale from the start.
    return async::Staleness(m_isClosed ? nullptr : this, m_generation, std::move(stop));
}

// Parameters are taken by value because they must live in the coroutine frame across the
// suspension. An absent body sends none, whereas an empty object is sent as "{}".
QCoro::Task<QByteArray> LiveSession::call(QString path, QByteArray method, std::optional<QJsonObject> body,
                                          bool authenticated, std::stop_token stop, bool retryWhenLost) {
    LiveRequestPipeline::Request request;
    request.family = LiveRequestPipeline::Family::Account;
    request.path = std::move(path);
    request.method = std::move(method);
    if (body) {
        request.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    }
    request.authenticated = authenticated;
    request.retryWhenLost = retryWhenLost;
    auto sending = m_pipeline->send(std::move(request), staleness(std::move(stop)));
    co_return co_await std::move(sending);
}

QCoro::Task<void> LiveSession::reload(std::stop_token stop) {
    const async::Staleness current = staleness(stop);
    auto loading = call(QStringLiteral("/mobile/data"), "GET", std::nullopt, true, stop);
    const QByteArray body = co_await std::move(loading);
    current.check();
    // Decoding throws before anything is stored, so a malformed answer leaves the earlier snapshot
    // in place.
    LiveSnapshot snapshot = decodeSnapshot(body);
    // A snapshot is kept only alongside a token; without one the load counts as cancelled, which
    // refresh() and restore() do not report as an error.
    if (!m_token) {
        throw CancellationError();
    }
    setSnapshot(std::move(snapshot));
}

QCoro::Task<void> LiveSession::refresh(std::stop_token stop) {
    const async::Staleness current = staleness(stop);
    // A failure is judged without the token: a stopped refresh that failed still shows why.
    const async::Staleness shown(this, {}, [this, generation = current.generation()] {
        return m_generation.value() == generation && !m_isClosed;
    });
    std::exception_ptr failure;
    try {
        auto reloading = reload(stop);
        co_await std::move(reloading);
        // The session may be gone after the wait, so this is asked before any member is touched.
        if (!shown.isCurrent()) {
            co_return;
        }
        // A stop that came in after the answer is thrown into the handler below as a cancellation,
        // and the displayed error stays as it was.
        current.check();
        setError(std::nullopt);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // An error of an earlier generation is dropped, so a refresh begun under one token cannot put
    // its failure on the next one's screen. This also covers a 401: the pipeline's hook has
    // already run invalidateSession() and advanced the generation.
    if (!shown.isCurrent() || isAuthorizationCancellation(failure)) {
        co_return;
    }
    setError(describeError(failure));
}

// Runs once per object, since m_restoreStarted is not reset even after a failure. A stored token
// wins; the legacy lookup is only for a session without a profile id whose flag is still unset.
QCoro::Task<void> LiveSession::restore(std::stop_token stop) {
    if (m_restoreStarted || m_isClosed) {
        co_return;
    }
    m_restoreStarted = true;
    // Counts local ends, not generations, because setToken() below advances the generation itself
    // and would make this restore look outdated. If a sign-out happens during the load, the counts
    // differ and neither the error nor the restoring state is touched; invalidateSession() has
    // already settled the latter.
    const std::uint64_t localEnds = m_localEnds.value();
    const async::Staleness alive(this, {});
    std::exception_ptr failure;
    try {
        std::optional<QString> stored = m_sessionKeychain->read();
        setToken(stored);
        if (stored) {
            setFlag(kLegacyHandledFlag);
            auto reloading = reload(stop);
            co_await std::move(reloading);
        } else if (!m_storageIdentity.profileID() && !flag(kLegacyHandledFlag)) {
            const LegacySessionRecovery recovery = m_sessionKeychain->recoverLegacyWithoutUI();
            if (recovery.kind == LegacySessionRecovery::Kind::RequiresPasskey) {
                setHasLegacySession(true);
            } else if (recovery.kind == LegacySessionRecovery::Kind::Token) {
                setHasLegacySession(true);
                setToken(recovery.token);
                m_sessionKeychain->save(recovery.token);
                // Taken after setToken(), which advances the generation; a staleness from before
                // it would already be stale.
                const async::Staleness current = staleness(stop);
                auto reloading = reload(stop);
                co_await std::move(reloading);
                current.check();
                // Set only after the recovered token is saved and has loaded the account data. If
                // the save throws, the flag stays unset and a later start can attempt the recovery
                // again.
                setFlag(kLegacyHandledFlag);
                setHasLegacySession(false);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive.isCurrent()) {
        co_return;
    }
    if (failure && m_localEnds.value() == localEnds && !m_isClosed && !isAuthorizationCancellation(failure)) {
        setError(describeError(failure));
    }
    if (m_localEnds.value() == localEnds) {
        setRestoring(false);
    }
}

// Replaces the current session with the one in a sign-in answer. The answer is read and its token
// tested first, so a malformed body or an empty token throws with the earlier session intact.
QCoro::Task<void> LiveSession::acceptSession(QByteArray body, async::Staleness expected) {
    expected.check();
    const async::Staleness alive(this, {});
    const wire::ObjectReader answer = wire::rootObject(body);
    const QString token = answer.string(QLatin1StringView("token"));
    const std::optional<QString> deviceKeyID = answer.optionalString(QLatin1StringView("device_key_id"));
    if (token.isEmpty()) {
        throw LiveError(text("Сервер не вернул сессию."));
    }
    if (deviceKeyID && !deviceKeyID->isEmpty()) {
        setFlag(kDeviceKeyBoundFlag);
    }
    {
        // Holds the signals back until the block ends, so observers never see the new token beside
        // the previous account's data.
        const async::ChangeBatch batch(m_changes);
        setHasLegacySession(false);
        setFlag(kLegacyHandledFlag);
        endChatBinding();
        setSnapshot(std::nullopt);
        setSecurity(std::nullopt);
        setGraph(std::nullopt);
        setToken(token);
    }
    // Observers of the new token may have dropped this session.
    alive.check();
    // The new token made `expected` stale: from here on the new session's own operations count.
    const async::Staleness current = staleness(expected.stop());

    // Carried out of the handler because co_await is not allowed inside one, and the revoke below
    // has to be awaited.
    std::exception_ptr saveFailure;
    try {
        m_sessionKeychain->save(token);
    } catch (...) {
        saveFailure = std::current_exception();
    }
    if (saveFailure) {
        // A token the machine cannot keep must not stay valid on the service. Observers of the
        // local end may drop this session, so the revoke holds its own share of the HTTP session.
        const auto networking = m_networking;
        invalidateSession();
        co_await revokeSession(networking, token);
        // revokeSession() swallows its own failures, so the caller gets the reason the save
        // failed.
        std::rethrow_exception(saveFailure);
    }
    // A failed load reaches the caller, but unless it was a 401 the token stays set and saved, and
    // refresh() can fetch the data later.
    auto reloading = reload(expected.stop());
    co_await std::move(reloading);
    current.check();
}

// Ends the session locally without waiting for the service. The batch is declared first and so
// destroyed last: observers, who may delete this object, run only after the keychain step.
void LiveSession::invalidateSession() {
    const async::ChangeBatch batch(m_changes);
    // Needed besides the advance in setToken(), which does nothing when no token is held: a
    // sign-in still under way must become stale too.
    m_generation.advance();
    m_localEnds.advance();
    m_enrollment->cancel();
    setBusy(false);
    setRestoring(false);
    setHasLegacySession(false);
    endChatBinding();
    setToken(std::nullopt);
    setSnapshot(std::nullopt);
    setSecurity(std::nullopt);
    setGraph(std::nullopt);
    setFlag(kLegacyHandledFlag);
    // A failing removal must not interrupt the sign-out, because logout() and close() still have
    // to revoke the token on the service.
    try {
        m_sessionKeychain->remove();
    } catch (const std::exception&) {
    }
}

// Sends directly instead of through the pipeline, which would refuse: by now the session's token
// is cleared and its operations are stale. It uses only its arguments, so it can outlive the
// session.
QCoro::Task<void> LiveSession::revokeSession(std::shared_ptr<HttpSession> networking,
                                             std::optional<QString> token) {
    if (!token) {
        co_return;
    }
    QUrl url = origin();
    url.setPath(QStringLiteral("/mobile/logout"));
    HttpSession::Request request;
    request.url = url;
    request.method = "POST";
    request.timeout = kRequestTimeout;
    request.headers.append(HttpSession::Header("Content-Type", "application/json"));
    request.headers.append(HttpSession::Header("Authorization", "Bearer " + token->toUtf8()));
    request.body = "{}";
    try {
        co_await networking->send(std::move(request), {});
    } catch (...) {
        // The local sign-out already happened; the service's answer changes nothing.
    }
}

QCoro::Task<void> LiveSession::logout() {
    // Copied before invalidateSession() clears it. After that call only these locals may be used.
    const std::optional<QString> token = m_token;
    const auto networking = m_networking; // observers of the local end may drop this session
    invalidateSession();
    co_await revokeSession(networking, token);
}

void LiveSession::close() {
    if (m_isClosed) {
        return;
    }
    const std::optional<QString> token = m_token;
    const auto networking = m_networking;
    // Set before the signals of invalidateSession(), so an observer that calls close() again
    // returns at once and one that starts an operation gets a stale one.
    m_isClosed = true;
    invalidateSession();
    // Shares the HTTP session, so the revoke completes even if the tab drops this object at once: the
    // application holds it, not this session.
    auto revoking = [](std::shared_ptr<HttpSession> networking,
                       std::optional<QString> token) -> QCoro::Task<void> {
        // Both values are parameters, not captures: parameters are kept in the coroutine frame,
        // while captures would die with the lambda object at the end of this statement.
        co_await revokeSession(networking, std::move(token));
        // Comes after the revoke, which it would otherwise cancel.
        networking->invalidateAndCancel();
    }(networking, token);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        async::detach(*app, std::move(revoking));
    }
}

QCoro::Task<LiveActionResult> LiveSession::action(QString kind, QJsonObject data, std::stop_token stop) {
    return m_actions->run(std::move(kind), std::move(data), std::move(stop));
}

bool LiveSession::isAuthorizationCancellation(const std::exception_ptr& error) {
    return isCancellation(error);
}

// Cancels the refresh before dropping the binding, so the next session's chat and call requests do
// not carry the previous one.
void LiveSession::endChatBinding() {
    m_chatRefreshTask.cancel();
    m_chatRefreshTask = {};
    m_chatBinding.reset();
}

void LiveSession::emitChanges(unsigned changes) {
    // An observer may destroy the session from inside one of these signals (a tab closing on a
    // token change): stop at once then, touching nothing of this object.
    static constexpr std::pair<Change, void (LiveSession::*)()> kSignals[] = {
        // Declaration order of the fields.
        {TokenChange, &LiveSession::tokenChanged},
        {SnapshotChange, &LiveSession::snapshotChanged},
        {SecurityChange, &LiveSession::securityChanged},
        {GraphChange, &LiveSession::graphChanged},
        {BusyChange, &LiveSession::busyChanged},
        {RestoringChange, &LiveSession::restoringChanged},
        {LegacyChange, &LiveSession::legacySessionChanged},
        {ErrorChange, &LiveSession::errorChanged},
    };
    // Turns null when a slot deletes the session. With token and snapshot both marked, a deletion
    // during tokenChanged ends the loop before snapshotChanged is emitted.
    const QPointer<LiveSession> self(this);
    for (const auto& [change, signal] : kSignals) {
        if (!(changes & change)) {
            continue;
        }
        (this->*signal)();
        if (!self) {
            return;
        }
    }
}

// An equal token changes nothing: running operations stay current and no signal follows.
void LiveSession::setToken(std::optional<QString> token) {
    if (m_token != token) {
        m_token = std::move(token);
        // Whatever began under the earlier token is stale from here on.
        m_generation.advance();
        m_changes.mark(TokenChange);
    }
}

// Snapshots cannot be compared, since LiveRequest has no equality. Every replacement therefore
// counts as a change, even with identical content; only empty to empty is silent.
void LiveSession::setSnapshot(std::optional<LiveSnapshot> snapshot) {
    if (!m_snapshot && !snapshot) {
        return;
    }
    m_snapshot = std::move(snapshot);
    m_changes.mark(SnapshotChange);
}

// Follows the snapshot's rule: no comparison, and silence only from empty to empty.
void LiveSession::setSecurity(std::optional<LiveSecuritySnapshot> security) {
    if (!m_security && !security) {
        return;
    }
    m_security = std::move(security);
    m_changes.mark(SecurityChange);
}

void LiveSession::setGraph(std::optional<LiveGraph> graph) {
    if (!m_graph && !graph) {
        return;
    }
    m_graph = std::move(graph);
    m_changes.mark(GraphChange);
}

void LiveSession::setBusy(bool busy) {
    if (m_isBusy != busy) {
        m_isBusy = busy;
        m_changes.mark(BusyChange);
    }
}

void LiveSession::setRestoring(bool restoring) {
    if (m_isRestoring != restoring) {
        m_isRestoring = restoring;
        m_changes.mark(RestoringChange);
    }
}

void LiveSession::setHasLegacySession(bool has) {
    if (m_hasLegacySession != has) {
        m_hasLegacySession = has;
        m_changes.mark(LegacyChange);
    }
}

// The same text twice in a row marks one change, so a repeated failure does not signal again.
void LiveSession::setError(std::optional<QString> error) {
    if (m_error != error) {
        m_error = std::move(error);
        m_changes.mark(ErrorChange);
    }
}
