#include "live/LiveSession.h"

#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "live/SessionCredentialStore.h"
#include "live/SessionDeviceKey.h"
#include "live/SessionWebAuthorizer.h"
#include "net/RequestTimeout.h"
#include "platform/UserDefaults.h"

#include <QJsonDocument>
#include <QPointer>

using namespace std::chrono_literals;

namespace {
// Outside answers are bounded; the account data of a large account run to a few MiB.
constexpr qint64 kMaxAccountDataBytes = 64 * 1024 * 1024;
constexpr qint64 kMaxAnswerBytes = 8 * 1024 * 1024;
const QString kLegacyHandledFlag = QStringLiteral("legacySessionHandledV2");
const QString kDeviceKeyBoundFlag = QStringLiteral("secureDeviceKeyV2Bound");

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}
} // namespace

LiveSession::LiveSession(std::optional<QUuid> profileID, Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_storageIdentity(std::move(profileID))
    , m_sessionKeychain(std::move(dependencies.credentialStore))
    , m_deviceKey(std::move(dependencies.deviceKey))
    , m_enrollment(std::move(dependencies.authorizer))
    , m_defaults(dependencies.defaults)
    , m_clock(*dependencies.clock)
    , m_networking(dependencies.networking ? std::move(dependencies.networking)
                                           : std::make_shared<HttpSession>(*dependencies.clock)) {
    Q_ASSERT(m_sessionKeychain && m_deviceKey && m_enrollment && m_defaults);
}

// Destroying a session revokes nothing and leaves the HTTP session to whoever still shares it.
LiveSession::~LiveSession() = default;

QUrl LiveSession::origin() {
    static const QUrl url(QStringLiteral(VELARIN_SERVICE_ORIGIN));
    return url;
}

bool LiveSession::hasDeviceKey() const {
    return m_deviceKey->exists() && flag(kDeviceKeyBoundFlag);
}

bool LiveSession::flag(const QString& base) const {
    return m_defaults->boolValue(m_storageIdentity.defaultsKey(base));
}

void LiveSession::setFlag(const QString& base) {
    m_defaults->setBool(m_storageIdentity.defaultsKey(base), true);
}

LiveSession::Context LiveSession::context(std::stop_token stop) const {
    return Context{m_generation, m_token, std::move(stop)};
}

void LiveSession::check(const Context& context) const {
    if (context.stop.stop_requested() || m_isClosed || m_generation != context.generation ||
        m_token != context.token) {
        throw CancellationError();
    }
}

void LiveSession::check(const QPointer<LiveSession>& self, const Context& context) {
    if (!self) {
        throw CancellationError();
    }
    self->check(context);
}

QCoro::Task<HttpSession::Response> LiveSession::responseData(HttpSession::Request request, Context expected) {
    check(expected);
    QPointer<LiveSession> self(this);
    const auto networking = m_networking;
    std::exception_ptr failure;
    try {
        HttpSession::Response response = co_await networking->send(std::move(request), expected.stop);
        if (!self) {
            throw CancellationError();
        }
        check(expected);
        co_return response;
    } catch (const UrlError&) {
        failure = std::current_exception();
    }
    // A late transport failure is as stale as a late answer.
    if (!self) {
        throw CancellationError();
    }
    check(expected);
    std::rethrow_exception(failure);
}

QCoro::Task<QByteArray> LiveSession::call(QString path, QByteArray method, std::optional<QJsonObject> body,
                                          bool authenticated, std::stop_token stop) {
    const Context ctx = context(stop);
    check(ctx);
    const LiveError badAddress(text("Некорректный адрес сервера."));
    if (!path.startsWith(QLatin1String("/mobile/"))) {
        throw badAddress;
    }
    const QUrl relative(path, QUrl::StrictMode);
    if (!relative.isValid()) {
        throw badAddress;
    }
    // Dot segments are gone after resolving: the prefix must still hold for what is requested.
    const QUrl url = origin().resolved(relative);
    if (url.scheme() != QLatin1String("https") || url.host() != origin().host() ||
        !url.path().startsWith(QLatin1String("/mobile/"))) {
        throw badAddress;
    }

    HttpSession::Request request;
    request.url = url;
    request.method = method;
    request.timeout = kRequestTimeout;
    request.maxBodyBytes =
        url.path() == QLatin1String("/mobile/data") ? kMaxAccountDataBytes : kMaxAnswerBytes;
    request.headers.append(HttpSession::Header("Accept", "application/json"));
    if (body) {
        request.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
        request.headers.append(HttpSession::Header("Content-Type", "application/json"));
    }
    std::optional<QString> sentToken;
    if (authenticated) {
        if (!m_token) {
            throw LiveError(text("Войдите в аккаунт."));
        }
        sentToken = m_token;
        request.headers.append(HttpSession::Header("Authorization", "Bearer " + m_token->toUtf8()));
    }

    QPointer<LiveSession> self(this);
    const HttpSession::Response response = co_await responseData(std::move(request), ctx);
    if (!self) {
        throw CancellationError();
    }
    check(ctx);

    if (response.status == 0) {
        throw LiveError(text("Нет ответа сервера."));
    }
    if (response.status == 401 && authenticated) {
        if (m_token == sentToken) {
            invalidateSession();
        }
        throw LiveError(text("Сессия завершилась. Войдите снова с passkey."));
    }
    if (response.status >= 200 && response.status <= 299) {
        co_return response.body;
    }
    if (response.status >= 500) {
        throw LiveError(text("Сервер временно недоступен."));
    }
    QString message = text("Ошибка сервера.");
    try {
        message = wire::rootObject(response.body).string(QLatin1StringView("error"));
    } catch (const DecodingError&) {
    }
    throw LiveError(message);
}

QCoro::Task<void> LiveSession::reload(std::stop_token stop) {
    const Context ctx = context(stop);
    QPointer<LiveSession> self(this);
    const QByteArray body = co_await call(QStringLiteral("/mobile/data"), "GET", std::nullopt, true, stop);
    if (!self) {
        throw CancellationError();
    }
    check(ctx);
    LiveSnapshot snapshot = decodeSnapshot(body);
    if (!m_token) {
        throw CancellationError();
    }
    setSnapshot(std::move(snapshot));
}

QCoro::Task<void> LiveSession::refresh(std::stop_token stop) {
    const Context ctx = context(stop);
    QPointer<LiveSession> self(this);
    std::exception_ptr failure;
    try {
        co_await reload(stop);
        if (!self) {
            co_return;
        }
        check(ctx);
        setError(std::nullopt);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_generation != ctx.generation || m_token != ctx.token || m_isClosed ||
        isAuthorizationCancellation(failure)) {
        co_return;
    }
    setError(describeError(failure));
}

QCoro::Task<void> LiveSession::restore(std::stop_token stop) {
    if (m_restoreStarted || m_isClosed) {
        co_return;
    }
    m_restoreStarted = true;
    const quint64 generation = m_generation;
    QPointer<LiveSession> self(this);
    std::exception_ptr failure;
    try {
        std::optional<QString> stored = m_sessionKeychain->read();
        setToken(stored);
        if (stored) {
            setFlag(kLegacyHandledFlag);
            co_await reload(stop);
        } else if (!m_storageIdentity.profileID() && !flag(kLegacyHandledFlag)) {
            const LegacySessionRecovery recovery = m_sessionKeychain->recoverLegacyWithoutUI();
            if (recovery.kind == LegacySessionRecovery::Kind::RequiresPasskey) {
                setHasLegacySession(true);
            } else if (recovery.kind == LegacySessionRecovery::Kind::Token) {
                setHasLegacySession(true);
                setToken(recovery.token);
                m_sessionKeychain->save(recovery.token);
                const Context ctx = context(stop);
                co_await reload(stop);
                if (!self) {
                    co_return;
                }
                check(ctx);
                setFlag(kLegacyHandledFlag);
                setHasLegacySession(false);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure && m_generation == generation && !m_isClosed && !isAuthorizationCancellation(failure)) {
        setError(describeError(failure));
    }
    if (m_generation == generation) {
        setRestoring(false);
    }
}

QCoro::Task<void> LiveSession::acceptSession(QByteArray body, Context expected) {
    check(expected);
    QPointer<LiveSession> self(this);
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
        const ChangeBatch batch(*this);
        setHasLegacySession(false);
        setFlag(kLegacyHandledFlag);
        endChatBinding();
        setSnapshot(std::nullopt);
        setSecurity(std::nullopt);
        setGraph(std::nullopt);
        setToken(token);
    }
    // Observers of the new token may have dropped this session.
    if (!self) {
        throw CancellationError();
    }
    const Context ctx = context(expected.stop);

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
        std::rethrow_exception(saveFailure);
    }
    co_await reload(expected.stop);
    if (!self) {
        throw CancellationError();
    }
    check(ctx);
}

void LiveSession::invalidateSession() {
    const ChangeBatch batch(*this);
    ++m_generation;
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
    try {
        m_sessionKeychain->remove();
    } catch (const std::exception&) {
    }
}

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
    m_isClosed = true;
    invalidateSession();
    // Shares the HTTP session, so the revoke completes even if the tab drops this object at once.
    [](std::shared_ptr<HttpSession> networking, std::optional<QString> token) -> QCoro::Task<void> {
        co_await revokeSession(networking, std::move(token));
        networking->invalidateAndCancel();
    }(networking, token);
}

bool LiveSession::isAuthorizationCancellation(const std::exception_ptr& error) {
    return isCancellation(error);
}

void LiveSession::endChatBinding() {
    m_chatRefreshTask.cancel();
    m_chatRefreshTask = {};
    m_chatBinding.reset();
}

void LiveSession::changed(unsigned change) {
    if (m_batchDepth > 0) {
        m_pendingChanges |= change;
    } else {
        emitChanges(change);
    }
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

LiveSession::ChangeBatch::ChangeBatch(LiveSession& session)
    : m_session(session) {
    ++m_session.m_batchDepth;
}

LiveSession::ChangeBatch::~ChangeBatch() {
    // Nothing of the session is touched after the signals: an observer may have destroyed it.
    if (--m_session.m_batchDepth == 0) {
        m_session.emitChanges(std::exchange(m_session.m_pendingChanges, 0u));
    }
}

void LiveSession::setToken(std::optional<QString> token) {
    if (m_token != token) {
        m_token = std::move(token);
        changed(TokenChange);
    }
}

void LiveSession::setSnapshot(std::optional<LiveSnapshot> snapshot) {
    if (!m_snapshot && !snapshot) {
        return;
    }
    m_snapshot = std::move(snapshot);
    changed(SnapshotChange);
}

void LiveSession::setSecurity(std::optional<LiveSecuritySnapshot> security) {
    if (!m_security && !security) {
        return;
    }
    m_security = std::move(security);
    changed(SecurityChange);
}

void LiveSession::setGraph(std::optional<LiveGraph> graph) {
    if (!m_graph && !graph) {
        return;
    }
    m_graph = std::move(graph);
    changed(GraphChange);
}

void LiveSession::setBusy(bool busy) {
    if (m_isBusy != busy) {
        m_isBusy = busy;
        changed(BusyChange);
    }
}

void LiveSession::setRestoring(bool restoring) {
    if (m_isRestoring != restoring) {
        m_isRestoring = restoring;
        changed(RestoringChange);
    }
}

void LiveSession::setHasLegacySession(bool has) {
    if (m_hasLegacySession != has) {
        m_hasLegacySession = has;
        changed(LegacyChange);
    }
}

void LiveSession::setError(std::optional<QString> error) {
    if (m_error != error) {
        m_error = std::move(error);
        changed(ErrorChange);
    }
}
