#include "live/LiveSession.h"

#include "core/Errors.h"
#include "core/Json.h"
#include "live/PKCEChallenge.h"
#include "live/SessionDeviceKey.h"

#include <QSysInfo>

namespace {
const QString kDefaultReason = QStringLiteral("Подтвердить действие в Velarin");

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// What the owner check asks, by exact kind.
QString reasonFor(const QString& kind) {
    static const std::pair<QLatin1StringView, const char*> reasons[] = {
        {QLatin1StringView("unlock_chats"), "Открыть зашифрованные чаты"},
        {QLatin1StringView("set_chat_lock"), "Изменить блокировку зашифрованных чатов"},
        {QLatin1StringView("decide_request"), "Ответить на заявку в Velarin"},
        {QLatin1StringView("cancel_request"), "Отменить заявку в Velarin"},
        {QLatin1StringView("create_request"), "Создать заявку в Velarin"},
        {QLatin1StringView("send_contact"), "Отправить запрос в друзья в Velarin"},
        {QLatin1StringView("decide_contact"), "Ответить на запрос дружбы в Velarin"},
        {QLatin1StringView("set_contact_alias"), "Изменить личный псевдоним в Velarin"},
        {QLatin1StringView("create_invite"), "Создать приглашение в Velarin"},
    };
    for (const auto& [known, reason] : reasons) {
        if (kind == known) {
            return text(reason);
        }
    }
    return kDefaultReason;
}

// The name this machine is bound under when an action signs in first.
QString hostLabel() {
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QStringLiteral("Mac") : host;
}

// An answer of another shape is still a done action, with nothing to show.
LiveActionResult decodeResult(const QByteArray& body) {
    try {
        return LiveActionResult::fromJson(wire::rootObject(body));
    } catch (const DecodingError&) {
        return LiveActionResult{};
    }
}

bool isLostOrTimedOut(const UrlError& error) {
    return error.isTimeout() || error.isConnectionLost();
}
} // namespace

QCoro::Task<LiveActionResult> LiveSession::action(QString kind, QJsonObject data, std::stop_token stop) {
    if (m_isBusy || m_isClosed) {
        throw LiveError(text("Дождитесь завершения предыдущего действия."));
    }
    const quint64 generation = m_generation;
    const auto accountID = [this]() -> std::optional<QString> {
        return m_snapshot ? std::optional(m_snapshot->account.id) : std::nullopt;
    };
    const std::optional<QString> startAccountID = accountID();
    QPointer<LiveSession> self(this);
    {
        const ChangeBatch batch(*this);
        setBusy(true);
        setError(std::nullopt);
    }

    std::optional<LiveActionResult> result;
    std::exception_ptr failure;
    std::exception_ptr reloadFailure;
    try {
        if (!self) {
            throw CancellationError();
        }
        // A machine that could sign but is not bound binds itself first, so this action and the
        // next ones take the device path.
        if (!hasDeviceKey() && m_deviceKey->biometryAvailable()) {
            auto signingIn = performWebAuthentication(false, hostLabel(), stop);
            co_await std::move(signingIn);
        }
        // The sign-in may have led to another account than the one the user acted on.
        if (!self || m_isClosed || m_generation != generation || accountID() != startAccountID) {
            throw CancellationError();
        }
        const Context ctx = context(stop);
        QByteArray answer;
        if (hasDeviceKey()) {
            auto performing = performDeviceAction(kind, data, stop);
            answer = co_await std::move(performing);
        } else {
            auto performing = performWebAction(kind, data, stop);
            answer = co_await std::move(performing);
        }
        check(self, ctx);
        result = decodeResult(answer);

        // The action is done on the service from here on. A failed reload must not hide its result
        // (an invitation link) or invite a retry that would do it twice: the failure is shown as the
        // session's error instead.
        try {
            auto reloading = reload(stop);
            co_await std::move(reloading);
        } catch (...) {
            reloadFailure = std::current_exception();
        }
        if (!self) {
            throw CancellationError();
        }
        if (!reloadFailure) {
            check(ctx);
        } else if (isAuthorizationCancellation(reloadFailure)) {
            std::rethrow_exception(reloadFailure);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        throw CancellationError();
    }
    {
        const ChangeBatch batch(*this);
        if (!failure && reloadFailure && !m_isClosed) {
            setError(describeError(reloadFailure));
        }
        if (m_generation == generation) {
            setBusy(false);
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return std::move(*result);
}

QCoro::Task<QByteArray> LiveSession::performDeviceAction(QString kind, QJsonObject data,
                                                         std::stop_token stop) {
    const Context ctx = context(stop);
    QPointer<LiveSession> self(this);
    const QJsonObject options{{QStringLiteral("action"), kind}, {QStringLiteral("data"), data}};
    auto asking = deviceChallenge(QStringLiteral("/mobile/device/actions/options"), options, true, stop);
    const DeviceChallenge challenge = co_await std::move(asking);
    check(self, ctx);

    const QString signature = m_deviceKey->sign(challenge.challenge, reasonFor(kind));
    // The prompt may have run a nested event loop.
    check(self, ctx);

    const QJsonObject finish{{QStringLiteral("request"), challenge.request},
                             {QStringLiteral("signature"), signature}};
    bool sendAgain = false;
    try {
        auto finishing = call(QStringLiteral("/mobile/device/actions/finish"), "POST", finish, true, stop);
        co_return co_await std::move(finishing);
    } catch (const UrlError& e) {
        if (!isLostOrTimedOut(e)) {
            throw;
        }
        sendAgain = true;
    }
    Q_ASSERT(sendAgain);
    // The service may have done the action and the answer got lost: the same request id and
    // signature let it answer as it did, without a second prompt. Once only.
    check(self, ctx);
    auto finishingAgain = call(QStringLiteral("/mobile/device/actions/finish"), "POST", finish, true, stop);
    co_return co_await std::move(finishingAgain);
}

QCoro::Task<QByteArray> LiveSession::performWebAction(QString kind, QJsonObject data, std::stop_token stop) {
    const Context ctx = context(stop);
    QPointer<LiveSession> self(this);
    const PKCEChallenge pkce = PKCEChallenge::make();
    const QJsonObject start{{QStringLiteral("action"), kind},
                            {QStringLiteral("data"), data},
                            {QStringLiteral("code_challenge"), pkce.challenge()},
                            {QStringLiteral("state"), pkce.state()}};
    auto starting = call(QStringLiteral("/mobile/actions/start"), "POST", start, true, stop);
    const QByteArray startAnswer = co_await std::move(starting);
    check(self, ctx);

    auto authorizing = authorize(startAnswer, pkce.state(), stop);
    const QUrl callback = co_await std::move(authorizing);
    check(self, ctx);

    const QJsonObject exchange{{QStringLiteral("code"), pkce.code(callback)},
                               {QStringLiteral("code_verifier"), pkce.verifier()}};
    auto exchanging = call(QStringLiteral("/mobile/actions/exchange"), "POST", exchange, true, stop);
    co_return co_await std::move(exchanging);
}
