/*
 * Keeps the live account tabs in step with the stored catalogue and with each tab's session. A
 * mutation runs inside a Step; when the outermost one ends, two snapshots are compared and the
 * signals for what differs go out. Starting a tab arms one-shot observers on its session and chat
 * gate and launches its restore. Session changes and the end of the restore both lead to
 * sessionChanged(), which accepts the account, drops it, or discards the tab as a duplicate. Work
 * that runs later holds QPointers, because the tab or this object may be gone by then.
 */
#include "shell/AccountTabs.h"

#include "calls/CallNotificationBus.h"
#include "calls/CallService.h"
#include "chat/pairing/ChatPrivacyGate.h"
#include "chat/store/ChatStore.h"
#include "chat/workspace/ChatTabState.h"
#include "core/Staleness.h"
#include "core/Utf8Text.h"
#include "live/LiveSession.h"
#include "platform/BrowserCallbackRouter.h"
#include "platform/UserDefaults.h"
#include "shell/AccountTab.h"
#include "shell/AccountTabUIState.h"
#include "shell/NotificationController.h"
#include "shell/SessionFactory.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

const QString kCallRoute = QStringLiteral("call");
const QString kPeopleRoute = QStringLiteral("people");

// Reacts once to the first of `changes` that `sender` emits, on a later turn of the event loop, so
// the reaction sees the change fully applied and never runs inside the sender's emission. Nothing
// more is reported unless the reaction arms a new observation.
template <class Sender, class... Signals>
void onNextChange(QObject* context, Sender* sender, std::function<void()> reaction, Signals... changes) {
    // The connections share this list, so the first signal to arrive cuts them all. When
    // tokenChanged and snapshotChanged come back to back, one reaction is posted.
    auto connections = std::make_shared<std::vector<QMetaObject::Connection>>();
    auto fired = [connections, reaction = std::move(reaction)] {
        if (connections->empty()) {
            return;
        }
        for (const QMetaObject::Connection& connection : std::exchange(*connections, {})) {
            QObject::disconnect(connection);
        }
        async::post(reaction);
    };
    (connections->push_back(QObject::connect(sender, changes, context, fired)), ...);
}

} // namespace

AccountTabs::Step::Step(AccountTabs& owner)
    : m_owner(owner) {
    // Only the outermost step takes a snapshot; a nested one just counts. In close() the depth
    // goes from 0 to 1, to 2 inside remove(), then back to 0, so observers hear one combined
    // change.
    if (m_owner.m_stepDepth++ == 0) {
        m_before = m_owner.observed();
    }
}

AccountTabs::Step::~Step() {
    // The depth is back at 0 before the signals go out, so a slot that changes the tabs opens an
    // outermost step of its own, with its own signals.
    if (--m_owner.m_stepDepth == 0) {
        m_owner.announce(*m_before);
    }
}

AccountTabs::AccountTabs(const SessionFactory& sessions, NotificationController& notifications,
                         QObject* parent)
    : QObject(parent)
    , m_sessions(sessions)
    , m_defaults(*sessions.services().defaults)
    , m_notifications(notifications)
    , m_router(sessions.services().router)
    , m_catalog(AccountTabCatalog::initial()) {
    restoreCatalog();
    notifications.setOnNavigate(
        [self = QPointer<AccountTabs>(this)](std::optional<QUuid> profileID, std::optional<QString> accountID,
                                             const QString& route, std::optional<QUuid> callID) {
            if (self) {
                self->navigate(profileID, std::move(accountID), route, callID);
            }
        });
    // A browser step can begin or end without any change of window activity. If the window goes
    // inactive while a step waits, the tabs still count as active; when the step ends, false
    // differs from the applied true and the chats lock now. With the window active, nothing is
    // reapplied.
    if (m_router) {
        connect(m_router, &BrowserCallbackRouter::pendingBrowserStepChanged, this, [this] {
            if (isApplicationActive() != m_appliedActive) {
                applyActivity();
            }
        });
    }
}

// Restore tasks still running are cancelled; the tabs go with this object.
AccountTabs::~AccountTabs() = default;

AccountTab* AccountTabs::tab(const QUuid& id) const {
    const auto found =
        std::find_if(m_tabs.begin(), m_tabs.end(), [&](const AccountTab* tab) { return tab->id() == id; });
    return found == m_tabs.end() ? nullptr : *found;
}

bool AccountTabs::isListed(const AccountTab* tab) const {
    return tab && std::find(m_tabs.begin(), m_tabs.end(), tab) != m_tabs.end();
}

bool AccountTabs::canAdd() const {
    // An unreadable catalogue leaves no tabs, so the count alone would allow adding. With 7 tabs
    // this is true, with 8 false.
    return !m_storageError && m_tabs.size() < AccountTabCatalog::maximumTabs;
}

bool AccountTabs::isApplicationActive() const {
    return m_windowActive || (m_router && m_router->hasPendingBrowserStep());
}

void AccountTabs::setNotice(std::optional<QString> notice) {
    const Step step(*this);
    m_notice = std::move(notice);
}

// --- Catalogue -----------------------------------------------------------------------------------

void AccountTabs::restoreCatalog() {
    if (!m_tabs.isEmpty()) {
        return;
    }
    const Step step(*this);
    const std::optional<QByteArray> stored = m_defaults.data(AccountTabCatalog::defaultsKey());
    if (stored) {
        try {
            m_catalog = AccountTabCatalog::decode(*stored);
        } catch (const VelarinError&) {
            // The stored value stays as it is: the sessions and keys it names are still there.
            m_storageError = text("Не удалось прочитать вкладки аккаунтов. Сессии и ключи не удалены.");
            // Leaving m_tabs empty is what lets a later call pass the guard at the top and try
            // again.
            return;
        }
    }
    // Must be cleared before save(), which writes nothing while an error is set.
    m_storageError.reset();
    for (const AccountTabCatalog::Record& record : m_catalog.records()) {
        m_tabs.append(makeTab(record));
    }
    if (m_started) {
        for (AccountTab* tab : std::as_const(m_tabs)) {
            start(tab);
        }
    }
    // Every launch restores the catalogue; written back unchanged, it would rewrite the settings
    // file on the way to the first window.
    if (stored != m_catalog.encode()) {
        save();
    }
}

void AccountTabs::save() {
    // While the stored catalogue is unreadable, m_catalog does not reflect it, and select() still
    // gets here; writing would replace the stored list of sessions.
    if (m_storageError) {
        return;
    }
    m_defaults.setData(AccountTabCatalog::defaultsKey(), m_catalog.encode());
}

AccountTab* AccountTabs::makeTab(const AccountTabCatalog::Record& record) {
    return new AccountTab(record, m_sessions, m_notifications, this);
}

// --- Starting and observing ----------------------------------------------------------------------

void AccountTabs::start() {
    m_started = true;
    // When startRestLater() is the caller, this cancels its own task, which has already passed its
    // last check.
    m_backgroundStart.cancel();
    for (AccountTab* tab : QList<AccountTab*>(m_tabs)) {
        if (isListed(tab) && !isStarted(tab)) {
            start(tab);
        }
    }
}

void AccountTabs::startSelectedFirst() {
    if (m_started) {
        return;
    }
    // Set before the other tabs have started: from here on add() and restoreCatalog() start what
    // they build, and select() starts a tab still waiting.
    m_started = true;
    if (AccountTab* first = selected()) {
        start(first);
    }
    m_backgroundStart = async::TaskHandle::start([self = QPointer<AccountTabs>(this)](std::stop_token stop) {
        return startRestLater(self, std::move(stop));
    });
}

QCoro::Task<void> AccountTabs::startRestLater(QPointer<AccountTabs> self, std::stop_token stop) {
    if (!self) {
        co_return;
    }
    const async::Staleness current(self, stop);
    auto waiting = self->clock().sleep(kBackgroundStartDelay, stop);
    co_await std::move(waiting);
    current.check();
    self->start();
}

bool AccountTabs::isStarted(const AccountTab* tab) const {
    // The entry stays after the restore has finished and goes only in remove(), so a restored tab
    // still counts as started.
    return tab && m_restoreTasks.contains(tab->id());
}

void AccountTabs::start(AccountTab* tab) {
    // Both observers are armed before the restore begins, so the changes it makes to the session
    // are seen.
    observeSession(tab);
    observeGate(tab);
    m_restoreTasks.insert_or_assign(
        tab->id(), async::TaskHandle::start([self = QPointer<AccountTabs>(this),
                                             weakTab = QPointer<AccountTab>(tab)](std::stop_token stop) {
            return restoreTab(self, weakTab, std::move(stop));
        }));
}

QCoro::Task<void> AccountTabs::restoreTab(QPointer<AccountTabs> self, QPointer<AccountTab> tab,
                                          std::stop_token stop) {
    if (!tab) {
        co_return;
    }
    const async::Staleness current(self, stop, [tab] { return !tab.isNull(); });
    // The stored token, then the account data; never fails.
    auto restoring = tab->session().restore(stop);
    co_await std::move(restoring);
    if (!current.isCurrent()) {
        co_return;
    }
    // Called directly, without relying on a signal from the restore. If an observation has already
    // accepted the account, the step finds the same id and changes nothing.
    self->sessionChanged(tab);
}

void AccountTabs::observeSession(AccountTab* tab) {
    if (!isListed(tab) || tab->isClosing()) {
        return;
    }
    onNextChange(
        this, &tab->session(),
        [self = QPointer<AccountTabs>(this), weakTab = QPointer<AccountTab>(tab)] {
            if (!self || !weakTab) {
                return;
            }
            // The step reads the session as it stands now, so earlier changes need no replay. It
            // may also remove the tab, which lives on until its deferred deletion;
            // observeSession() then finds it unlisted and ends the chain.
            self->sessionChanged(weakTab);
            if (self && weakTab) {
                self->observeSession(weakTab);
            }
        },
        &LiveSession::tokenChanged, &LiveSession::snapshotChanged);
}

void AccountTabs::observeGate(AccountTab* tab) {
    if (!isListed(tab) || tab->isClosing()) {
        return;
    }
    onNextChange(
        this, &tab->chatGate(),
        [self = QPointer<AccountTabs>(this), weakTab = QPointer<AccountTab>(tab)] {
            if (!self || !weakTab) {
                return;
            }
            // Whatever locked the chats, what the tab showed of them goes too.
            if (!weakTab->chatGate().isUnlocked()) {
                weakTab->chatState().clearPrivateState();
            }
            if (self && weakTab) {
                self->observeGate(weakTab);
            }
        },
        &ChatPrivacyGate::isUnlockedChanged);
}

// --- The session-change step ---------------------------------------------------------------------

void AccountTabs::sessionChanged(AccountTab* tab) {
    if (!isListed(tab) || tab->isClosing()) {
        return;
    }
    const Step step(*this);
    const LiveSession& session = tab->session();
    const auto& accepted = tab->acceptedAccountID();
    // Covers both a lost and a replaced account. If "A" was accepted and the snapshot now says
    // "B", the tab is deactivated here and goes on below to be checked and accepted as "B"; with
    // no snapshot, it stops at the next test.
    if (accepted && (!session.snapshot() || session.snapshot()->account.id != *accepted)) {
        deactivate(tab);
    }
    if (!session.hasSession() || !session.snapshot()) {
        return;
    }
    const QString accountID = session.snapshot()->account.id;
    // A refreshed snapshot of the same account ends here, so listening and notifications are not
    // started a second time.
    if (tab->acceptedAccountID() == accountID) {
        return;
    }
    // Closing tabs count as well: their account is still held until they are gone.
    const auto other = std::find_if(m_tabs.begin(), m_tabs.end(), [&](const AccountTab* candidate) {
        return candidate != tab && candidate->acceptedAccountID() == accountID;
    });
    if (other != m_tabs.end()) {
        // Marked first so that session changes caused below are ignored for this tab. The holder
        // is selected before the removal, so the selection does not pass to a neighbour. If tab 1
        // holds "A" and tab 2 signs in to "A", tab 1 ends up selected and tab 2 is removed, all
        // announced together.
        tab->markClosing();
        select((*other)->id());
        m_notice = text("Этот аккаунт уже открыт — переключили на его вкладку.");
        deactivate(tab);
        tab->session().close();
        remove(tab);
        return;
    }
    tab->setAcceptedAccountID(accountID);
    tab->calls().startListening();
    m_notifications.start(tab->id(), tab->session());
}

// Polling and call listening stop before the chats lock, so nothing fetches what is being purged.
void AccountTabs::deactivate(AccountTab* tab) {
    m_notifications.stop(tab->id());
    tab->calls().stopListeningForLogout();
    tab->purgePrivateState();
    // Cleared last: until then the duplicate search in sessionChanged() still sees this tab as the
    // holder of the account.
    tab->setAcceptedAccountID(std::nullopt);
}

// --- Adding, selecting, removing, closing --------------------------------------------------------

void AccountTabs::add() {
    if (!canAdd()) {
        return;
    }
    const Step step(*this);
    // The catalogue selects the new record itself, so no call to select() follows.
    const std::optional<AccountTabCatalog::Record> record = m_catalog.add(QUuid::createUuid());
    if (!record) {
        return;
    }
    AccountTab* tab = makeTab(*record);
    m_tabs.append(tab);
    if (m_started) {
        start(tab);
    }
    save();
}

void AccountTabs::select(const QUuid& id) {
    const Step step(*this);
    m_catalog.select(id);
    save();
    startSelectedIfWaiting();
}

// A tab waiting for the others' deferred start starts as it is first shown.
void AccountTabs::startSelectedIfWaiting() {
    AccountTab* shown = selected();
    if (m_started && shown && !shown->isClosing() && !isStarted(shown)) {
        start(shown);
    }
}

void AccountTabs::selectNext(int offset) {
    if (m_tabs.isEmpty()) {
        return;
    }
    const auto current = std::find_if(m_tabs.begin(), m_tabs.end(),
                                      [&](const AccountTab* tab) { return tab->id() == selectedID(); });
    if (current == m_tabs.end()) {
        return;
    }
    const qsizetype count = m_tabs.size();
    // The remainder keeps the sign of `offset`, so `count` is added to keep the sum from going
    // negative. With 3 tabs at position 0, offset -4 gives (0 - 1 + 3) % 3 = 2, the last tab.
    const qsizetype position = ((current - m_tabs.begin()) + offset % count + count) % count;
    select(m_tabs.at(position)->id());
}

void AccountTabs::remove(AccountTab* tab) {
    if (!isListed(tab)) {
        return;
    }
    const Step step(*this);
    m_catalog.remove(tab->id());
    // Dropping the entry also makes the tab count as not started.
    if (auto entry = m_restoreTasks.extract(tab->id())) {
        entry.mapped().cancel();
    }
    m_tabs.removeOne(tab);
    // Removing the last record left one fresh record; it gets its tab at once.
    if (m_tabs.isEmpty() && !m_catalog.records().empty()) {
        AccountTab* fresh = makeTab(m_catalog.records().front());
        m_tabs.append(fresh);
        if (m_started) {
            start(fresh);
        }
    }
    save();
    // The selection may have moved to a tab whose deferred start has not come yet.
    startSelectedIfWaiting();
    // Steps already scheduled for the tab find it gone from the list; it is deleted once they ran.
    tab->deleteLater();
}

void AccountTabs::close(AccountTab* tab) {
    if (!isListed(tab) || tab->isClosing() || tab->calls().state().isActive()) {
        return;
    }
    const Step step(*this);
    // Set before anything is torn down, so that reactions to the session and gate changes below
    // return early and do not accept the account again.
    tab->markClosing();
    deactivate(tab);
    tab->session().close();
    remove(tab);
}

// --- Activity and notification clicks ------------------------------------------------------------

void AccountTabs::setApplicationActive(bool active) {
    m_windowActive = active;
    applyActivity();
}

void AccountTabs::applyActivity() {
    const bool active = isApplicationActive();
    m_appliedActive = active;
    for (AccountTab* tab : QList<AccountTab*>(m_tabs)) {
        // Locking the gate can run observers that destroy the tab, so it is checked again before
        // its chats are purged.
        const QPointer<AccountTab> guard(tab);
        tab->chatGate().setApplicationActive(active);
        if (!active && guard) {
            tab->chatStore().purgePlaintext();
            tab->chatState().clearPrivateState();
        }
    }
}

Clock& AccountTabs::clock() const {
    return *m_sessions.services().clock;
}

CallNotificationBus& AccountTabs::callBus() const {
    return m_sessions.callBus();
}

void AccountTabs::navigate(std::optional<QUuid> profileID, std::optional<QString> accountID,
                           const QString& route, std::optional<QUuid> callID) {
    AccountTab* target = nullptr;
    if (!profileID) {
        QList<AccountTab*> ready;
        std::copy_if(m_tabs.begin(), m_tabs.end(), std::back_inserter(ready),
                     [](const AccountTab* tab) { return tab->isReady(); });
        // Without a profile the click is routed only if exactly one tab is ready; with none or
        // several, the user is asked to choose.
        if (ready.size() != 1) {
            setNotice(text("Выберите аккаунт, для которого пришло уведомление."));
            return;
        }
        target = ready.front();
    } else {
        // The tab must still hold the account the notification was for. A click without an account
        // id, or for an account since replaced, matches nothing and is dropped silently.
        const auto found = std::find_if(m_tabs.begin(), m_tabs.end(), [&](const AccountTab* tab) {
            return tab->id() == *profileID && tab->isReady() && accountID &&
                   tab->acceptedAccountID() == *accountID;
        });
        if (found == m_tabs.end()) {
            return;
        }
        target = *found;
    }
    const QPointer<AccountTab> guard(target);
    // The id is copied because the signals from select() may destroy the tab.
    const QUuid tabID = target->id();
    select(tabID);
    // A call route without a call id is handled as a section change and ends at "Заявки", as does
    // any route other than "people".
    const bool opensCall = route == kCallRoute && callID;
    if (m_presentProfile) {
        const PresentProfile present = m_presentProfile; // the callback may replace itself
        present(tabID, route == kCallRoute ? callID : std::nullopt);
    }
    if (opensCall) {
        const QPointer<AccountTabs> self(this);
        Q_EMIT callWindowRequested(tabID, *callID);
        if (self) {
            m_sessions.callBus().postOpenCall(*callID, tabID);
        }
        return;
    }
    if (guard) {
        guard->ui().setSection(route == kPeopleRoute ? text("Друзья") : text("Заявки"));
    }
}

// --- Change notification -------------------------------------------------------------------------

AccountTabs::Observed AccountTabs::observed() const {
    return Observed{m_tabs, m_catalog, m_storageError, m_notice, canAdd(), selected()};
}

void AccountTabs::announce(const Observed& before) {
    // Taken once, so changes made by slots are left to their own steps. Closing the selected one
    // of 8 tabs emits tabsChanged, catalogChanged, selectionChanged and canAddChanged, in that
    // order. The selected pointer is compared besides the id, since a retry after a storage error
    // can give the same id its tab.
    const Observed after = observed();
    const QPointer<AccountTabs> self(this);
    // Declaration order of the fields; an observer may destroy this object from inside a signal.
    const std::pair<bool, void (AccountTabs::*)()> changes[] = {
        {before.tabs != after.tabs, &AccountTabs::tabsChanged},
        {before.catalog != after.catalog, &AccountTabs::catalogChanged},
        {before.catalog.selectedID() != after.catalog.selectedID() || before.selected != after.selected,
         &AccountTabs::selectionChanged},
        {before.storageError != after.storageError, &AccountTabs::storageErrorChanged},
        {before.notice != after.notice, &AccountTabs::noticeChanged},
        {before.canAdd != after.canAdd, &AccountTabs::canAddChanged},
    };
    for (const auto& [changed, signal] : changes) {
        if (!changed) {
            continue;
        }
        (this->*signal)();
        if (!self) {
            return;
        }
    }
}
