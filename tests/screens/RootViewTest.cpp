/*
 * Drives the root view of a signed-in tab and checks that the sidebar, the stored section and the
 * detail agree, along with the counters, the error capsule and the chat lock. The tab outlives the
 * view and holds the section title, which a click writes and the view follows. A test signs in
 * first, may store a section, and then calls showRoot, because a section stored beforehand takes
 * another path than one entered by a click. The chat lock tests count the gate's locked signals to
 * tell these two paths apart.
 */
#include "RootViewFixture.h"

#include "screens/AdminGraphView.h"
#include "screens/EncryptedChatsView.h"
#include "screens/ErrorText.h"
#include "screens/PeopleView.h"
#include "screens/ProfileView.h"
#include "screens/RequestsView.h"
#include "screens/SecurityView.h"

// The sections' headers hand out their sheets through guarded pointers.
#include "screens/AddFriendView.h"
#include "screens/AliasEditorView.h"
#include "screens/ComposeView.h"
#include "screens/CredentialRenameSheet.h"
#include "screens/InviteView.h"
#include "screens/RequestDetailView.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

using testing_support::waitUntil;

namespace {

// The sidebar titles are also the stored section values: a click writes the title itself, and
// setSection expects the same text. They must match the sidebar character for character.
const QString kRequests = QStringLiteral("Заявки");
const QString kChats = QStringLiteral("Чаты");
const QString kPeople = QStringLiteral("Друзья");
const QString kSecurity = QStringLiteral("Ключи и вход");
const QString kGraph = QStringLiteral("Граф");
const QString kProfile = QStringLiteral("Профиль");

using RootViewTest = RootViewFixture;

// Tells the current screen by its type. qobject_cast gives null for another screen and for a null
// detail, so both read as false.
template <class Screen>
bool shows(const DesktopRootView& view) {
    return qobject_cast<Screen*>(view.detail()) != nullptr;
}

TEST_F(RootViewTest, SidebarAndStoredSectionFollowEachOther) {
    signedInTab(anna);
    showRoot();
    EXPECT_EQ(highlighted(), kRequests);
    EXPECT_TRUE(shows<RequestsView>(*view));

    // A click stores the title; the detail follows.
    click(kProfile);
    EXPECT_EQ(tab->ui().section(), kProfile);
    EXPECT_TRUE(shows<ProfileView>(*view));

    // A section written from outside moves the highlight and the detail.
    tab->ui().setSection(kPeople);
    EXPECT_EQ(highlighted(), kPeople);
    EXPECT_TRUE(shows<PeopleView>(*view));
    tab->ui().setSection(kSecurity);
    EXPECT_TRUE(shows<SecurityView>(*view));

    // A text that names no item shows the requests and highlights them.
    tab->ui().setSection(QString());
    EXPECT_EQ(highlighted(), kRequests);
    EXPECT_TRUE(shows<RequestsView>(*view));
    // "people" is a destination that velarinNavigate understands, as the chat lock tests show, but
    // it is not a section title, so here it falls back to the requests like any unknown text.
    tab->ui().setSection(QStringLiteral("people"));
    EXPECT_EQ(highlighted(), kRequests);
    EXPECT_TRUE(shows<RequestsView>(*view));

    // Selecting nothing stores the requests.
    view->setSelection(std::nullopt);
    // The last text written before this was "people", so the check shows that an empty selection
    // writes the requests' title and does not leave the old text standing.
    EXPECT_EQ(tab->ui().section(), kRequests);
}

// Switching tabs away deletes the tab's view and switching back builds it anew: each screen's
// choices come back from the tab, and another section's screen does not take them.
TEST_F(RootViewTest, RebuiltViewKeepsTheFilterSearchAndSelectionOfEachSection) {
    signedInTab(anna);
    showRoot();
    auto* requests = qobject_cast<RequestsView*>(view->detail());
    ASSERT_NE(requests, nullptr);
    // The id belongs to no request the test has added, so the check at the end is about the id
    // being kept, not about a row being found for it.
    const QUuid chosen = QUuid::createUuid();
    requests->setFilter(RequestFilter::History);
    requests->setQuery(QStringLiteral("отпуск"));
    requests->select(chosen);
    // Another screen becomes the detail here, so the requests pointer is not used again until it
    // has been fetched anew.
    tab->ui().setSection(kPeople);
    auto* people = qobject_cast<PeopleView*>(view->detail());
    ASSERT_NE(people, nullptr);
    // The text differs from the requests' query, so a query shared between the two sections would
    // fail one of the checks below.
    people->setQuery(QStringLiteral("Бор"));

    view.reset();
    showRoot();
    people = qobject_cast<PeopleView*>(view->detail());
    ASSERT_NE(people, nullptr) << "the section itself stays";
    EXPECT_EQ(people->query(), QStringLiteral("Бор"));

    tab->ui().setSection(kRequests);
    requests = qobject_cast<RequestsView*>(view->detail());
    ASSERT_NE(requests, nullptr);
    EXPECT_EQ(requests->filter(), RequestFilter::History);
    EXPECT_EQ(requests->query(), QStringLiteral("отпуск"));
    EXPECT_EQ(requests->selection(), std::optional(chosen));
}

// Here the detail and the sidebar part: an account without the graph row still gets the graph
// screen when that title is stored, and no row is highlighted. Compare an unknown text, which
// falls back to the requests and highlights them.
TEST_F(RootViewTest, StoredGraphShowsTheGraphEvenWithoutItsRow) {
    signedInTab(anna);
    tab->ui().setSection(kGraph);
    showRoot();
    EXPECT_FALSE(rows().contains(kGraph));
    EXPECT_TRUE(shows<AdminGraphView>(*view));
    EXPECT_EQ(highlighted(), QString());
}

// An account role and the exact sidebar rows it must give. nullopt is an account added without a
// role.
struct RowsCase {
    const char* name;
    std::optional<QString> role;
    QStringList rows;
};

class RootSidebarRowsTest : public RootViewFixture, public ::testing::WithParamInterface<RowsCase> {};

TEST_P(RootSidebarRowsTest, TrustGraphOnlyForAnAdministrator) {
    // The account gets its role before the sign-in, so the first data the view shows already
    // carries it.
    const auto account = accounts.addAccount(QStringLiteral("Вера"), GetParam().role);
    signedInTab(account);
    showRoot();
    EXPECT_EQ(rows(), GetParam().rows);
}

// The lists are compared whole, so order counts too: the administrator's sixth row must stand
// between the security and profile rows. The name of a case becomes part of the test's name, so it
// must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Roles, RootSidebarRowsTest,
    ::testing::Values(RowsCase{"Member", std::nullopt, {kRequests, kChats, kPeople, kSecurity, kProfile}},
                      RowsCase{"Admin",
                               QStringLiteral("admin"),
                               {kRequests, kChats, kPeople, kSecurity, kGraph, kProfile}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RootViewTest, FooterShowsTheAccountAndCountersFollowTheSnapshot) {
    signedInTab(anna);
    showRoot();
    ASSERT_TRUE(view->sidebar()->footer()->isVisible());
    EXPECT_EQ(view->sidebar()->findChild<QLabel*>(QStringLiteral("sidebarNickname"))->text(), anna.nickname);
    EXPECT_EQ(view->sidebar()->findChild<QLabel*>(QStringLiteral("sidebarShortID"))->text(),
              QStringLiteral("#") + anna.shortID);
    EXPECT_EQ(badgeOf(kRequests), 0);
    EXPECT_EQ(badgeOf(kPeople), 0);

    using Status = testing_support::DevelopmentAccountService::RequestStatus;
    // Of the three requests only this one counts: it is addressed to anna and has not been given
    // the Approved status. The approved one and the one anna sent herself leave the badge at 1.
    accounts.addRequest(boris.id, anna.id, QStringLiteral("Отпуск"), QStringLiteral("—"));
    accounts.addRequest(boris.id, anna.id, QStringLiteral("Счёт"), QStringLiteral("—"), Status::Approved);
    accounts.addRequest(anna.id, boris.id, QStringLiteral("Встреча"), QStringLiteral("—"));
    const auto vera = accounts.addAccount(QStringLiteral("Вера"));
    accounts.addFriendRequest(vera.id, anna.id);
    // The requests were added on the service's side, so the session has to load them before the
    // badges are read.
    ASSERT_TRUE(testing_support::run(tab->session().refresh()).ok());
    EXPECT_EQ(badgeOf(kRequests), 1);
    EXPECT_EQ(badgeOf(kPeople), 1);
    EXPECT_EQ(badgeOf(kChats), 0);

    // Signing out clears the account data: no footer, no counter.
    ASSERT_TRUE(testing_support::run(tab->session().logout()).ok());
    EXPECT_FALSE(view->sidebar()->footer()->isVisible());
    EXPECT_EQ(badgeOf(kRequests), 0);
    EXPECT_EQ(badgeOf(kPeople), 0);
}

TEST_F(RootViewTest, SessionErrorShowsOverTheDetailUntilTheSessionClearsIt) {
    signedInTab(anna);
    showRoot();
    EXPECT_FALSE(view->errorCapsule()->isVisible());

    // The window's first activation may refresh the account data too, before or alongside this
    // refresh: both fail, and what either leaves unused is dropped before the data comes back.
    fake.enqueue("GET", "/mobile/data", testing_support::Response::json(503, "{}"));
    fake.enqueue("GET", "/mobile/data", testing_support::Response::json(503, "{}"));
    // The refresh ends with ok() although the server answered 503: the failure is left in
    // session().error() and is not handed to the caller.
    ASSERT_TRUE(testing_support::run(tab->session().refresh()).ok());
    ASSERT_TRUE(tab->session().error().has_value());
    EXPECT_TRUE(view->errorCapsule()->isVisible());
    EXPECT_EQ(view->errorCapsuleLabel()->text(), *tab->session().error());
    // With plain text, markup inside an error message is shown as it is written and not rendered.
    EXPECT_EQ(view->errorCapsuleLabel()->textFormat(), Qt::PlainText);

    // It stays across sections: it is the session's, not a screen's.
    click(kProfile);
    EXPECT_TRUE(view->errorCapsule()->isVisible());

    fake.clearQueues();
    ASSERT_TRUE(testing_support::run(tab->session().refresh()).ok());
    EXPECT_FALSE(view->errorCapsule()->isVisible());
}

// --- The chat lock ---------------------------------------------------------------------------------

class RootChatLockTest : public RootViewFixture {
protected:
    // Signs in but does not show the view, so that each test can store a section first. The spy
    // starts before the view exists, so its count includes whatever building and showing the view
    // does to the gate.
    void SetUp() override {
        signedInTab(anna);
        locks = std::make_unique<QSignalSpy>(&tab->chatGate(), &ChatPrivacyGate::locked);
    }

    // Null while another section is on screen. It is looked up on each call because a change of
    // section changes the detail.
    [[nodiscard]] EncryptedChatsView* chats() const {
        return qobject_cast<EncryptedChatsView*>(view->detail());
    }

    // A pointer, because the gate to listen to is reached through the tab, which is signed in only
    // in SetUp.
    std::unique_ptr<QSignalSpy> locks;
};

TEST_F(RootChatLockTest, EnteringChatsLocksThenUnlocksAndLeavingLocks) {
    showRoot();
    click(kPeople);
    EXPECT_EQ(locks->count(), 0) << "two other sections leave the gate alone";

    click(kChats);
    // Entering emits locked once even though the chats were not open before, and the unlock starts
    // within the same click: the checks here run without a wait.
    EXPECT_EQ(locks->count(), 1);
    EXPECT_TRUE(tab->chatGate().isAuthenticating()) << "a fresh unlock runs";
    ASSERT_NE(chats(), nullptr);
    EXPECT_TRUE(chats()->showsLockScreen());
    EXPECT_EQ(chats()->unlockButton()->text(), QStringLiteral("Проверяем…"));
    EXPECT_FALSE(chats()->unlockButton()->isEnabled());

    // Confirms the browser step as anna. The gate may open on a later pass of the event loop,
    // hence the wait that follows.
    ASSERT_TRUE(confirmBrowserStep(anna.id));
    ASSERT_TRUE(waitUntil([&] { return tab->chatGate().isUnlocked(); }));
    EXPECT_FALSE(chats()->showsLockScreen());

    click(kProfile);
    // One lock for entering and one for leaving make 2. Leaving must not start another unlock
    // either.
    EXPECT_EQ(locks->count(), 2);
    EXPECT_FALSE(tab->chatGate().isUnlocked());
    EXPECT_FALSE(tab->chatGate().isAuthenticating());
}

// Chats already stored when the view is built do not count as entered: there is no lock signal and
// no unlock starts by itself. The button therefore shows its idle title and stays enabled until
// the user clicks it.
TEST_F(RootChatLockTest, FirstShowOfTheChatsTouchesNoLockAndTheButtonUnlocks) {
    tab->ui().setSection(kChats);
    showRoot();
    EXPECT_EQ(locks->count(), 0);
    EXPECT_FALSE(tab->chatGate().isAuthenticating());
    ASSERT_NE(chats(), nullptr);
    EXPECT_EQ(chats()->unlockButton()->text(), QStringLiteral("Открыть чаты"));
    EXPECT_TRUE(chats()->unlockButton()->isEnabled());

    chats()->unlockButton()->click();
    EXPECT_TRUE(tab->chatGate().isAuthenticating());
    EXPECT_FALSE(chats()->unlockButton()->isEnabled());
    ASSERT_TRUE(confirmBrowserStep(anna.id));
    ASSERT_TRUE(waitUntil([&] { return !chats()->showsLockScreen(); }));
}

TEST_F(RootChatLockTest, NavigationMovesTheSectionAndLeavingTheChatsLocksThem) {
    tab->ui().setSection(kChats);
    showRoot();

    // The notification names the destination by a key, and the section stored is the matching
    // title. Leaving the chats this way locks them just as a click does.
    Q_EMIT notifications->velarinNavigate(QStringLiteral("people"));
    EXPECT_EQ(tab->ui().section(), kPeople);
    EXPECT_EQ(locks->count(), 1);

    Q_EMIT notifications->velarinNavigate(QStringLiteral("requests"));
    EXPECT_EQ(tab->ui().section(), kRequests);
    // The profile is opened first because an unknown destination must lead to the requests.
    // Starting from the requests, a navigation that did nothing would pass as well.
    click(kProfile);
    Q_EMIT notifications->velarinNavigate(QStringLiteral("something"));
    EXPECT_EQ(tab->ui().section(), kRequests);
    // Still the one lock from leaving the chats: the later moves were between other sections.
    EXPECT_EQ(locks->count(), 1);
}

TEST_F(RootChatLockTest, BecomingActiveReopensLockedChatsAndRefreshes) {
    tab->ui().setSection(kChats);
    showRoot();
    fake.clearRequests();

    // Activation starts the unlock by itself, while the first show of the stored chats waits for
    // the button.
    view->applicationBecameActive();
    EXPECT_TRUE(tab->chatGate().isAuthenticating());
    EXPECT_EQ(chats()->unlockButton()->text(), QStringLiteral("Проверяем…"));
    // A load still in flight from the first show may land in the same pass: at least one.
    EXPECT_TRUE(waitUntil([&] { return !fake.requestsTo("GET", "/mobile/data").isEmpty(); }));

    ASSERT_TRUE(confirmBrowserStep(anna.id));
    ASSERT_TRUE(waitUntil([&] { return tab->chatGate().isUnlocked(); }));
    // An unlock opens a page in the browser, so an unchanged number of pages after the second
    // activation shows that no other unlock began.
    const qsizetype pages = launcher.opened.size();
    fake.clearRequests();

    // Already open: no second unlock, still a refresh.
    view->applicationBecameActive();
    EXPECT_TRUE(waitUntil([&] { return !fake.requestsTo("GET", "/mobile/data").isEmpty(); }));
    EXPECT_EQ(launcher.opened.size(), pages);
    EXPECT_TRUE(tab->chatGate().isUnlocked());
    // Activation unlocks without locking first, so the count stays at 0, whereas entering from
    // another section would have made it 1.
    EXPECT_EQ(locks->count(), 0);
}

TEST_F(RootChatLockTest, BecomingActiveWhileBusySkipsTheRefresh) {
    showRoot();
    // A signed action waits in the browser: the session is busy.
    auto acting = testing_support::start(tab->session().action(QStringLiteral("create_invite"), {}));
    // Nothing in this test confirms the browser step, so the session is still busy when the
    // activation comes.
    ASSERT_TRUE(waitUntil([&] { return tab->session().isBusy(); }));
    fake.clearRequests();

    view->applicationBecameActive();
    // Gives a refresh that was merely queued the chance to go out, so that the empty list below
    // means it was skipped and not just late.
    QCoreApplication::processEvents();
    EXPECT_TRUE(fake.requestsTo("GET", "/mobile/data").isEmpty());
    EXPECT_FALSE(tab->chatGate().isAuthenticating()) << "the chats are not on screen";
}

} // namespace
