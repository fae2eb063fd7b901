/*
 * Checks how AccountTabs keeps its tabs, the selection and the stored catalogue in step, and when
 * each tab's session is restored. makeTabs builds the controller from the catalogue but starts
 * nothing; start or startSelectedFirst then makes tabs look up their tokens. A token look-up in
 * the fake keychain therefore counts as a restore, even for a tab with no token stored. Delayed
 * starts run on a clock that the tests advance by hand, and posted events are drained before a
 * test concludes that nothing happened.
 */
#include "shell/AccountTabs.h"

#include "AccountTabFixture.h"
#include "QtTestPrinters.h"
#include "core/Utf8Text.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <ostream>

using testing_support::Response;
using testing_support::run;
using testing_support::waitUntil;

namespace {

const QUuid kTabsCall = QUuid::fromString(QStringLiteral("c0ffee00-1234-4abc-9def-00000000000b"));

class AccountTabsTest : public AccountTabFixture {
protected:
    // Reads through the fixture's controller pointer, so makeTabs or startedTabs must have run
    // first. The ids keep the tab order, so comparisons check order as well.
    [[nodiscard]] QList<QUuid> tabIDs() const {
        QList<QUuid> ids;
        for (const AccountTab* tab : tabs->tabs()) {
            ids.append(tab->id());
        }
        return ids;
    }

    [[nodiscard]] QList<QUuid> recordIDs(const AccountTabCatalog& catalog) const {
        QList<QUuid> ids;
        for (const Record& record : catalog.records()) {
            ids.append(record.id);
        }
        return ids;
    }

    // Keychain look-ups of the token of the record's tab: one per restore.
    [[nodiscard]] qsizetype restoresOf(const Record& record) const {
        // Counts log entries equal to this whole string since the log began, so a tab restored
        // twice gives 2. A look-up that finds no token counts too.
        return keychain->calls.count(QStringLiteral("find velarinwire.macos.mobile-session.v2 ") +
                                     keychainAccount(record));
    }
};

// --- the catalogue ------------------------------------------------------------------------------

TEST_F(AccountTabsTest, FirstLaunchOpensTheLegacyTabAndWritesTheInitialCatalogueWithoutNetwork) {
    AccountTabs& controller = makeTabs();

    ASSERT_EQ(controller.tabs().size(), 1);
    EXPECT_EQ(controller.tabs().at(0)->id(), AccountTabCatalog::legacyID());
    // The legacy tab's session has no profile id, whereas the tab that replaces a closed one
    // carries its own id there.
    EXPECT_EQ(controller.tabs().at(0)->session().profileID(), std::nullopt);
    EXPECT_EQ(controller.selected(), controller.tabs().at(0));
    EXPECT_EQ(storedCatalog(), AccountTabCatalog::initial());
    EXPECT_EQ(controller.storageError(), std::nullopt);
    EXPECT_TRUE(controller.canAdd());
    EXPECT_TRUE(keychain->calls.isEmpty()) << "no session is restored before start()";
    EXPECT_EQ(fake.requestCount(), 0);
}

// Restoring writes the catalogue back only when the stored bytes are not what the program would
// write: every launch restores, and each write rewrites the settings file.
struct CatalogueWriteRow {
    const char* name;
    enum class Stored { Nothing, AsWritten, OtherSpelling } stored;
    int expectedStores;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const CatalogueWriteRow& row, std::ostream* out) {
    *out << row.name;
}

class AccountTabsCatalogueWriteTest : public AccountTabsTest,
                                      public ::testing::WithParamInterface<CatalogueWriteRow> {};

TEST_P(AccountTabsCatalogueWriteTest, RestoringWritesTheCatalogueBackOnlyWhenItsBytesWouldChange) {
    const CatalogueWriteRow& row = GetParam();
    using Stored = CatalogueWriteRow::Stored;
    if (row.stored != Stored::Nothing) {
        (void)storeCatalog(2, 1);
        if (row.stored == Stored::OtherSpelling) {
            // The stored text is parsed and written again with indentation, so the values stay
            // equal and only the bytes differ.
            const QByteArray written = *defaults.data(AccountTabCatalog::defaultsKey());
            defaults.setData(AccountTabCatalog::defaultsKey(),
                             QJsonDocument::fromJson(written).toJson(QJsonDocument::Indented));
        }
    }
    const auto before = storedCatalog();
    // Taken after the preparation, whose own writes must not be counted.
    const int storesBefore = defaults.stores();
    AccountTabs& controller = makeTabs();

    EXPECT_EQ(defaults.stores() - storesBefore, row.expectedStores);
    ASSERT_TRUE(storedCatalog().has_value());
    EXPECT_EQ(*storedCatalog(), before.value_or(AccountTabCatalog::initial()));
    // Whether or not a write was needed, the stored bytes end up as the program's own encoding, so
    // another launch would find nothing to change.
    EXPECT_EQ(defaults.data(AccountTabCatalog::defaultsKey()), controller.catalog().encode());
}

INSTANTIATE_TEST_SUITE_P(
    Launches, AccountTabsCatalogueWriteTest,
    ::testing::Values(CatalogueWriteRow{"FirstLaunch", CatalogueWriteRow::Stored::Nothing, 1},
                      CatalogueWriteRow{"StoredAsWritten", CatalogueWriteRow::Stored::AsWritten, 0},
                      CatalogueWriteRow{"StoredInAnotherSpelling", CatalogueWriteRow::Stored::OtherSpelling,
                                        1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountTabsTest, UnreadableCatalogueIsLeftUntouchedUntilARetryCanReadIt) {
    // Well-formed JSON that is still refused as a catalogue: the schema is 2 where the catalogues
    // built in these tests carry 1, the record list is empty and the selected id is not a UUID.
    const QByteArray unreadable = R"({"schema":2,"records":[],"selectedID":"x"})";
    defaults.setData(AccountTabCatalog::defaultsKey(), unreadable);
    AccountTabs& controller = makeTabs();
    // There are no tabs to start yet, but the controller remembers that it was started, and the
    // successful retry below relies on that.
    controller.start();

    EXPECT_TRUE(controller.tabs().isEmpty());
    EXPECT_EQ(controller.selected(), nullptr);
    EXPECT_EQ(controller.storageError(),
              text("Не удалось прочитать вкладки аккаунтов. Сессии и ключи не удалены."));
    EXPECT_FALSE(controller.canAdd());
    // Adding and selecting store the catalogue when it is readable, so here they have to do
    // nothing. A retry that fails again must not write either.
    controller.add();
    controller.select(AccountTabCatalog::legacyID());
    controller.restoreCatalog();
    EXPECT_TRUE(controller.tabs().isEmpty());
    EXPECT_EQ(defaults.data(AccountTabCatalog::defaultsKey()), unreadable) << "nothing may overwrite it";

    // Repaired meanwhile: the retry builds the tabs and, the controller being started, starts them.
    const auto records = storeCatalog(2, 1);
    storeToken(records[1], anna);
    QSignalSpy errors(&controller, &AccountTabs::storageErrorChanged);
    QSignalSpy tabList(&controller, &AccountTabs::tabsChanged);
    controller.restoreCatalog();

    EXPECT_EQ(controller.storageError(), std::nullopt);
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(tabList.size(), 1);
    EXPECT_EQ(tabIDs(), QList<QUuid>({records[0].id, records[1].id}));
    EXPECT_EQ(controller.selectedID(), records[1].id);
    EXPECT_TRUE(controller.canAdd());
    // Acceptance needs a restored session, and start() was not called again, so it was the retry
    // that started this tab.
    EXPECT_TRUE(waitAccepted(controller.tabs().at(1), anna.id));
}

TEST_F(AccountTabsTest, StartingTwiceRestoresEveryTabOnce) {
    const auto records = storeCatalog(2);
    storeToken(records[0], anna);
    AccountTabs& controller = startedTabs({{0, anna.id}});
    controller.start();
    drainPostedEvents();

    EXPECT_EQ(restoresOf(records[0]), 1);
    EXPECT_EQ(restoresOf(records[1]), 1);
}

// A launch starts the tab on screen first; the others start a moment later, all the same, unless
// one of them is selected first.
TEST_F(AccountTabsTest, SelectedTabStartsFirstAndTheOthersOnceTheDelayHasPassed) {
    // Index 1 is selected, so starting in list order would show up as an early look-up for record
    // 0.
    const auto records = storeCatalog(3, 1);
    storeToken(records[0], anna);
    storeToken(records[1], boris);
    AccountTabs& controller = makeTabs();
    controller.startSelectedFirst();
    ASSERT_TRUE(waitAccepted(controller.tabs().at(1), boris.id));
    drainPostedEvents();
    // The controller counts as started although its waiting tabs do not; the overload taking a tab
    // asks about that tab alone.
    EXPECT_TRUE(controller.isStarted());
    EXPECT_EQ(restoresOf(records[0]), 0);
    EXPECT_EQ(restoresOf(records[2]), 0);
    EXPECT_FALSE(controller.isStarted(controller.tabs().at(0)));

    // One millisecond short of the delay nothing may happen, and the last millisecond brings the
    // start, which pins the delay exactly.
    clock.advance(AccountTabs::kBackgroundStartDelay - std::chrono::milliseconds(1));
    drainPostedEvents();
    EXPECT_EQ(restoresOf(records[0]), 0);
    clock.advance(std::chrono::milliseconds(1));
    // The tab not on screen gets its account, and with it its notifications and calls, as before.
    EXPECT_TRUE(waitAccepted(controller.tabs().at(0), anna.id));
    // Without a token this tab gets no account to wait for, so its keychain look-up is the sign
    // that it was started.
    EXPECT_TRUE(waitUntil([&] { return restoresOf(records[2]) == 1; }));
    EXPECT_EQ(restoresOf(records[1]), 1);
    EXPECT_EQ(restoresOf(records[0]), 1);
}

// A way in which a tab still waiting for the delay has to start before it runs out. The waiting
// tab is at index 1 of three with index 0 selected, so an offset of 1 or closing the selected tab
// both lead to it.
struct WaitingTabRow {
    const char* name;
    enum class Then { Select, SelectNext, CloseSelected, StartAll } then;
};

void PrintTo(const WaitingTabRow& row, std::ostream* out) {
    *out << row.name;
}

class AccountTabsWaitingTabTest : public AccountTabsTest,
                                  public ::testing::WithParamInterface<WaitingTabRow> {};

TEST_P(AccountTabsWaitingTabTest, WaitingTabStartsAtOnceWhenShownOrAllStartAndThenOnlyOnce) {
    const auto records = storeCatalog(3, 0);
    storeToken(records[1], boris);
    AccountTabs& controller = makeTabs();
    controller.startSelectedFirst();
    drainPostedEvents();
    ASSERT_EQ(restoresOf(records[1]), 0);

    switch (GetParam().then) {
    case WaitingTabRow::Then::Select:
        controller.select(records[1].id);
        break;
    case WaitingTabRow::Then::SelectNext:
        controller.selectNext(1);
        break;
    case WaitingTabRow::Then::CloseSelected:
        controller.close(controller.tabs().at(0));
        break;
    case WaitingTabRow::Then::StartAll:
        controller.start();
        break;
    }
    // Looked up by id, since closing the first tab moves this one from index 1 to index 0.
    AccountTab* waiting = controller.tab(records[1].id);
    ASSERT_NE(waiting, nullptr);
    EXPECT_TRUE(waitAccepted(waiting, boris.id)) << "without the clock moving";
    EXPECT_EQ(restoresOf(records[1]), 1);

    // Lets the delay run out after the early start. The third tab must have started by now, while
    // the second must not be looked up again.
    clock.advance(AccountTabs::kBackgroundStartDelay);
    EXPECT_TRUE(waitUntil([&] { return restoresOf(records[2]) == 1; }));
    drainPostedEvents();
    EXPECT_EQ(restoresOf(records[1]), 1) << "a tab started early is not started again";
}

INSTANTIATE_TEST_SUITE_P(Ways, AccountTabsWaitingTabTest,
                         ::testing::Values(WaitingTabRow{"Selected", WaitingTabRow::Then::Select},
                                           WaitingTabRow{"CycledTo", WaitingTabRow::Then::SelectNext},
                                           WaitingTabRow{"SelectedInPlaceOfAClosedTab",
                                                         WaitingTabRow::Then::CloseSelected},
                                           WaitingTabRow{"EveryTabStarted", WaitingTabRow::Then::StartAll}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountTabsTest, ControllerGoneBeforeTheDelayStartsNothingMore) {
    const auto records = storeCatalog(2, 0);
    makeTabs().startSelectedFirst();
    drainPostedEvents();
    // Destroys the controller while its delayed start is still pending on the clock.
    tabs.reset();
    clock.advance(AccountTabs::kBackgroundStartDelay);
    drainPostedEvents();
    EXPECT_EQ(restoresOf(records[1]), 0);
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(AccountTabsTest, NinthTabIsRefusedAndTheEighthIsSelectedAndStarted) {
    // Seven stored tabs leave room for one more: the first add reaches the limit of eight, and the
    // second has to change nothing.
    const auto records = storeCatalog(7);
    AccountTabs& controller = startedTabs();

    controller.add();
    ASSERT_EQ(controller.tabs().size(), 8);
    const AccountTab* eighth = controller.tabs().back();
    EXPECT_EQ(controller.selected(), eighth);
    EXPECT_FALSE(controller.canAdd());
    EXPECT_EQ(storedCatalog()->records().size(), 8u);
    EXPECT_TRUE(waitUntil([&] { return restoresOf(eighth->record()) == 1; }))
        << "a tab added after start starts";

    // The raw bytes are kept, so a refused add is seen to leave the records, the selection and the
    // encoding alone.
    const auto stored = defaults.data(AccountTabCatalog::defaultsKey());
    controller.add();
    EXPECT_EQ(controller.tabs().size(), 8);
    EXPECT_EQ(defaults.data(AccountTabCatalog::defaultsKey()), stored);
}

// --- cycling ------------------------------------------------------------------------------------

struct CycleRow {
    const char* name;
    int count;
    int selected;
    int offset;
    int expected;
};

class AccountTabsCycleTest : public AccountTabsTest, public ::testing::WithParamInterface<CycleRow> {};

TEST_P(AccountTabsCycleTest, SelectionMovesByTheOffsetAndWrapsAroundAtEitherEnd) {
    const CycleRow& row = GetParam();
    const auto records = storeCatalog(row.count, row.selected);
    AccountTabs& controller = makeTabs();

    controller.selectNext(row.offset);

    EXPECT_EQ(controller.selectedID(), records.at(row.expected).id);
    EXPECT_EQ(storedCatalog()->selectedID(), records.at(row.expected).id);
}

// The new index is selected plus offset, modulo the count, brought into the range from 0 to count
// - 1. In the full turn backwards 1 - 4 gives -3, which has to become 1 with four tabs, whereas
// the C++ % operator alone would leave -3.
INSTANTIATE_TEST_SUITE_P(Offsets, AccountTabsCycleTest,
                         ::testing::Values(CycleRow{"NextFromTheMiddle", 3, 1, 1, 2},
                                           CycleRow{"NextFromTheLastWrapsToTheFirst", 3, 2, 1, 0},
                                           CycleRow{"PreviousFromTheFirstWrapsToTheLast", 3, 0, -1, 2},
                                           CycleRow{"OneTabSelectsItselfAgain", 1, 0, 1, 0},
                                           CycleRow{"FullTurnBackwards", 4, 1, -4, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- closing ------------------------------------------------------------------------------------

TEST_F(AccountTabsTest, TabWithACallUnderWayCannotCloseUntilTheCallEnds) {
    const auto records = storeCatalog(2);
    const QString token = storeToken(records[0], anna);
    AccountTabs& controller = startedTabs({{0, anna.id}});
    AccountTab* tab = controller.tabs().at(0);
    // Counts changes of closability: one when the call arrives and one when it ends, hence the 2
    // below.
    QSignalSpy closable(tab, &AccountTab::canCloseChanged);

    ASSERT_TRUE(run(tab->calls().receiveInvitation(IncomingCallInvite{
                        .callID = kTabsCall, .peerName = text("Борис"), .media = CallState::Media::Audio}))
                    .ok());
    EXPECT_FALSE(tab->canClose());
    // The refused close must leave no trace: tab, account and notice stay as they were, and the
    // closing flag is not set.
    controller.close(tab);
    drainPostedEvents();
    EXPECT_EQ(controller.tabs().size(), 2);
    EXPECT_FALSE(tab->isClosing());
    EXPECT_EQ(tab->acceptedAccountID(), anna.id);
    EXPECT_EQ(controller.notice(), std::nullopt) << "the refusal is silent";

    tab->calls().endCall();
    EXPECT_TRUE(tab->canClose());
    EXPECT_EQ(closable.size(), 2);
    // After the close the raw pointer may dangle, so from then on only this one is asked about the
    // tab.
    const QPointer<AccountTab> closed(tab);
    controller.close(tab);

    EXPECT_EQ(tabIDs(), QList<QUuid>({records[1].id}));
    EXPECT_EQ(recordIDs(*storedCatalog()), QList<QUuid>({records[1].id}));
    EXPECT_FALSE(notifications->isPolling(records[0].id));
    EXPECT_FALSE(hasStoredToken(records[0]));
    ASSERT_TRUE(fake.waitForRequestsTo("/mobile/logout"));
    EXPECT_EQ(revokedTokens(), QStringList({token}));
    EXPECT_FALSE(accounts.isTokenActive(token));
    // Closed from outside any event loop, the tab waits for one to be deleted; run its turn here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull()) << "the closed tab is released";
}

TEST_F(AccountTabsTest, ClosingAnUnlockedTabLocksItsChatsOnTheServiceBeforeItsSessionEnds) {
    const auto records = storeCatalog(1);
    const QString token = storeToken(records[0], anna);
    AccountTabs& controller = startedTabs({{0, anna.id}});
    AccountTab* tab = controller.tabs().at(0);
    ASSERT_TRUE(unlockChats(*tab, anna.id));

    controller.close(tab);

    ASSERT_TRUE(fake.waitForRequestsTo("/mobile/logout"));
    ASSERT_TRUE(fake.waitForRequestsTo("/mobile/chat/lock"));
    const auto lock = fake.requestsTo("POST", "/mobile/chat/lock");
    ASSERT_EQ(lock.size(), 1);
    // The lock has to carry the closed tab's own token, so the request must be prepared while the
    // session still holds it.
    EXPECT_EQ(lock.at(0).header("Authorization"), "Bearer " + token.toUtf8());
}

TEST_F(AccountTabsTest, ClosingTheOnlyTabLeavesOneFreshTabSelectedAndStarted) {
    // Built by hand because no catalogue is stored: the first launch creates the legacy tab, and
    // this record tells the helpers where its token is kept.
    const Record legacy(AccountTabCatalog::legacyID(), true);
    const QString token = storeToken(legacy, anna);
    AccountTabs& controller = startedTabs({{0, anna.id}});

    // The list is not left empty: a new tab takes the closed one's place before close returns.
    controller.close(controller.tabs().at(0));

    ASSERT_EQ(controller.tabs().size(), 1);
    const AccountTab* fresh = controller.tabs().at(0);
    EXPECT_NE(fresh->id(), AccountTabCatalog::legacyID());
    EXPECT_FALSE(fresh->record().usesLegacyStorage);
    EXPECT_EQ(fresh->session().profileID(), fresh->id());
    EXPECT_EQ(controller.selected(), fresh);
    EXPECT_EQ(storedCatalog(), AccountTabCatalog(1, {fresh->record()}, fresh->id()));
    // The look-up is waited for first, because hasSession would be false anyway before the restore
    // had run.
    EXPECT_TRUE(waitUntil([&] { return restoresOf(fresh->record()) == 1; }));
    EXPECT_FALSE(fresh->session().hasSession());
    EXPECT_FALSE(hasStoredToken(legacy));
    ASSERT_TRUE(fake.waitForRequestsTo("/mobile/logout"));
    EXPECT_EQ(revokedTokens(), QStringList({token}));
}

} // namespace
