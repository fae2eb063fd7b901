#pragma once

#include "calls/core/CallModel.h"
#include "core/Async.h"
#include "core/Staleness.h"
#include "platform/LocalNotificationCenter.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

class CallNotificationBus;
class Clock;
class LiveSession;
class UserDefaults;
struct LiveSnapshot;

// The one owner of the program's local notifications; one per process, passed to whoever needs it.
//
// Polling: every accepted tab has one loop that compares the account data its session holds with
// the baseline stored for the account, reloads them, and compares again. A loop's guard is a fresh
// random token per start: after every wait the loop acts only while its token is still the tab's
// and its task is not cancelled, so a stopped or restarted tab's old loop drops out by itself.
//
// Clicks: they bring the application forward, then go to onNavigate when the tabs controller set
// it, else become velarinOpenCall (a call with its id) or velarinNavigate (any other route).
class NotificationController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(LocalNotificationCenter::AuthorizationStatus authorizationStatus READ authorizationStatus
                   NOTIFY authorizationStatusChanged)
    Q_PROPERTY(bool isAuthorized READ isAuthorized NOTIFY authorizationStatusChanged)
    Q_PROPERTY(std::optional<QDateTime> lastCheckedAt READ lastCheckedAt NOTIFY lastCheckedAtChanged)

public:
    using AuthorizationStatus = LocalNotificationCenter::AuthorizationStatus;
    // (tab id, account id, route, call id) of a clicked notification.
    using NavigateHook = std::function<void(std::optional<QUuid> profileID, std::optional<QString> accountID,
                                            const QString& route, std::optional<QUuid> callID)>;

    // Reads the permission status once, on a later turn; no network, no defaults access here.
    // `clock` and `defaults` (the process-wide ones) must outlive the controller.
    NotificationController(std::unique_ptr<LocalNotificationCenter> center, Clock& clock,
                           UserDefaults& defaults, QObject* parent = nullptr);
    ~NotificationController() override;

    [[nodiscard]] AuthorizationStatus authorizationStatus() const { return m_authorizationStatus; }
    [[nodiscard]] bool isAuthorized() const;
    // When the last polling pass of any tab finished (wall-clock time).
    [[nodiscard]] const std::optional<QDateTime>& lastCheckedAt() const { return m_lastCheckedAt; }

    // Where velarinOpenCall is posted for the whole application as well; none posts nothing more.
    void setCallNotificationBus(CallNotificationBus* bus) { m_callBus = bus; }

    [[nodiscard]] const NavigateHook& onNavigate() const { return m_onNavigate; }
    void setOnNavigate(NavigateHook hook) { m_onNavigate = std::move(hook); }

    // Reads the centre's status into authorizationStatus. Never fails.
    QCoro::Task<void> updateAuthorizationStatus();
    // Asks for permission (failures ignored), then reads the status again. Never fails.
    QCoro::Task<void> requestAuthorization();
    // Posts the test notification, asking for permission first while it is missing. Never fails.
    QCoro::Task<void> sendTest();
    // Posts the notification of a ringing call, only for a tab that is being polled. Never fails.
    QCoro::Task<void> notifyIncomingCall(IncomingCallInvite invite, QUuid profileID, QString accountID);

    // Begins polling the tab unless it is already polled. The loop holds the session weakly.
    void start(const QUuid& profileID, LiveSession& session);
    // Ends polling the tab; nothing for a tab that is not polled.
    void stop(const QUuid& profileID);
    [[nodiscard]] bool isPolling(const QUuid& profileID) const { return m_pollingTasks.contains(profileID); }

Q_SIGNALS:
    void authorizationStatusChanged();
    void lastCheckedAtChanged();
    // A click with no tabs controller attached: the route text ("people" selects the people section).
    void velarinNavigate(const QString& route);
    // A click on a call notification with no tabs controller attached.
    void velarinOpenCall(const QUuid& callID);
    // Every click: bring the application to the front, over other applications too.
    void activationRequested(const QString& activationToken);
    // A ringing call of a polled tab wants the user's attention, whatever the notification permission.
    void incomingCallAttentionRequested(const QUuid& profileID, const QUuid& callID);

private:
    static QCoro::Task<void> pollingTask(QPointer<NotificationController> self, QPointer<LiveSession> session,
                                         QUuid profileID, QUuid generation, std::stop_token stop);
    QCoro::Task<void> run(QUuid profileID, QUuid generation, QPointer<LiveSession> session,
                          std::stop_token stop);
    QCoro::Task<void> process(LiveSnapshot snapshot, QUuid profileID, QUuid generation, std::stop_token stop);
    QCoro::Task<void> deliver(QString title, QString body, QString route, QString identifier,
                              std::optional<QUuid> profileID, std::optional<QString> accountID,
                              QMap<QString, QString> userInfo);
    // Whether `generation` is still the tab's polling loop.
    [[nodiscard]] bool isPolling(const QUuid& profileID, const QUuid& generation) const;
    // Stale once the controller is gone, `stop` was stopped or the tab's loop is another generation.
    [[nodiscard]] async::Staleness pollStaleness(const QUuid& profileID, const QUuid& generation,
                                                 std::stop_token stop) const;
    // A loop's last step: its entries go only while its token is still the tab's.
    void loopEnded(const QUuid& profileID, const QUuid& generation);
    void activated(const QVariantMap& userInfo, const QString& activationToken);

    void setAuthorizationStatus(AuthorizationStatus status);
    void setLastCheckedAt(const QDateTime& at);

    const std::unique_ptr<LocalNotificationCenter> m_center;
    Clock& m_clock;
    UserDefaults& m_defaults;

    AuthorizationStatus m_authorizationStatus = AuthorizationStatus::NotDetermined;
    std::optional<QDateTime> m_lastCheckedAt;
    bool m_didRequestAuthorization = false;
    std::map<QUuid, async::TaskHandle> m_pollingTasks;
    std::map<QUuid, QUuid> m_pollingGenerations;
    NavigateHook m_onNavigate;
    CallNotificationBus* m_callBus = nullptr; // process-wide, outlives the controller
    async::TaskHandle m_statusTask;
};
