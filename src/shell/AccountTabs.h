#pragma once

#include "core/Async.h"
#include "shell/AccountTabCatalog.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>

class AccountTab;
class BrowserCallbackRouter;
class NotificationController;
class CallNotificationBus;
class Clock;
class SessionFactory;
class UserDefaults;

// The set of account tabs: restores the catalogue of tabs and builds one tab per record, keeps the
// selection, decides which account each tab holds, refuses a second tab of the same account, adds
// and closes tabs, reacts to the application losing activity, and routes notification clicks.
//
// Reactions to a tab's session (token or account data) and chat gate are one-shot observations:
// the first change schedules one step on a later turn, which re-arms the observation only while the
// tab is still one of the tabs and not closing. Several changes before the step runs make one step.
//
// The application counts as active while one of its windows is, and also while a browser step that
// the program started is waiting: the user is then in the browser on the program's behalf, and
// locking and purging the chats would undo the very step they are taking.
class AccountTabs final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<AccountTab*> tabs READ tabs NOTIFY tabsChanged)
    Q_PROPERTY(QUuid selectedID READ selectedID NOTIFY selectionChanged)
    Q_PROPERTY(AccountTab* selected READ selected NOTIFY selectionChanged)
    Q_PROPERTY(std::optional<QString> storageError READ storageError NOTIFY storageErrorChanged)
    Q_PROPERTY(std::optional<QString> notice READ notice WRITE setNotice NOTIFY noticeChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY canAddChanged)

public:
    // Brings the main window forward and, with a call id, opens that tab's call window.
    using PresentProfile = std::function<void(const QUuid& tabID, std::optional<QUuid> callID)>;

    // Restores the catalogue from the factory's user defaults and builds its tabs; installs the
    // notification click hook. No network. The factory's services and the notification controller
    // outlive the controller.
    AccountTabs(const SessionFactory& sessions, NotificationController& notifications,
                QObject* parent = nullptr);
    ~AccountTabs() override;

    [[nodiscard]] const QList<AccountTab*>& tabs() const { return m_tabs; }
    [[nodiscard]] const AccountTabCatalog& catalog() const { return m_catalog; }
    [[nodiscard]] QUuid selectedID() const { return m_catalog.selectedID(); }
    // None while no tab has the selected id (while the catalogue cannot be read, for one).
    [[nodiscard]] AccountTab* selected() const { return tab(selectedID()); }
    [[nodiscard]] AccountTab* tab(const QUuid& id) const;
    [[nodiscard]] const std::optional<QString>& storageError() const { return m_storageError; }
    [[nodiscard]] const std::optional<QString>& notice() const { return m_notice; }
    [[nodiscard]] bool canAdd() const;
    [[nodiscard]] bool isStarted() const { return m_started; }
    // The process-wide clock the tabs run on; windows time what they show by it.
    [[nodiscard]] Clock& clock() const;
    // Where the process's call notices go; the tabs' windows listen to it for open-call requests.
    [[nodiscard]] CallNotificationBus& callBus() const;
    // Whether a window is active or a browser step of the program waits.
    [[nodiscard]] bool isApplicationActive() const;

    // The tabs window shows the notice and clears it.
    void setNotice(std::optional<QString> notice);
    void setPresentProfile(PresentProfile present) { m_presentProfile = std::move(present); }

    // Reads the stored catalogue and builds the tabs; also the retry after a storage error. Does
    // nothing while tabs exist.
    void restoreCatalog();
    // Starts every tab not started yet: observation of its session and gate, then its restore.
    void start();
    // Starts the selected tab now and every other tab `kBackgroundStartDelay` later, so the shown
    // tab's first paint and requests go first; a tab selected meanwhile starts as it is selected.
    // Short, since a waiting tab's button reads "Новый аккаунт" until its account data arrives.
    // Tabs added or restored afterwards start at once.
    void startSelectedFirst();
    static constexpr std::chrono::milliseconds kBackgroundStartDelay{250};
    // Whether the tab's session has been started (its restore begun).
    [[nodiscard]] bool isStarted(const AccountTab* tab) const;
    // The session-change step of one tab: deactivate when its account went or changed, accept a
    // signed-in account, or discard the tab when another tab holds the account.
    void sessionChanged(AccountTab* tab);
    // Adds a new empty tab and selects it; refused at the maximum and while storage is unreadable.
    void add();
    void select(const QUuid& id);
    // Moves the selection by `offset` tabs, wrapping around at either end.
    void selectNext(int offset);
    // Closes a tab for good (deactivated, session closed and revoked, record removed) unless it
    // has a call under way, is closing already or is no longer one of the tabs.
    void close(AccountTab* tab);
    // The main window's activity. Losing it locks and purges every tab's chats and private state.
    void setApplicationActive(bool active);

Q_SIGNALS:
    void tabsChanged();
    // The records or the selected id.
    void catalogChanged();
    void selectionChanged();
    void storageErrorChanged();
    void noticeChanged();
    void canAddChanged();
    // A notification click asks for a tab's call window; the window opens it while that call is
    // the tab's current one.
    void callWindowRequested(const QUuid& tabID, const QUuid& callID);

private:
    // What observers are told about, compared before and after each step.
    struct Observed {
        QList<AccountTab*> tabs;
        AccountTabCatalog catalog;
        std::optional<QString> storageError;
        std::optional<QString> notice;
        bool canAdd = false;
        AccountTab* selected = nullptr;
    };
    // Signals wait for the end of the outermost step.
    class Step {
    public:
        explicit Step(AccountTabs& owner);
        ~Step();
        Step(const Step&) = delete;
        Step& operator=(const Step&) = delete;

    private:
        AccountTabs& m_owner;
        std::optional<Observed> m_before;
    };
    [[nodiscard]] Observed observed() const;
    void announce(const Observed& before);

    // Tabs are compared by identity, never by id.
    [[nodiscard]] bool isListed(const AccountTab* tab) const;
    AccountTab* makeTab(const AccountTabCatalog::Record& record);
    void save();
    void start(AccountTab* tab);
    void startSelectedIfWaiting();
    void observeSession(AccountTab* tab);
    void observeGate(AccountTab* tab);
    void deactivate(AccountTab* tab);
    void remove(AccountTab* tab);
    void navigate(std::optional<QUuid> profileID, std::optional<QString> accountID, const QString& route,
                  std::optional<QUuid> callID);
    void applyActivity();
    static QCoro::Task<void> startRestLater(QPointer<AccountTabs> self, std::stop_token stop);
    static QCoro::Task<void> restoreTab(QPointer<AccountTabs> self, QPointer<AccountTab> tab,
                                        std::stop_token stop);

    const SessionFactory& m_sessions;
    UserDefaults& m_defaults;
    NotificationController& m_notifications;
    const QPointer<BrowserCallbackRouter> m_router;

    QList<AccountTab*> m_tabs; // children of this object
    AccountTabCatalog m_catalog;
    std::optional<QString> m_storageError;
    std::optional<QString> m_notice;
    PresentProfile m_presentProfile;
    bool m_started = false;
    std::map<QUuid, async::TaskHandle> m_restoreTasks;
    async::TaskHandle m_backgroundStart;
    bool m_windowActive = true;
    bool m_appliedActive = true;
    int m_stepDepth = 0;
};
