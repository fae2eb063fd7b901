// The search panel and the search over all chats as widgets, and both mounted in a workspace over a
// real account tab.

#include "RootViewFixture.h"

#include "ChatStoreFixture.h"

#include "chat/ui/ChatConversationHeaderView.h"
#include "chat/ui/ChatConversationListView.h"
#include "chat/ui/ChatGlobalSearchView.h"
#include "chat/ui/ChatSearchHitButton.h"
#include "chat/ui/ChatSearchPanelView.h"
#include "chat/ui/ChatWorkspaceView.h"
#include "chat/workspace/ChatGlobalSearchLoader.h"
#include "chat/workspace/ChatWorkspaceState.h"
#include "support/PostedEvents.h"
#include "support/VirtualClock.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using testing_support::waitUntil;

namespace search_views_test {

const QUuid kPeer = QUuid::fromString(u"0a0a0a0a-0000-4000-8000-00000000000b");

// The id depends on n alone, so a test can build the message again with the same number and
// compare ids. The minute wraps at 60 and is padded to two digits: 3 gives 10:03, 61 gives 10:01.
ChatDisplayedMessage textMessage(int n, QString text, int minute = 0) {
    ChatDisplayedMessage m;
    m.id = QUuid(uint(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 5);
    m.text = std::move(text);
    m.sentAt = QStringLiteral("2026-12-01T10:%1:00Z").arg(minute % 60, 2, 10, QLatin1Char('0'));
    return m;
}

// Ids start at 1 while the texts count from 0: hits(31) holds messages 1 to 31, reading "привет 0"
// to "привет 30". They all share one peer and one time.
QList<chat_search::Hit> hits(int count) {
    QList<chat_search::Hit> out;
    for (int n = 0; n < count; ++n) {
        out.append(chat_search::Hit{kPeer, textMessage(n + 1, QStringLiteral("привет %1").arg(n))});
    }
    return out;
}

TEST(ChatSearchPanelViewTest, FieldFollowsTheQueryAndCloseEmptiesIt) {
    ChatWorkspaceState state;
    state.setShowsSearch(true);
    ChatSearchPanelView panel(&state);
    // A child widget counts as visible only when its parents are, so the checks on the results
    // area need the panel shown.
    panel.show();
    EXPECT_FALSE(panel.resultsArea()->isVisible()) << "nothing typed, no results area";

    QTest::keyClicks(panel.field(), QStringLiteral("  "));
    // The blanks must reach the state untrimmed.
    EXPECT_EQ(state.searchText(), QStringLiteral("  "));
    EXPECT_TRUE(panel.resultsArea()->isVisible()) << "blanks are typed text: an empty area";
    EXPECT_LE(panel.resultsArea()->maximumHeight(), ChatSearchPanelView::kResultsMaxHeight);

    // The other direction: a query set in the state replaces what was typed in the field.
    state.setSearchText(QStringLiteral("при"));
    EXPECT_EQ(panel.field()->text(), QStringLiteral("при"));

    panel.closeButton()->click();
    EXPECT_FALSE(state.showsSearch());
    EXPECT_TRUE(state.searchText().isEmpty());
    EXPECT_TRUE(panel.field()->text().isEmpty());
}

TEST(ChatSearchPanelViewTest, ShowsTheFirstThirtyHitsAsPlainTextAndAnnouncesAClick) {
    ChatWorkspaceState state;
    ChatSearchPanelView panel(&state);
    // One more than the panel shows, so the cut at thirty is visible: index 29 is the last button
    // and index 30 gives null.
    QList<chat_search::Hit> many = hits(31);
    many[0].message.text = QStringLiteral("<b>жирный</b>");
    panel.setHits(many, {ChatPeer{kPeer, QStringLiteral("<i>Борис</i>"), QStringLiteral("#b"), 1}});
    ASSERT_EQ(panel.shownHits().size(), 30);
    EXPECT_EQ(panel.hitButton(30), nullptr);
    auto* first = qobject_cast<ChatSearchHitButton*>(panel.hitButton(0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(first->titleLabel()->text(), QStringLiteral("<i>Борис</i>"));
    EXPECT_EQ(first->textLabel()->textFormat(), Qt::PlainText);

    QSignalSpy chosen(&panel, &ChatSearchPanelView::hitChosen);
    qobject_cast<QAbstractButton*>(panel.hitButton(1))->click();
    ASSERT_EQ(chosen.count(), 1);
    // Index 1 is the message with number 2, so the signal has to carry the hit of the clicked row
    // and not simply the first.
    EXPECT_EQ(chosen.front().front().value<chat_search::Hit>().message.id, many[1].message.id);

    // This hit's peer is not in the list passed along with it, so the title falls back to a
    // general word.
    panel.setHits({chat_search::Hit{QUuid::createUuid(), textMessage(9, QStringLiteral("x"))}}, {});
    EXPECT_EQ(qobject_cast<ChatSearchHitButton*>(panel.hitButton(0))->titleLabel()->text(),
              QStringLiteral("Диалог"));
}

TEST(ChatGlobalSearchViewTest, TypingABurstStartsOneLoadAndResultsReplaceTheRowsOnlyForARealQuery) {
    ChatWorkspaceState state;
    VirtualClock clock;
    int loads = 0;
    // The load finishes without suspending, so the counter tells how many loads were started.
    ChatGlobalSearchLoader loader(&state, &clock, [&]() -> QCoro::Task<void> {
        ++loads;
        co_return;
    });
    ChatConversationListView list;
    ChatGlobalSearchView search(&state, &list);
    list.setGlobalSearch(search.fieldRow(), search.results());
    // This connection swaps the conversation rows and the results; the search view only announces
    // which of the two should show.
    QObject::connect(&search, &ChatGlobalSearchView::showsResultsChanged, &list,
                     &ChatConversationListView::showSearchResults);
    list.show();
    EXPECT_FALSE(search.clearButton()->isVisible());

    // A blank is enough for the clear button but not for the results, unlike in the search panel,
    // where blanks already open the area.
    QTest::keyClicks(search.field(), QStringLiteral(" "));
    EXPECT_TRUE(search.clearButton()->isVisible());
    EXPECT_FALSE(search.results()->isVisible()) << "blanks keep the conversation rows";
    EXPECT_TRUE(list.list()->isVisible());

    QTest::keyClicks(search.field(), QStringLiteral("meet"));
    // Posted events run while the clock stands still, which shows that the pause holds the load
    // back and not merely an undelivered event.
    testing_support::runPosted();
    EXPECT_EQ(loads, 0) << "no load while typing goes on";
    // One full pause after the last key starts a single load for the whole burst.
    clock.advance(ChatGlobalSearchLoader::kPause);
    testing_support::runPosted();
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(search.results()->isVisible());
    EXPECT_FALSE(list.list()->isVisible());

    // One hit over the limit: fifty stay, so index 49 is the last button.
    search.setHits(hits(51), {});
    EXPECT_EQ(search.shownHits().size(), 50);
    EXPECT_NE(search.hitButton(49), nullptr);
    EXPECT_EQ(search.hitButton(50), nullptr);

    search.clearButton()->click();
    EXPECT_TRUE(state.globalSearchText().isEmpty());
    EXPECT_TRUE(search.field()->text().isEmpty());
    EXPECT_TRUE(list.list()->isVisible());
    // Another full pause passes after clearing, and the count must stay at one: an empty query
    // starts no load.
    clock.advance(ChatGlobalSearchLoader::kPause);
    testing_support::runPosted();
    EXPECT_EQ(loads, 1);
}

// Mounts a workspace over a signed-in, unlocked account with two conversations. Both contain
// "hello" in some letter case, and the later one, at 10:03, is in the conversation that is not
// selected.
class ChatSearchInWorkspaceTest : public RootViewFixture {
protected:
    void SetUp() override {
        signedInTab(anna);
        ASSERT_TRUE(unlockChats(*tab, anna.id));
        ChatWorkspaceView::Services services;
        services.store = &tab->chatStore();
        services.session = &tab->session();
        services.gate = &tab->chatGate();
        services.tabChat = &tab->chatState();
        services.clock = &clock;
        workspace = std::make_unique<ChatWorkspaceView>(services);
        workspace->resize(1000, 640);
        workspace->show();
        borisID = QUuid::fromString(boris.id);
        ChatStore& store = tab->chatStore();
        ChatStoreTestPeer::setPeers(store,
                                    {ChatPeer{borisID, QStringLiteral("Борис"), QStringLiteral("#b"), 7},
                                     ChatPeer{other, QStringLiteral("Вера"), QStringLiteral("#v"), 2}});
        ChatStoreTestPeer::setMessages(store, {{borisID,
                                                {textMessage(1, QStringLiteral("Hello, Anna"), 1),
                                                 textMessage(2, QStringLiteral("bye"), 2)}},
                                               {other, {textMessage(3, QStringLiteral("hello to you"), 3)}}});
        ChatStoreTestPeer::setSelectedPeerID(store, borisID);
    }

    void TearDown() override {
        // The workspace was given raw pointers into the tab, so it goes before the base fixture
        // takes its own things down.
        workspace.reset();
        RootViewFixture::TearDown();
    }

    // The state is reached through the workspace, so this may be called only between SetUp and
    // TearDown.
    ChatWorkspaceState& state() const { return workspace->state(); }

    const QUuid other = QUuid::fromString(u"0a0a0a0a-0000-4000-8000-00000000000c");
    QUuid borisID;
    std::unique_ptr<ChatWorkspaceView> workspace;
};

TEST_F(ChatSearchInWorkspaceTest, HeaderButtonTogglesThePanelWhoseHitJumpsAndClosesIt) {
    ChatSearchPanelView* panel = workspace->searchPanel();
    EXPECT_FALSE(panel->isVisible());
    workspace->header()->searchButton()->click();
    ASSERT_TRUE(panel->isVisible());

    // Typed in capitals to match "Hello, Anna". The other conversation's "hello to you" would
    // match too, but this search covers only the selected one.
    QTest::keyClicks(panel->field(), QStringLiteral("HELLO"));
    ASSERT_EQ(panel->shownHits().size(), 1) << "only the open conversation";
    EXPECT_EQ(panel->shownHits().front().message.id, textMessage(1, {}).id);

    qobject_cast<QAbstractButton*>(panel->hitButton(0))->click();
    ASSERT_TRUE(waitUntil([&] { return state().jumpToMessageID().has_value(); }));
    EXPECT_EQ(*state().jumpToMessageID(), textMessage(1, {}).id);
    EXPECT_FALSE(panel->isVisible());

    workspace->header()->searchButton()->click();
    // Choosing a hit hides the panel but keeps the query, whereas the panel's close button empties
    // it.
    EXPECT_EQ(panel->field()->text(), QStringLiteral("HELLO")) << "the query stays for the next opening";
    EXPECT_EQ(panel->shownHits().size(), 1);
    workspace->header()->searchButton()->click();
    EXPECT_FALSE(state().showsSearch());
}

TEST_F(ChatSearchInWorkspaceTest, GlobalHitOpensItsConversationJumpsAndReturnsTheList) {
    ChatGlobalSearchView* search = workspace->globalSearch();
    QTest::keyClicks(search->field(), QStringLiteral("hello"));
    // Nothing advances the clock here, so these hits have to come from messages the store already
    // holds.
    ASSERT_TRUE(search->results()->isVisible());
    ASSERT_EQ(search->shownHits().size(), 2);
    // 10:03 comes before 10:01, although the other conversation is selected and first in the peer
    // list.
    EXPECT_EQ(search->shownHits().front().peerID, other) << "newest first across conversations";

    qobject_cast<QAbstractButton*>(search->hitButton(0))->click();
    // Waits for the query to empty; by then the jump must already be set, as the next line reads
    // it without waiting.
    ASSERT_TRUE(waitUntil([&] { return state().globalSearchText().isEmpty(); }));
    EXPECT_EQ(state().jumpToMessageID(), textMessage(3, {}).id);
    EXPECT_FALSE(search->results()->isVisible());
    EXPECT_TRUE(workspace->conversationList()->list()->isVisible());
}

TEST_F(ChatSearchInWorkspaceTest, MaterialsButtonOpensTheSheetWhichClosingClearsAndWhichStartsOnMediaAgain) {
    workspace->header()->materialsButton()->click();
    EXPECT_TRUE(state().showingSharedContent());
    // A guarded pointer turns null when the sheet is destroyed, which the check after closing
    // relies on.
    QPointer<ChatSharedContentView> sheet = workspace->sharedContent();
    ASSERT_FALSE(sheet.isNull());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->lists().links.size(), 0);
    // Leaves the default tab, so that the reopened sheet can be seen to start on media again.
    sheet->select(ChatSharedContentTab::links);

    sheet->doneButton()->click();
    EXPECT_FALSE(state().showingSharedContent());
    // Deferred deletions are delivered here by name, since ordinary event processing may leave
    // them pending.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sheet.isNull());

    state().setShowingSharedContent(true);
    ASSERT_NE(workspace->sharedContent(), nullptr);
    EXPECT_EQ(workspace->sharedContent()->selection(), ChatSharedContentTab::media);
    state().setShowingSharedContent(false);
    // The sheet may be gone already or only hidden until its deletion runs, so both are accepted.
    EXPECT_FALSE(workspace->sharedContent() && workspace->sharedContent()->isVisible());
}

} // namespace search_views_test
