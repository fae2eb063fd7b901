/*
 * Loads and changes the account data that sits beside the main snapshot: the security lists, the
 * graph, credential names and contact aliases, and one-time browser links. The loaders take a
 * staleness mark, wait for call(), decode the answer and store it through a setter only once the
 * mark still holds, so a failed load leaves the previous data in place. Changes go through
 * action() instead, which refuses to start while the session is busy or closed. Those that alter
 * credentials or device keys then run loadSecurity() to fetch the lists again.
 */
#include "live/LiveSession.h"

#include "core/Errors.h"
#include "core/Json.h"
#include "core/TaskGroup.h"
#include "core/Utf8Text.h"

namespace {

// The snapshot without its device keys, which come from a request of their own.
LiveSecuritySnapshot decodeCredentials(const QByteArray& body) {
    const wire::ObjectReader reader = wire::rootObject(body);
    return LiveSecuritySnapshot{reader.objects(QLatin1StringView("credentials"), LiveCredential::fromJson),
                                reader.boolean(QLatin1StringView("can_revoke")),
                                {}};
}

std::vector<LiveDeviceKey> decodeDeviceKeys(const QByteArray& body) {
    return wire::rootObject(body).objects(QLatin1StringView("device_keys"), LiveDeviceKey::fromJson);
}

// Exact, case-sensitive match: "keys" passes, while "Keys" or an empty target is refused before a
// request is made.
bool isHandoffTarget(const QString& target) {
    return target == QLatin1String("keys") || target == QLatin1String("device-enrollment") ||
           target == QLatin1String("graph");
}
} // namespace

// Both lists are requested at once and stored together, so security() never pairs new credentials
// with old device keys.
QCoro::Task<void> LiveSession::loadSecurity(std::stop_token stop) {
    const async::Staleness current = staleness(stop);
    async::TaskGroup group(stop);
    const auto credentialsChild = group.spawn<QByteArray>([this](std::stop_token token) {
        return call(QStringLiteral("/mobile/credentials"), "GET", std::nullopt, true, std::move(token));
    });
    const auto keysChild = group.spawn<QByteArray>([this](std::stop_token token) {
        return call(QStringLiteral("/mobile/device/keys"), "GET", std::nullopt, true, std::move(token));
    });

    std::optional<LiveSecuritySnapshot> security;
    // Kept for after the handler, because C++ does not allow co_await inside a catch block and the
    // other request still has to be waited for.
    std::exception_ptr failure;
    try {
        auto credentialsAnswer = credentialsChild.result();
        // Decoding stays inside the try, so a malformed credentials answer also stops the device
        // key request.
        security = decodeCredentials(co_await std::move(credentialsAnswer));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The device keys are of no use alone: stop that request and let it end before failing.
        group.cancelAll();
        auto ending = group.wait();
        try {
            co_await std::move(ending);
        } catch (...) {
            // The failure to report is the one already in hand.
        }
        std::rethrow_exception(failure);
    }
    auto keysAnswer = keysChild.result();
    security->deviceKeys = decodeDeviceKeys(co_await std::move(keysAnswer));
    // The mark dates from before both requests: if the session ended or changed its token
    // meanwhile, this throws and the lists are dropped.
    current.check();
    setSecurity(std::move(*security));
}

QCoro::Task<void> LiveSession::loadGraph(std::stop_token stop) {
    const async::Staleness current = staleness(stop);
    auto loading = call(QStringLiteral("/mobile/admin/lineage"), "GET", std::nullopt, true, stop);
    const QByteArray body = co_await std::move(loading);
    LiveGraph graph = LiveGraph::fromJson(wire::rootObject(body));
    current.check();
    setGraph(std::move(graph));
}

// A failed loadSecurity() is thrown from here too, so an error does not prove that the rename was
// not done.
QCoro::Task<void> LiveSession::renameCredential(QString id, QString label, std::stop_token stop) {
    // Takes an empty stop token, not the caller's; that one goes to action() and loadSecurity().
    const async::Staleness alive(this, {});
    auto renaming =
        action(QStringLiteral("rename_credential"),
               QJsonObject{{QStringLiteral("credential_id"), id}, {QStringLiteral("label"), label}}, stop);
    co_await std::move(renaming);
    alive.check();
    auto reloading = loadSecurity(stop);
    co_await std::move(reloading);
}

QCoro::Task<void> LiveSession::revokeCredential(QString id, std::stop_token stop) {
    const async::Staleness alive(this, {});
    auto revoking =
        action(QStringLiteral("revoke_credential"), QJsonObject{{QStringLiteral("credential_id"), id}}, stop);
    co_await std::move(revoking);
    // Must come before m_token is read, since the session may have gone during the wait.
    alive.check();
    // Revoking the credential this session signed in with may have ended it.
    if (!m_token) {
        // Without a token the lists cannot be requested, so the revoke counts as finished.
        co_return;
    }
    auto reloading = loadSecurity(stop);
    co_await std::move(reloading);
}

QCoro::Task<void> LiveSession::revokeDeviceKey(QString id, std::stop_token stop) {
    const async::Staleness alive(this, {});
    auto revoking =
        action(QStringLiteral("revoke_device_key"), QJsonObject{{QStringLiteral("device_key_id"), id}}, stop);
    co_await std::move(revoking);
    alive.check();
    auto reloading = loadSecurity(stop);
    co_await std::move(reloading);
}

QCoro::Task<void> LiveSession::setContactAlias(QString id, QString alias, std::stop_token stop) {
    auto setting =
        action(QStringLiteral("set_contact_alias"),
               QJsonObject{{QStringLiteral("contact_id"), id}, {QStringLiteral("alias"), alias}}, stop);
    // No load follows, because action() itself runs reload() once the service has answered.
    co_await std::move(setting);
}

QCoro::Task<QUrl> LiveSession::browserHandoff(QString target, std::stop_token stop) {
    if (!isHandoffTarget(target)) {
        throw LiveError(text("Неизвестный раздел сайта."));
    }
    auto asking = call(QStringLiteral("/mobile/credentials/browser-handoff"), "POST",
                       QJsonObject{{QStringLiteral("target"), target}}, true, stop);
    const QByteArray body = co_await std::move(asking);
    const wire::ObjectReader reader = wire::rootObject(body);
    const QUrl url(reader.string(QLatin1StringView("url")), QUrl::StrictMode);
    if (url.isEmpty() || !url.isValid()) {
        reader.fail(DecodingError::Kind::Corrupted, QLatin1StringView("url"));
    }
    // The caller opens it in the user's browser: only the service's own pages.
    if (url.scheme() != QLatin1String("https") || url.host() != origin().host()) {
        // The whole host must match, so a subdomain of the service's host is refused, as is an
        // http link to the right host.
        throw LiveError(text("Сервер вернул некорректную ссылку."));
    }
    co_return url;
}
