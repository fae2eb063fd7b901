#include "shell/NotificationController.h"

#include "calls/CallNotificationBus.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Staleness.h"
#include "core/Utf8Text.h"
#include "core/Uuid.h"
#include "live/LiveModel.h"
#include "live/LiveSession.h"
#include "platform/UserDefaults.h"
#include "shell/NotificationBaseline.h"
#include "shell/NotificationRoute.h"

#include <functional>

using namespace std::chrono_literals;

namespace {
constexpr auto kSignedInPeriod = 30s;
constexpr auto kSignedOutPeriod = 2s;

const QString kCallNotificationRoute = QStringLiteral("call");

// Resumes on a later turn of the event loop: lets the caller finish its own step first.
QCoro::Task<void> nextTurn() {
    async::WaitAwaitable turn({}, [](const std::shared_ptr<async::Waiter>& waiter) { waiter->complete(); });
    co_await std::move(turn);
}

QCoro::Task<void> readStatusOnce(NotificationController* controller) {
    const async::Staleness alive(controller, {});
    co_await nextTurn();
    if (alive.isCurrent()) {
        auto read = controller->updateAuthorizationStatus();
        co_await std::move(read);
    }
}
} // namespace

NotificationController::NotificationController(std::unique_ptr<LocalNotificationCenter> center, Clock& clock,
                                               UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_center(std::move(center))
    , m_clock(clock)
    , m_defaults(defaults) {
    connect(m_center.get(), &LocalNotificationCenter::activated, this, &NotificationController::activated);
    QPointer<NotificationController> self(this);
    m_statusTask = async::TaskHandle::start([self](std::stop_token) { return readStatusOnce(self); });
}

// Loops still suspended find the controller gone at their next check and end.
NotificationController::~NotificationController() = default;

bool NotificationController::isAuthorized() const {
    return m_authorizationStatus == AuthorizationStatus::Authorized ||
           m_authorizationStatus == AuthorizationStatus::Provisional;
}

void NotificationController::setAuthorizationStatus(AuthorizationStatus status) {
    if (m_authorizationStatus != status) {
        m_authorizationStatus = status;
        Q_EMIT authorizationStatusChanged();
    }
}

void NotificationController::setLastCheckedAt(const QDateTime& at) {
    if (m_lastCheckedAt != at) {
        m_lastCheckedAt = at;
        Q_EMIT lastCheckedAtChanged();
    }
}

// --- Permission ---------------------------------------------------------------------------------

QCoro::Task<void> NotificationController::updateAuthorizationStatus() {
    const async::Staleness alive(this, {});
    try {
        auto read = m_center->authorizationStatus();
        const AuthorizationStatus status = co_await std::move(read);
        if (alive.isCurrent()) {
            setAuthorizationStatus(status);
        }
    } catch (...) {
        // A status the desktop cannot tell leaves the last one known.
    }
}

QCoro::Task<void> NotificationController::requestAuthorization() {
    const async::Staleness alive(this, {});
    try {
        auto asked = m_center->requestAuthorization();
        co_await std::move(asked);
    } catch (...) {
        // A refused or failed request shows in the status read next.
    }
    if (!alive.isCurrent()) {
        co_return;
    }
    auto updated = updateAuthorizationStatus();
    co_await std::move(updated);
}

// --- Polling ------------------------------------------------------------------------------------

void NotificationController::start(const QUuid& profileID, LiveSession& session) {
    if (m_pollingTasks.contains(profileID)) {
        return;
    }
    const QUuid generation = QUuid::createUuid();
    m_pollingGenerations.insert_or_assign(profileID, generation);
    QPointer<NotificationController> self(this);
    QPointer<LiveSession> weakSession(&session);
    m_pollingTasks.emplace(
        profileID, async::TaskHandle::start([self, weakSession, profileID, generation](std::stop_token stop) {
            return pollingTask(self, weakSession, profileID, generation, std::move(stop));
        }));
}

void NotificationController::stop(const QUuid& profileID) {
    m_pollingGenerations.erase(profileID);
    if (const auto found = m_pollingTasks.find(profileID); found != m_pollingTasks.end()) {
        async::TaskHandle task = std::move(found->second);
        m_pollingTasks.erase(found);
        task.cancel();
    }
}

bool NotificationController::isPolling(const QUuid& profileID, const QUuid& generation) const {
    const auto found = m_pollingGenerations.find(profileID);
    return found != m_pollingGenerations.end() && found->second == generation;
}

async::Staleness NotificationController::pollStaleness(const QUuid& profileID, const QUuid& generation,
                                                       std::stop_token stop) const {
    return async::Staleness(this, std::move(stop),
                            [this, profileID, generation] { return isPolling(profileID, generation); });
}

void NotificationController::loopEnded(const QUuid& profileID, const QUuid& generation) {
    const auto found = m_pollingGenerations.find(profileID);
    if (found == m_pollingGenerations.end() || found->second != generation) {
        return;
    }
    m_pollingGenerations.erase(found);
    // The handle is this very task, which is ending: dropping it cancels nothing that still runs.
    m_pollingTasks.erase(profileID);
}

QCoro::Task<void> NotificationController::pollingTask(QPointer<NotificationController> self,
                                                      QPointer<LiveSession> session, QUuid profileID,
                                                      QUuid generation, std::stop_token stop) {
    const async::Staleness alive(self, {});
    // start() records the task before the loop looks at anything.
    co_await nextTurn();
    if (!alive.isCurrent()) {
        co_return;
    }
    std::exception_ptr failure;
    if (session) {
        try {
            auto loop = self->run(profileID, generation, session, stop);
            co_await std::move(loop);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (alive.isCurrent()) {
        self->loopEnded(profileID, generation);
    }
    // What the loop did not handle goes to the unhandled-error report once the loop is off the books;
    // a stop is dropped there as an ordinary end.
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> NotificationController::run(QUuid profileID, QUuid generation,
                                              QPointer<LiveSession> session, std::stop_token stop) {
    // The session is held weakly too: a tab closed meanwhile ends the loop.
    const async::Staleness current(this, stop, [this, session, profileID, generation] {
        return session && isPolling(profileID, generation);
    });
    if (!current.isCurrent()) {
        co_return;
    }
    for (;;) {
        // No token, or a token whose account data have not loaded yet: look again later, no reload.
        if (session->hasSession() && session->snapshot()) {
            // Compared as other parts of the program left it, even if the session reloads meanwhile.
            const LiveSnapshot seen = *session->snapshot();
            if (!m_didRequestAuthorization) {
                m_didRequestAuthorization = true;
                auto asked = requestAuthorization();
                co_await std::move(asked);
                if (!current.isCurrent()) {
                    co_return;
                }
            }
            auto first = process(seen, profileID, generation, stop);
            co_await std::move(first);
            if (!current.isCurrent()) {
                co_return;
            }
            if (session->isBusy()) {
                // A sign-in or a signed action reloads by itself; the next pass sees its result.
                setLastCheckedAt(m_clock.wallNow());
            } else {
                try {
                    auto reloaded = session->reload();
                    co_await std::move(reloaded);
                } catch (...) {
                    // The session records its own errors; the pass compares what it still holds.
                }
                if (!current.isCurrent()) {
                    co_return;
                }
                if (session->snapshot()) {
                    const LiveSnapshot fresh = *session->snapshot();
                    auto second = process(fresh, profileID, generation, stop);
                    co_await std::move(second);
                    if (!current.isCurrent()) {
                        co_return;
                    }
                }
                setLastCheckedAt(m_clock.wallNow());
            }
        }
        const Clock::Duration period =
            session->hasSession() ? Clock::Duration(kSignedInPeriod) : Clock::Duration(kSignedOutPeriod);
        try {
            auto slept = m_clock.sleep(period, stop);
            co_await std::move(slept);
        } catch (const CancellationError&) {
            // The check below ends the loop.
        }
        if (!current.isCurrent()) {
            co_return;
        }
    }
}

QCoro::Task<void> NotificationController::process(LiveSnapshot snapshot, QUuid profileID, QUuid generation,
                                                  std::stop_token stop) {
    const async::Staleness polling = pollStaleness(profileID, generation, stop);
    if (!polling.isCurrent()) {
        co_return;
    }
    const NotificationBaseline seen = NotificationBaseline::fromSnapshot(snapshot);
    const QString key = NotificationBaseline::defaultsKey(snapshot.account.id);
    std::optional<NotificationBaseline> previous;
    if (const auto stored = m_defaults.data(key)) {
        previous = NotificationBaseline::decode(*stored);
    }
    // Without a previous baseline the first look at an account only records what it sees.
    if (previous) {
        for (const NotificationEvent& event : notificationEvents(snapshot, *previous)) {
            auto delivered = deliver(event.title, event.body, event.route, event.identifier, profileID,
                                     snapshot.account.id, {});
            co_await std::move(delivered);
            // A stop mid-pass keeps the old baseline, so the next start announces the rest again.
            if (!polling.isCurrent()) {
                co_return;
            }
        }
    }
    // Stored also while notifications are off: what was seen then is never announced later.
    m_defaults.setData(key, seen.encode());
}

// --- Delivery -----------------------------------------------------------------------------------

QCoro::Task<void> NotificationController::deliver(QString title, QString body, QString route,
                                                  QString identifier, std::optional<QUuid> profileID,
                                                  std::optional<QString> accountID,
                                                  QMap<QString, QString> userInfo) {
    if (!isAuthorized()) {
        co_return;
    }
    QVariantMap info;
    for (auto it = userInfo.constBegin(); it != userInfo.constEnd(); ++it) {
        info.insert(it.key(), it.value());
    }
    info.insert(QStringLiteral("route"), route);
    if (profileID) {
        info.insert(QStringLiteral("profile_id"), canonicalUuid(*profileID));
    }
    if (accountID) {
        info.insert(QStringLiteral("account_id"), *accountID);
    }
    try {
        auto added =
            m_center->add({std::move(identifier), std::move(title), std::move(body), std::move(info)});
        co_await std::move(added);
    } catch (...) {
        // Nothing reaches the user: a notification that cannot be shown is simply not shown.
    }
}

QCoro::Task<void> NotificationController::sendTest() {
    const async::Staleness alive(this, {});
    if (!isAuthorized()) {
        auto asked = requestAuthorization();
        co_await std::move(asked);
        if (!alive.isCurrent()) {
            co_return;
        }
    }
    auto delivered = deliver(text("Velarin на связи"), text("Системные уведомления клиента работают."),
                             QStringLiteral("requests"),
                             QStringLiteral("velarin-notification-test-") + upperUuid(QUuid::createUuid()),
                             std::nullopt, std::nullopt, {});
    co_await std::move(delivered);
}

QCoro::Task<void> NotificationController::notifyIncomingCall(IncomingCallInvite invite, QUuid profileID,
                                                             QString accountID) {
    const auto polled = m_pollingGenerations.find(profileID);
    if (polled == m_pollingGenerations.end()) {
        co_return;
    }
    const QUuid generation = polled->second;
    const async::Staleness alive(this, {});
    if (!isAuthorized()) {
        auto asked = requestAuthorization();
        co_await std::move(asked);
        if (!alive.isCurrent()) {
            co_return;
        }
    }
    // The tab may have been stopped while the permission request was pending.
    if (!isPolling(profileID, generation)) {
        co_return;
    }
    Q_EMIT incomingCallAttentionRequested(profileID, invite.callID);
    if (!alive.isCurrent()) {
        co_return;
    }
    const QString callID = canonicalUuid(invite.callID);
    auto delivered = deliver(
        invite.media == CallState::Media::Video ? text("Входящий видеозвонок") : text("Входящий звонок"),
        invite.peerName + text(" звонит в Velarin."), kCallNotificationRoute,
        QStringLiteral("call-") + callID, profileID, accountID, {{QStringLiteral("call_id"), callID}});
    co_await std::move(delivered);
}

// --- Clicks -------------------------------------------------------------------------------------

void NotificationController::activated(const QVariantMap& userInfo, const QString& activationToken) {
    const NotificationRoute click = NotificationRoute::fromUserInfo(userInfo);
    QPointer<NotificationController> self(this);
    Q_EMIT activationRequested(activationToken);
    if (!self) {
        return;
    }
    if (m_onNavigate) {
        // A copy: the hook may replace itself.
        const NavigateHook hook = m_onNavigate;
        hook(click.profileID, click.accountID, click.route, click.callID);
        return;
    }
    if (click.route == kCallNotificationRoute) {
        if (click.callID) {
            Q_EMIT velarinOpenCall(*click.callID);
            if (self && m_callBus) {
                m_callBus->postOpenCall(*click.callID, std::nullopt);
            }
        }
        return;
    }
    Q_EMIT velarinNavigate(click.route);
}
