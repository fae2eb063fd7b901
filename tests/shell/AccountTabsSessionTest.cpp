/*
 * Runs an AccountTabs controller against fake services and checks what sign-in, sign-out, loss of
 * activity and notification clicks do to its tabs. A test first stores a catalogue and tokens,
 * because starting the controller restores sessions from them, and only then fills in private
 * state or attaches recorders. Deactivation is checked as an ordered log of signals from one tab's
 * calls, chat gate, chat store and chat state. Clicks go in through the fake notification centre
 * and come out as a selected tab, a section, a presentation callback, a call window request, a
 * notice or a post on the shared call bus.
 */
#include "shell/AccountTabs.h"

#include "calls/CallNotificationBus.h"

#include "AccountTabFixture.h"
#include "QtTestPrinters.h"
#include "ShellTestSessions.h"
#include "core/Utf8Text.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using testing_support::Response;
using testing_support::run;
using testing_support::waitUntil;

namespace {

const QUuid kSessionCall = QUuid::fromString(QStringLiteral("c0ffee00-1234-4abc-9def-00000000000c"));

// Lets a test give a tab chat state that has to vanish, ask whether some of it is left, and log
// the order in which the tab's objects shut down. The log belongs to the fixture, so recording two
// tabs in one test would mix their entries in one list.
class AccountTabsSessionTest : public AccountTabFixture {
protected:
    // What a conversation leaves in the interface state.
    static void fillPrivateState(AccountTab& tab) {
        const QUuid peer = QUuid::createUuid();
        tab.ui().setSection(text("Чаты"));
        tab.chatState().setLastPeerID(peer);
        tab.chatState().setDraft(peer, ChatTabState::Draft(text("черновик"), std::nullopt, false));
    }

    // True when either part is left, so a false answer proves that both the last peer and the
    // drafts are gone, while a true one does not say which remains.
    static bool hasPrivateState(const AccountTab& tab) {
        return tab.chatState().lastPeerID().has_value() || !tab.chatState().drafts().isEmpty();
    }

    // Every step of a deactivation, in the order it reaches the tab's objects.
    QStringList& record(AccountTab& tab) {
        const QUuid id = tab.id();
        QObject::connect(&tab.calls(), &CallService::listeningChanged, [this, &tab, id] {
            // Polling is asked about at the moment the calls stop. If notifications were still
            // running, the entry would read "calls stopped while polling" and would not match
            // kDeactivation, so this one entry also fixes that polling ends first.
            m_log.append(tab.calls().isListening()      ? QStringLiteral("calls started")
                         : notifications->isPolling(id) ? QStringLiteral("calls stopped while polling")
                                                        : QStringLiteral("calls stopped"));
        });
        QObject::connect(&tab.chatGate(), &ChatPrivacyGate::locked,
                         [this] { m_log.append(QStringLiteral("gate")); });
        QObject::connect(&tab.chatStore(), &ChatStore::plaintextPurged,
                         [this] { m_log.append(QStringLiteral("store")); });
        QObject::connect(&tab.chatState(), &ChatTabState::lastPeerIDChanged,
                         [this] { m_log.append(QStringLiteral("peer")); });
        QObject::connect(&tab.chatState(), &ChatTabState::draftsChanged,
                         [this] { m_log.append(QStringLiteral("drafts")); });
        QObject::connect(&tab.chatState().media(), &ChatMediaCapture::discarded,
                         [this] { m_log.append(QStringLiteral("media")); });
        // The account goes into the entry, so replacing one account by another shows as "accepted
        // cleared" followed by "accepted u2"; a direct switch would lack the first of them.
        QObject::connect(&tab, &AccountTab::acceptedAccountIDChanged, [this, &tab] {
            m_log.append(tab.acceptedAccountID() ? QStringLiteral("accepted ") + *tab.acceptedAccountID()
                                                 : QStringLiteral("accepted cleared"));
        });
        // Returned by reference: callers keep it as a const reference and read entries added after
        // this call. A copy taken now would stay empty.
        return m_log;
    }

private:
    QStringList m_log;
};

// Seven entries, compared with the start of the log so that later signals do not matter. Calls
// stop before the chats are locked and purged, and the accepted account is cleared last, when the
// chat state is already gone.
const QStringList kDeactivation = {"calls stopped", "gate",  "store",           "peer",
                                   "drafts",        "media", "accepted cleared"};

// --- the session-change step --------------------------------------------------------------------

TEST_F(AccountTabsSessionTest, SecondTabSigningInToAnOpenAccountIsClosedAndTheFirstSelected) {
    const auto records = storeCatalog(1);
    const QString firstToken = storeToken(records[0], anna);
    AccountTabs& controller = startedTabs({{0, anna.id}});
    AccountTab* first = controller.tabs().at(0);
    controller.add();
    // Held weakly because the controller is expected to delete this tab; the pointer turning null
    // is the proof further down.
    const QPointer<AccountTab> second = controller.tabs().at(1);
    ASSERT_EQ(controller.selected(), second.data());

    // Started rather than run to its end, because authentication waits for the browser step that
    // is confirmed next.
    const auto signingIn = testing_support::start(second->session().authenticate());
    ASSERT_TRUE(confirmBrowserStep(anna.id));
    // The removal follows the sign-in asynchronously. Its size check matters, since at(0) would be
    // the first tab even if the second had stayed.
    ASSERT_TRUE(waitUntil([&] { return controller.tabs().size() == 1; }));

    EXPECT_EQ(controller.notice(), text("Этот аккаунт уже открыт — переключили на его вкладку."));
    EXPECT_EQ(controller.tabs().at(0), first);
    EXPECT_EQ(controller.selected(), first);
    EXPECT_EQ(first->acceptedAccountID(), anna.id);
    EXPECT_EQ(storedCatalog(), AccountTabCatalog(1, {records[0]}, records[0].id));
    // The discarded tab's session ended for good: its own token revoked, the first one untouched.
    ASSERT_TRUE(fake.waitForRequestsTo("/mobile/logout"));
    const QStringList revoked = revokedTokens();
    ASSERT_EQ(revoked.size(), 1);
    // Both tabs signed in to the same account, so only comparing the tokens tells whose session
    // was ended.
    EXPECT_NE(revoked.at(0), firstToken);
    EXPECT_FALSE(accounts.isTokenActive(revoked.at(0)));
    EXPECT_TRUE(accounts.isTokenActive(firstToken));
    EXPECT_TRUE(notifications->isPolling(first->id()));
    // Two separate ends: the sign-in operation completes even though its tab was discarded under
    // it, and the tab object itself is deleted.
    EXPECT_TRUE(waitUntil([&] { return signingIn->finished && second.isNull(); }));
    EXPECT_TRUE(first->calls().isListening());
}

TEST_F(AccountTabsSessionTest, SigningOutDeactivatesTheTabInOrderAndSigningInAgainAcceptsItAgain) {
    const auto records = storeCatalog(1);
    storeToken(records[0], anna);
    AccountTabs& controller = startedTabs({{0, anna.id}});
    AccountTab* tab = controller.tabs().at(0);
    ASSERT_TRUE(tab->calls().isListening());
    ASSERT_TRUE(notifications->isPolling(tab->id()));
    fillPrivateState(*tab);
    // Recording starts after the private state is filled in, otherwise the peer and draft changes
    // of the filling itself would head the log.
    const QStringList& log = record(*tab);

    ASSERT_TRUE(run(tab->session().logout()).ok());
    ASSERT_TRUE(waitUntil([&] { return !tab->acceptedAccountID(); }));

    EXPECT_EQ(log.mid(0, kDeactivation.size()), kDeactivation);
    EXPECT_FALSE(notifications->isPolling(tab->id()));
    EXPECT_FALSE(tab->calls().isListening());
    EXPECT_FALSE(hasPrivateState(*tab));
    EXPECT_EQ(tab->ui().section(), text("Чаты"));
    EXPECT_EQ(controller.tabs().size(), 1) << "a signed-out tab stays";

    const auto signingIn = testing_support::start(tab->session().authenticate());
    ASSERT_TRUE(confirmBrowserStep(anna.id));
    ASSERT_TRUE(waitAccepted(tab, anna.id));
    EXPECT_TRUE(tab->calls().isListening());
    EXPECT_TRUE(notifications->isPolling(tab->id()));
    // The account returns to the very tab that had it, so it does not count as a duplicate and no
    // notice appears.
    EXPECT_EQ(controller.notice(), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return signingIn->finished; }));
}

TEST_F(AccountTabsSessionTest, AccountDataOfAnotherAccountDeactivateTheTabAndAcceptTheNewAccountInOneStep) {
    const auto records = storeCatalog(1);
    storeToken(records[0], anna);
    // From here the data, not the token, name the account: the stored token is anna's, yet the tab
    // is accepted as u1.
    fake.on("GET", "/mobile/data", Response::json(200, snapshotJson({}, {}, "u1")));
    AccountTabs& controller = startedTabs({{0, QStringLiteral("u1")}});
    AccountTab* tab = controller.tabs().at(0);
    fillPrivateState(*tab);
    const QStringList& log = record(*tab);
    // Empty until a snapshot naming u2 is seen, so the later comparison with false fails both when
    // the tab was ready and when no such snapshot came.
    std::optional<bool> readyWhenChanged;
    QObject::connect(&tab->session(), &LiveSession::snapshotChanged, [&] {
        const auto& snapshot = tab->session().snapshot();
        if (!readyWhenChanged && snapshot && snapshot->account.id == QStringLiteral("u2")) {
            readyWhenChanged = tab->isReady();
        }
    });

    fake.on("GET", "/mobile/data", Response::json(200, snapshotJson({}, {}, "u2")));
    ASSERT_TRUE(run(tab->session().reload()).ok());
    ASSERT_TRUE(waitAccepted(tab, QStringLiteral("u2")));

    EXPECT_EQ(readyWhenChanged, false) << "the data name another account until the step runs";
    // Nine entries: the seven of a deactivation, then the new account and the start of its calls.
    // The account is accepted before the calls start, and nothing else may come between.
    EXPECT_EQ(log.mid(0, kDeactivation.size() + 2),
              kDeactivation + QStringList({"accepted u2", "calls started"}));
    EXPECT_TRUE(tab->isReady());
    EXPECT_TRUE(notifications->isPolling(tab->id()));
}

// --- the application's activity -----------------------------------------------------------------

TEST_F(AccountTabsSessionTest, LosingActivityLocksAndPurgesEveryTabButKeepsTheirSections) {
    const auto records = storeCatalog(2);
    storeToken(records[0], anna);
    storeToken(records[1], boris);
    AccountTabs& controller = startedTabs({{0, anna.id}, {1, boris.id}});
    // Only the first tab is unlocked, which is why one lock on the service is expected below
    // although both tabs are purged.
    ASSERT_TRUE(unlockChats(*controller.tabs().at(0), anna.id));
    QList<std::shared_ptr<QSignalSpy>> purges;
    for (AccountTab* tab : controller.tabs()) {
        fillPrivateState(*tab);
        purges.append(std::make_shared<QSignalSpy>(&tab->chatStore(), &ChatStore::plaintextPurged));
    }

    controller.setApplicationActive(false);

    EXPECT_FALSE(controller.isApplicationActive());
    for (AccountTab* tab : controller.tabs()) {
        EXPECT_FALSE(tab->chatGate().isUnlocked());
        EXPECT_FALSE(hasPrivateState(*tab));
        EXPECT_EQ(tab->ui().section(), text("Чаты"));
        EXPECT_EQ(tab->acceptedAccountID().has_value(), true) << "the accounts stay accepted";
    }
    // Checked without waiting: each tab must have been purged, and only once, by the time
    // setApplicationActive returns.
    EXPECT_EQ(purges.at(0)->size(), 1);
    EXPECT_EQ(purges.at(1)->size(), 1);
    EXPECT_TRUE(waitUntil([&] { return chats.remoteLocks() == 1; }))
        << "the open chats lock on the service too";

    controller.setApplicationActive(true);
    EXPECT_EQ(purges.at(0)->size(), 1);
    EXPECT_FALSE(controller.tabs().at(0)->chatGate().isUnlocked());
}

TEST_F(AccountTabsSessionTest, BrowserStepOfTheProgramKeepsItActiveAndItsUnlockWaitsForTheWindow) {
    const auto records = storeCatalog(1);
    storeToken(records[0], anna);
    AccountTabs& controller = startedTabs({{0, anna.id}});
    AccountTab* tab = controller.tabs().at(0);
    fillPrivateState(*tab);

    const auto unlocking = testing_support::start(tab->chatGate().unlock());
    ASSERT_TRUE(waitUntil([&] { return router.hasPendingBrowserStep(); }));
    controller.setApplicationActive(false); // the browser came to the front

    // Still active because a browser step is pending. The loss of activity is held back, not
    // dropped, as the checks after the step show.
    EXPECT_TRUE(controller.isApplicationActive());
    EXPECT_TRUE(hasPrivateState(*tab)) << "nothing is purged while the user is in the browser for us";

    // The step ends with no window of the program active: now the application is inactive.
    ASSERT_TRUE(confirmBrowserStep(anna.id));
    // The loss held back earlier takes effect as the step ends, without another call to
    // setApplicationActive.
    EXPECT_FALSE(controller.isApplicationActive());
    EXPECT_FALSE(hasPrivateState(*tab));
    ASSERT_TRUE(waitUntil([&] { return unlocking->finished; }));
    EXPECT_TRUE(unlocking->ok());
    EXPECT_TRUE(chats.isUnlocked(anna.id));
    EXPECT_FALSE(tab->chatGate().isUnlocked()) << "the unlock waits for the program to be active";

    // Activity alone opens the gate now: unlock is not called again, since the service had already
    // granted it and only the local gate was waiting.
    controller.setApplicationActive(true);
    EXPECT_TRUE(tab->chatGate().isUnlocked());
}

// --- notification clicks ------------------------------------------------------------------------

enum class Tab { None, First, Second };

// One click and its outcome. The fields up to secondSignedOut build the situation and the click,
// the rest say what must follow. Tabs are named by position because the rows are written before
// any catalogue exists.
struct ClickRow {
    const char* name;
    Tab profile;
    // Whose accepted account goes into the click. None leaves the key out, and a tab other than
    // the one in profile makes the two disagree.
    Tab account;
    const char* route;
    bool withCall;
    bool secondSignedOut;
    // What follows.
    Tab selected;
    const char* firstSection;
    Tab presented;
    bool presentedWithCall;
    bool callWindow;
    bool notice;
};

class AccountTabsClickTest : public AccountTabsSessionTest, public ::testing::WithParamInterface<ClickRow> {};

TEST_P(AccountTabsClickTest, ClickOpensTheTabAndScreenItNamesOrNothing) {
    const ClickRow& row = GetParam();
    // The second tab is selected at the start, so a click that does nothing can be told from one
    // that opens the first tab.
    const auto records = storeCatalog(2, 1);
    storeToken(records[0], anna);
    storeToken(records[1], boris);
    AccountTabs& controller = startedTabs({{0, anna.id}, {1, boris.id}});
    AccountTab* first = controller.tabs().at(0);
    AccountTab* second = controller.tabs().at(1);
    // Differs from the two sections that the rows' routes bring up, so an untouched section stays
    // recognisable.
    first->ui().setSection(text("Чаты"));
    if (row.secondSignedOut) {
        ASSERT_TRUE(run(second->session().logout()).ok());
        ASSERT_TRUE(waitUntil([&] { return !second->acceptedAccountID(); }));
    }
    const auto tabOf = [&](Tab which) -> AccountTab* {
        return which == Tab::First ? first : which == Tab::Second ? second : nullptr;
    };
    QList<std::pair<QUuid, std::optional<QUuid>>> presented;
    controller.setPresentProfile([&](const QUuid& tabID, std::optional<QUuid> callID) {
        presented.append({tabID, callID});
    });
    QSignalSpy callWindows(&controller, &AccountTabs::callWindowRequested);

    QVariantMap userInfo{{QStringLiteral("route"), QString::fromLatin1(row.route)}};
    if (AccountTab* tab = tabOf(row.profile)) {
        userInfo.insert(QStringLiteral("profile_id"), canonicalUuid(tab->id()));
    }
    if (AccountTab* tab = tabOf(row.account)) {
        // The dereference needs the named tab to be signed in; no row combines the second tab's
        // account with secondSignedOut.
        userInfo.insert(QStringLiteral("account_id"), *tab->acceptedAccountID());
    }
    if (row.withCall) {
        userInfo.insert(QStringLiteral("call_id"), canonicalUuid(kSessionCall));
    }
    center->click(userInfo);

    EXPECT_EQ(controller.selected(), tabOf(row.selected));
    EXPECT_EQ(first->ui().section(), text(row.firstSection));
    EXPECT_EQ(second->ui().section(), text("Заявки"));
    if (row.presented == Tab::None) {
        EXPECT_TRUE(presented.isEmpty());
    } else {
        const std::optional<QUuid> call = row.presentedWithCall ? std::optional(kSessionCall) : std::nullopt;
        EXPECT_EQ(presented,
                  (QList<std::pair<QUuid, std::optional<QUuid>>>{{tabOf(row.presented)->id(), call}}));
    }
    ASSERT_EQ(callWindows.size(), row.callWindow ? 1 : 0);
    if (row.callWindow) {
        EXPECT_EQ(callWindows.at(0).at(0).value<QUuid>(), first->id());
        EXPECT_EQ(callWindows.at(0).at(1).value<QUuid>(), kSessionCall);
    }
    EXPECT_EQ(controller.notice(),
              row.notice ? std::optional(text("Выберите аккаунт, для которого пришло уведомление."))
                         : std::nullopt);
}

// For example, NoTabWithOneReadyTabOpensIt sends only the route "people" while the second tab is
// signed out: the first is the one ready tab left, so it is selected and shows "Друзья". With both
// tabs signed in, a click that names no tab moves nothing and the notice asks for an account.
INSTANTIATE_TEST_SUITE_P(
    Clicks, AccountTabsClickTest,
    ::testing::Values(ClickRow{"PeopleRouteShowsThatTabsFriends", Tab::First, Tab::First, "people", false,
                               false, Tab::First, "Друзья", Tab::First, false, false, false},
                      ClickRow{"OtherRoutesShowThatTabsRequests", Tab::First, Tab::First, "decision", false,
                               false, Tab::First, "Заявки", Tab::First, false, false, false},
                      ClickRow{"CallRouteOpensTheCallWindowAndKeepsTheSection", Tab::First, Tab::First,
                               "call", true, false, Tab::First, "Чаты", Tab::First, true, true, false},
                      ClickRow{"CallRouteWithoutACallShowsRequests", Tab::First, Tab::First, "call", false,
                               false, Tab::First, "Заявки", Tab::First, false, false, false},
                      ClickRow{"AnotherTabsAccountDoesNothing", Tab::First, Tab::Second, "people", false,
                               false, Tab::Second, "Чаты", Tab::None, false, false, false},
                      ClickRow{"MissingAccountDoesNothing", Tab::First, Tab::None, "people", false, false,
                               Tab::Second, "Чаты", Tab::None, false, false, false},
                      ClickRow{"NoTabWithTwoReadyTabsAsksWhichAccount", Tab::None, Tab::None, "requests",
                               false, false, Tab::Second, "Чаты", Tab::None, false, false, true},
                      ClickRow{"NoTabWithOneReadyTabOpensIt", Tab::None, Tab::None, "people", false, true,
                               Tab::First, "Друзья", Tab::First, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountTabsSessionTest, ClickOnARingingCallsNotificationOpensThatTabsCallWindow) {
    const auto records = storeCatalog(2, 1);
    storeToken(records[0], anna);
    storeToken(records[1], boris);
    AccountTabs& controller = startedTabs({{0, anna.id}, {1, boris.id}});
    AccountTab* first = controller.tabs().at(0);
    QList<std::optional<QUuid>> presented;
    controller.setPresentProfile(
        [&](const QUuid&, std::optional<QUuid> callID) { presented.append(callID); });
    QSignalSpy callWindows(&controller, &AccountTabs::callWindowRequested);

    ASSERT_TRUE(run(first->calls().receiveInvitation(IncomingCallInvite{
                        .callID = kSessionCall, .peerName = text("Борис"), .media = CallState::Media::Audio}))
                    .ok());
    // The click reuses the user info that the program itself put into the notification, so this
    // also covers the writing side, which the table above replaces by a hand-built map.
    ASSERT_EQ(center->added.size(), 1);
    center->click(center->added.at(0).userInfo);

    EXPECT_EQ(controller.selected(), first);
    EXPECT_EQ(presented, QList<std::optional<QUuid>>({kSessionCall}));
    ASSERT_EQ(callWindows.size(), 1);
    EXPECT_EQ(callWindows.at(0).at(0).value<QUuid>(), first->id());
    EXPECT_EQ(callWindows.at(0).at(1).value<QUuid>(), kSessionCall);
}

TEST_F(AccountTabsSessionTest, OpeningACallFromItsNotificationIsPostedWithTheTabOnTheApplicationsCallBus) {
    const auto records = storeCatalog(2, 1);
    storeToken(records[0], anna);
    storeToken(records[1], boris);
    AccountTabs& controller = startedTabs({{0, anna.id}, {1, boris.id}});
    AccountTab* second = controller.tabs().at(1);
    // The bus comes from the factory, not from a tab, so a listener needs the tab id in the post
    // to know whose call it is.
    QSignalSpy opened(&factory.callBus(), &CallNotificationBus::velarinOpenCall);

    ASSERT_TRUE(run(second->calls().receiveInvitation(IncomingCallInvite{
                        .callID = kSessionCall, .peerName = text("Анна"), .media = CallState::Media::Video}))
                    .ok());
    ASSERT_EQ(center->added.size(), 1);
    center->click(center->added.at(0).userInfo);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0][0].value<QUuid>(), kSessionCall);
    EXPECT_EQ(opened[0][1].value<std::optional<QUuid>>(), second->id());
}

} // namespace
