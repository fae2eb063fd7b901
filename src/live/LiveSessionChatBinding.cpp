#include "live/LiveSession.h"

#include "core/Base64Url.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "core/Staleness.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/rand.h>

using namespace std::chrono_literals;

// Sequence of one unlock:
//   action "unlock_chats" → new binding set → POST /mobile/chat/bind (already carrying it)
//     → 2xx: refresh loop, POST /mobile/chat/refresh every 600 s until a refresh fails
//     → 404/405: the service has no bindings; unlocked without one
//     → anything else: binding dropped, failure thrown
// Only a result of the unchanged session (same generation, token and binding) may drop the binding.

namespace {

constexpr auto kRefreshInterval = 600s;
constexpr int kBindingBytes = 32;
const QString kBindPath = QStringLiteral("/mobile/chat/bind");
const QString kRefreshPath = QStringLiteral("/mobile/chat/refresh");
const QString kLockPath = QStringLiteral("/mobile/chat/lock");
const QString kUnlockAction = QStringLiteral("unlock_chats");
const QString kSetLockAction = QStringLiteral("set_chat_lock");

std::optional<QString> accountID(const std::optional<LiveSnapshot>& snapshot) {
    return snapshot ? std::optional(snapshot->account.id) : std::nullopt;
}

bool isUnsupportedBind(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const LiveHTTPError& e) {
        return e.status() == 404 || e.status() == 405;
    } catch (...) {
        return false;
    }
}

} // namespace

bool LiveSession::secureRandomFill(unsigned char* out, int size) {
    return RAND_bytes(out, size) == 1;
}

QCoro::Task<void> LiveSession::unlockChats(std::stop_token stop) {
    // Another account, or none, means the unlock was for data no longer shown. The action may have
    // signed in first, so only a local end counts here, not the new token.
    const async::Staleness sameAccount(
        this, {}, [this, localEnds = m_localEnds.value(), account = accountID(m_snapshot)] {
            return m_localEnds.value() == localEnds && accountID(m_snapshot) == account;
        });

    auto unlocking = action(kUnlockAction, QJsonObject(), stop);
    co_await std::move(unlocking);
    sameAccount.check();
    const async::Staleness current = staleness(stop);
    current.check();
    // A failed bind of this session, stopped or not, leaves it without a binding.
    const async::Staleness bound(this, m_generation, {});

    QByteArray bytes(kBindingBytes, Qt::Uninitialized);
    if (!m_chatBindingRandom(reinterpret_cast<unsigned char*>(bytes.data()), kBindingBytes)) {
        throw LiveError(QStringLiteral("Не удалось защитить процесс чатов."));
    }
    const QString binding = base64UrlEncode(bytes);
    m_chatBinding = binding;

    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("binding"), binding}}).toJson(QJsonDocument::Compact);
    std::exception_ptr failure;
    try {
        auto bindRequest = pathRequest(LiveRequestPipeline::Family::Chat, kBindPath, QByteArray("POST"), body,
                                       QByteArray("application/json"), {}, stop);
        co_await std::move(bindRequest);
        current.check();
        startChatBindingRefresh();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (isUnsupportedBind(failure)) {
        current.check();
        m_chatBinding.reset();
        co_return;
    }
    if (bound.isCurrent()) {
        m_chatBinding.reset();
    }
    std::rethrow_exception(failure);
}

void LiveSession::startChatBindingRefresh() {
    m_chatRefreshTask.cancel();
    Clock& clock = m_clock;
    m_chatRefreshTask =
        async::TaskHandle::start([this, &clock, generation = m_generation.value(),
                                  binding = m_chatBinding](std::stop_token stop) -> QCoro::Task<void> {
            // Only the session this loop was started for may lose its binding through it. Judged without
            // the token: a refresh that failed, stopped or not, gives that binding up.
            const async::Staleness unchanged(this, {}, [this, generation, binding] {
                return m_generation.value() == generation && m_chatBinding == binding;
            });
            while (true) {
                auto slept = clock.sleep(kRefreshInterval, stop);
                co_await std::move(slept);
                if (!unchanged.isCurrent() || !binding) {
                    co_return;
                }
                bool refreshed = false;
                std::exception_ptr unexpected;
                try {
                    auto refreshing =
                        pathRequest(LiveRequestPipeline::Family::Chat, kRefreshPath, QByteArray("POST"),
                                    QByteArray("{}"), QByteArray("application/json"), {}, stop);
                    co_await std::move(refreshing);
                    refreshed = true;
                } catch (const VelarinError&) {
                    // Refused, failed or stopped: an ordinary end that gives the binding up.
                } catch (...) {
                    unexpected = std::current_exception();
                }
                if (!refreshed) {
                    if (unchanged.isCurrent()) {
                        m_chatBinding.reset();
                    }
                    if (unexpected) {
                        std::rethrow_exception(unexpected); // to the unhandled-error report
                    }
                    co_return;
                }
            }
        });
}

QCoro::Task<void> LiveSession::setChatLock(bool enabled, std::stop_token stop) {
    const QJsonObject data{{QStringLiteral("enabled"), enabled}};
    auto changing = action(kSetLockAction, data, stop);
    co_await std::move(changing);
}

QCoro::Task<bool> LiveSession::chatLockEnabled(std::stop_token stop) {
    const async::Staleness current = staleness(stop);
    auto reading = call(kLockPath, QByteArray("GET"), std::nullopt, true, stop);
    const QByteArray body = co_await std::move(reading);
    current.check();
    co_return wire::rootObject(body).boolean(QLatin1StringView("lock_enabled"));
}

QCoro::Task<void> LiveSession::lockChats(std::stop_token stop) {
    // Judged without the token: a stopped lock still ends the binding locally.
    const async::Staleness sameSession(this, m_generation, {});
    try {
        auto locking = call(kLockPath, QByteArray("POST"), QJsonObject(), true, stop);
        co_await std::move(locking);
    } catch (...) {
        // Locally the chats lock whatever the service answered.
    }
    if (sameSession.isCurrent()) {
        endChatBinding();
    }
}
