/*
 * Signs the user in, either through the browser with a PKCE exchange or with a signature of the
 * device key, and gives the service's answer to acceptSession. User sign-ins run inside runSignIn,
 * which refuses to start while the session is busy, holds the busy flag and turns a failure into
 * the session's error. The browser sequence and the challenge request also serve signed actions.
 * Since awaits can outlast the session they began in, staleness is checked again between the
 * steps.
 */
#include "live/LiveSession.h"

#include "core/Errors.h"
#include "core/Graphemes.h"
#include "core/Json.h"
#include "core/PlatformWording.h"
#include "core/Utf8Text.h"
#include "live/PKCEChallenge.h"
#include "live/SessionDeviceKey.h"
#include "live/SessionWebAuthorizer.h"

#include <QSysInfo>

namespace {
// Counted in graphemes, because normalizedLabel cuts with graphemes::prefix.
constexpr qsizetype kMaxLabelLength = 80;
const QString kMobilePrefix = QStringLiteral("/mobile/");

// The service lists it next to the key as free text.
QString deviceInfo() {
    return QStringLiteral("Velarin Linux ") + QSysInfo::prettyProductName();
}

bool isDotSegment(QStringView segment) {
    return segment == u"." || segment.compare(u"%2e", Qt::CaseInsensitive) == 0;
}

bool isDoubleDotSegment(QStringView segment) {
    // Each dot may be plain or written as %2e, which gives four spellings. The comparison ignores
    // case, so %2E counts too.
    static const QString forms[] = {QStringLiteral(".."), QStringLiteral(".%2e"), QStringLiteral("%2e."),
                                    QStringLiteral("%2e%2e")};
    for (const QString& form : forms) {
        if (segment.compare(form, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// The path a browser requests for `encodedPath`: "." and ".." segments (also percent-encoded ones)
// removed, so that "/mobile/../x" is seen as the "/x" it leads to.
QString withoutDotSegments(const QString& encodedPath) {
    // "/mobile/a" splits into "", "mobile" and "a". The loop starts at 1 to skip the empty piece
    // before the leading slash, which the return puts back.
    const QStringList segments = encodedPath.split(QLatin1Char('/'));
    QStringList kept;
    for (qsizetype i = 1; i < segments.size(); ++i) {
        const QString& segment = segments[i];
        const bool last = i == segments.size() - 1;
        if (isDoubleDotSegment(segment)) {
            // At the root there is nothing to remove, so "/../x" gives "/x".
            if (!kept.isEmpty()) {
                kept.removeLast();
            }
            // A final dot segment keeps its trailing slash: "/mobile/a/.." becomes "/mobile/",
            // which still matches a prefix that ends in a slash.
            if (last) {
                kept.append(QString());
            }
        } else if (isDotSegment(segment)) {
            if (last) {
                kept.append(QString());
            }
        } else {
            kept.append(segment);
        }
    }
    return QLatin1Char('/') + kept.join(QLatin1Char('/'));
}

bool isAuthorizationURL(const QUrl& url) {
    const QUrl origin = LiveSession::origin();
    // port() is -1 when the address names no port, so even an explicit ":443" is refused.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host() != origin.host() ||
        url.port() != -1 || !url.userName().isEmpty() || !url.password().isEmpty()) {
        return false;
    }
    // An empty user ("https://@host") leaves the names empty but not the authority.
    if (url.authority(QUrl::FullyEncoded) != url.host(QUrl::FullyEncoded)) {
        return false;
    }
    // Both forms must pass. "/mobile/../x" starts with the prefix as written but resolves to "/x",
    // so the second test refuses it.
    return url.path().startsWith(kMobilePrefix) &&
           withoutDotSegments(url.path(QUrl::FullyEncoded)).startsWith(kMobilePrefix);
}
} // namespace

QCoro::Task<void> LiveSession::authenticate(bool registering, QString label, std::stop_token stop) {
    // The lambda is not a coroutine itself: it copies label and stop into the parameters of the
    // one it starts, so that task does not depend on the lambda's captures.
    auto signingIn = runSignIn([this, registering, label = std::move(label), stop] {
        return performWebAuthentication(registering, label, stop);
    });
    co_await std::move(signingIn);
}

QCoro::Task<void> LiveSession::deviceAuthenticate(std::stop_token stop) {
    auto signingIn = runSignIn([this, stop] { return performDeviceAuthentication(stop); });
    co_await std::move(signingIn);
}

// A call while the session is busy or closed returns quietly, where LiveSignedActions::run throws.
// Both use the same busy flag, so a sign-in and a signed action exclude each other.
QCoro::Task<void> LiveSession::runSignIn(std::function<QCoro::Task<void>()> path) {
    if (m_isBusy || m_isClosed) {
        co_return;
    }
    // The sign-in's own new token moves the generation; only a local end takes the flags from it.
    const std::uint64_t localEnds = m_localEnds.value();
    const async::Staleness alive(this, {});
    {
        // The block ends the batch before the path starts, so it is not held across the await.
        const async::ChangeBatch batch(m_changes);
        setBusy(true);
        setError(std::nullopt);
    }
    std::exception_ptr failure;
    try {
        alive.check();
        auto running = path();
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested before any member is used after the await; when it fails, the session's flags are
    // left alone.
    if (!alive.isCurrent()) {
        co_return;
    }
    // A session ended meanwhile has cleared its flags already; its late failure is not shown.
    const async::ChangeBatch batch(m_changes);
    const bool sameSession = m_localEnds.value() == localEnds;
    // The failure is not rethrown: the caller's await ends normally, and the session's error is
    // where it shows. Cancellations are not recorded even there.
    if (failure && sameSession && !m_isClosed && !isAuthorizationCancellation(failure)) {
        setError(describeError(failure));
    }
    // After a local end the busy flag may already belong to a newer sign-in, so it is not cleared
    // here.
    if (sameSession) {
        setBusy(false);
    }
}

// The PKCE values are made anew for each call. The start request carries the challenge and the
// state; the verifier is sent only in the exchange, once the browser has returned. The last answer
// is returned without a check, which the callers make themselves.
QCoro::Task<QByteArray> LiveSession::browserSequence(QString startPath, QString exchangePath,
                                                     QJsonObject start, bool authenticated,
                                                     std::stop_token stop) {
    const async::Staleness current = staleness(stop);
    const PKCEChallenge pkce = PKCEChallenge::make();
    start.insert(QStringLiteral("code_challenge"), pkce.challenge());
    start.insert(QStringLiteral("state"), pkce.state());
    auto starting = call(std::move(startPath), "POST", start, authenticated, stop);
    const QByteArray startAnswer = co_await std::move(starting);
    current.check();

    auto authorizing = authorize(startAnswer, pkce.state(), stop);
    const QUrl callback = co_await std::move(authorizing);
    current.check();

    const QJsonObject exchange{{QStringLiteral("code"), pkce.code(callback)},
                               {QStringLiteral("code_verifier"), pkce.verifier()}};
    auto exchanging = call(std::move(exchangePath), "POST", exchange, authenticated, stop);
    co_return co_await std::move(exchanging);
}

// Signed actions call this directly, outside runSignIn, so it throws its failures and leaves the
// busy flag and the error to the caller.
QCoro::Task<void> LiveSession::performWebAuthentication(bool registering, QString label,
                                                        std::stop_token stop) {
    const async::Staleness current = staleness(stop);
    current.check();
    const async::Staleness alive(this, {});

    // Without the owner check no key is made; a key file made earlier is still offered below.
    bool madeKey = false;
    if (m_deviceKey->biometryAvailable()) {
        madeKey = m_deviceKey->createIfNeeded();
    }

    bool bound = false;
    std::exception_ptr failure;
    try {
        QJsonObject start{
            {QStringLiteral("mode"), registering ? QStringLiteral("register") : QStringLiteral("login")},
        };
        // The key is offered for login as well as for registration, so a plain login can bind this
        // machine too. Without a key the three device fields are left out.
        if (m_deviceKey->exists()) {
            start.insert(QStringLiteral("device_public_key"), m_deviceKey->publicKeyBase64URL());
            start.insert(QStringLiteral("device_label"), normalizedLabel(label));
            start.insert(QStringLiteral("device_info"), deviceInfo());
        }
        auto signingIn = browserSequence(QStringLiteral("/mobile/auth/start"),
                                         QStringLiteral("/mobile/auth/exchange"), start, false, stop);
        const QByteArray exchangeAnswer = co_await std::move(signingIn);
        current.check();

        // Read before the session is accepted: if accepting then fails, a key that the service has
        // already bound is still kept.
        bound = responseIncludesDeviceBinding(exchangeAnswer);
        auto accepting = acceptSession(exchangeAnswer, current);
        co_await std::move(accepting);
    } catch (...) {
        failure = std::current_exception();
    }
    // A key this attempt made stays only when the service bound it, or when a sign-in did happen
    // (the session moved on) and the next browser sign-in can offer it again.
    if (madeKey && !bound && alive.isCurrent() && m_generation.value() == current.generation()) {
        // Reached, for example, when the start request fails and the generation has not moved. The
        // failure is rethrown only after this cleanup.
        m_deviceKey->discard();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Runs without a signed-in session, so the public key is what the options request identifies the
// device by. The request value from that answer goes back unchanged with the signature of the
// challenge.
QCoro::Task<void> LiveSession::performDeviceAuthentication(std::stop_token stop) {
    const async::Staleness current = staleness(stop);
    const QJsonObject options{{QStringLiteral("public_key"), m_deviceKey->publicKeyBase64URL()}};
    auto asking = deviceChallenge(QStringLiteral("/mobile/device/auth/options"), options, false, stop);
    const DeviceChallenge challenge = co_await std::move(asking);
    // Checked before signing, so a session that changed during the request does not raise the
    // owner check.
    current.check();

    auto signing = m_deviceKey->sign(challenge.challenge, text("Войти в Velarin"));
    const QString signature = co_await std::move(signing);
    current.check();

    const QJsonObject finish{{QStringLiteral("request"), challenge.request},
                             {QStringLiteral("signature"), signature}};
    auto finishing = call(QStringLiteral("/mobile/device/auth/finish"), "POST", finish, false, stop);
    const QByteArray answer = co_await std::move(finishing);
    current.check();

    auto accepting = acceptSession(answer, current);
    co_await std::move(accepting);
}

// Sign-in passes false for authenticated, signed actions pass true. Staleness is not checked here;
// both callers do so right after the await.
QCoro::Task<LiveSession::DeviceChallenge>
LiveSession::deviceChallenge(QString path, QJsonObject body, bool authenticated, std::stop_token stop) {
    auto asking = call(std::move(path), "POST", std::move(body), authenticated, std::move(stop));
    const QByteArray answer = co_await std::move(asking);
    const wire::ObjectReader reader = wire::rootObject(answer);
    co_return DeviceChallenge{reader.string(QLatin1StringView("request")),
                              reader.string(QLatin1StringView("challenge"))};
}

// A label of nothing but spaces counts as empty and falls back to a name made from the host name.
// The length limit applies only to a label the user typed.
QString LiveSession::normalizedLabel(const QString& label) {
    const QString trimmed = label.trimmed();
    if (!trimmed.isEmpty()) {
        return graphemes::prefix(trimmed, kMaxLabelLength);
    }
    return PlatformWording::deviceName(QSysInfo::machineHostName());
}

// A missing or empty id, or a body that does not decode, counts as not bound instead of failing
// the sign-in at this point.
bool LiveSession::responseIncludesDeviceBinding(const QByteArray& body) {
    try {
        const std::optional<QString> id =
            wire::rootObject(body).optionalString(QLatin1StringView("device_key_id"));
        return id && !id->isEmpty();
    } catch (const DecodingError&) {
        return false;
    }
}

QCoro::Task<QUrl> LiveSession::authorize(QByteArray response, QString expectedState, std::stop_token stop) {
    const async::Staleness current = staleness(stop);
    current.check();

    const wire::ObjectReader reader = wire::rootObject(response);
    const QUrl url(reader.string(QLatin1StringView("authorization_url")), QUrl::StrictMode);
    // Text that is no valid address is reported as a corrupted field of the answer; a valid
    // address that leads elsewhere gets the readable error below.
    if (url.isEmpty() || !url.isValid()) {
        reader.fail(DecodingError::Kind::Corrupted, QLatin1StringView("authorization_url"));
    }
    if (!isAuthorizationURL(url)) {
        throw LiveError(text("Сервер вернул некорректный адрес passkey."));
    }

    // Only the tab on the earlier version's storage shares the browser's cookies.
    const bool ephemeral = m_storageIdentity.profileID().has_value();
    // The expected state is the value browserSequence put into the start request.
    auto opening = m_enrollment->authorize(url, ephemeral, std::move(expectedState), stop);
    QUrl callback = co_await std::move(opening);
    current.check();
    co_return callback;
}
