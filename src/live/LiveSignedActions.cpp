#include "live/LiveSignedActions.h"

#include "core/Errors.h"
#include "core/Json.h"
#include "core/PlatformWording.h"
#include "core/Utf8Text.h"
#include "live/LiveSession.h"
#include "live/SessionDeviceKey.h"

#include <QSysInfo>

#include <functional>

namespace {
const QString kDefaultReason = QStringLiteral("Подтвердить действие в Velarin");

const QString kDeviceFinishPath = QStringLiteral("/mobile/device/actions/finish");

} // namespace

// What the owner check asks, by exact kind.
QString LiveSignedActions::reasonFor(const QString& kind) {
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

namespace {

// The name this machine is bound under when an action signs in first.
QString hostLabel() {
    return PlatformWording::deviceName(QSysInfo::machineHostName());
}

// An answer of another shape is still a done action, with nothing to show.
LiveActionResult decodeResult(const QByteArray& body) {
    try {
        return LiveActionResult::fromJson(wire::rootObject(body));
    } catch (const DecodingError&) {
        return LiveActionResult{};
    }
}
} // namespace

LiveSignedActions::LiveSignedActions(LiveSession& session)
    : m_session(session) {}

QCoro::Task<LiveActionResult> LiveSignedActions::run(QString kind, QJsonObject data, std::stop_token stop) {
    LiveSession& s = m_session;
    if (s.m_isBusy || s.m_isClosed) {
        throw LiveError(text("Дождитесь завершения предыдущего действия."));
    }
    const std::uint64_t localEnds = s.m_localEnds.value();
    const async::Staleness alive(&s, {});
    {
        const async::ChangeBatch batch(s.m_changes);
        s.setBusy(true);
        s.setError(std::nullopt);
    }

    std::optional<LiveActionResult> result;
    std::exception_ptr failure;
    std::exception_ptr reloadFailure;
    try {
        alive.check();
        auto performing = perform(std::move(kind), std::move(data), stop);
        const QByteArray answer = co_await std::move(performing);
        alive.check();
        const async::Staleness current = s.staleness(stop);
        result = decodeResult(answer);

        // The action is done on the service from here on. A failed reload must not hide its result
        // (an invitation link) or invite a retry that would do it twice: the failure is shown as the
        // session's error instead.
        try {
            auto reloading = s.reload(stop);
            co_await std::move(reloading);
        } catch (...) {
            reloadFailure = std::current_exception();
        }
        alive.check();
        if (!reloadFailure) {
            current.check();
        } else if (LiveSession::isAuthorizationCancellation(reloadFailure)) {
            std::rethrow_exception(reloadFailure);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    alive.check();
    {
        const async::ChangeBatch batch(s.m_changes);
        if (!failure && reloadFailure && !s.m_isClosed) {
            s.setError(describeError(reloadFailure));
        }
        if (s.m_localEnds.value() == localEnds) {
            s.setBusy(false);
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return std::move(*result);
}

// The answer of the action itself, checked as current; the caller reloads.
QCoro::Task<QByteArray> LiveSignedActions::perform(QString kind, QJsonObject data, std::stop_token stop) {
    LiveSession& s = m_session;
    const std::function<std::optional<QString>()> accountID = [&s]() -> std::optional<QString> {
        return s.m_snapshot ? std::optional(s.m_snapshot->account.id) : std::nullopt;
    };
    // The sign-in below may lead to another account than the one the user acted on.
    const async::Staleness sameAccount(
        &s, {}, [&s, accountID, localEnds = s.m_localEnds.value(), startAccountID = accountID()] {
            return !s.m_isClosed && s.m_localEnds.value() == localEnds && accountID() == startAccountID;
        });
    // A machine that could sign but is not bound binds itself first, so this action and the next
    // ones take the device path.
    if (!s.hasDeviceKey() && s.m_deviceKey->biometryAvailable()) {
        auto signingIn = s.performWebAuthentication(false, hostLabel(), stop);
        co_await std::move(signingIn);
    }
    sameAccount.check();
    const async::Staleness current = s.staleness(stop);
    QByteArray answer;
    if (s.hasDeviceKey()) {
        auto performing = performWithDeviceKey(std::move(kind), std::move(data), stop);
        answer = co_await std::move(performing);
    } else {
        auto performing = performInBrowser(std::move(kind), std::move(data), stop);
        answer = co_await std::move(performing);
    }
    current.check();
    co_return answer;
}

QCoro::Task<QByteArray> LiveSignedActions::performWithDeviceKey(QString kind, QJsonObject data,
                                                                std::stop_token stop) {
    LiveSession& s = m_session;
    const async::Staleness current = s.staleness(stop);
    const QJsonObject options{{QStringLiteral("action"), kind}, {QStringLiteral("data"), data}};
    auto asking = s.deviceChallenge(QStringLiteral("/mobile/device/actions/options"), options, true, stop);
    const LiveSession::DeviceChallenge challenge = co_await std::move(asking);
    current.check();

    auto signing = s.m_deviceKey->sign(challenge.challenge, reasonFor(kind));
    const QString signature = co_await std::move(signing);
    current.check();

    // The service may have done the action and the answer got lost: the same request id and
    // signature let it answer as it did, without a second prompt; hence sent once more when lost.
    const QJsonObject finish{{QStringLiteral("request"), challenge.request},
                             {QStringLiteral("signature"), signature}};
    auto finishing = s.call(kDeviceFinishPath, "POST", finish, true, stop, true);
    co_return co_await std::move(finishing);
}

QCoro::Task<QByteArray> LiveSignedActions::performInBrowser(QString kind, QJsonObject data,
                                                            std::stop_token stop) {
    const QJsonObject start{{QStringLiteral("action"), kind}, {QStringLiteral("data"), data}};
    auto acting = m_session.browserSequence(QStringLiteral("/mobile/actions/start"),
                                            QStringLiteral("/mobile/actions/exchange"), start, true, stop);
    co_return co_await std::move(acting);
}
