/*
 * Checks the delayed start of the global search's load and what happens when a search hit is
 * chosen. The loader follows the query in the workspace state and waits on a virtual clock, so the
 * tests type text, advance time by hand and count the loads. The navigation tests use a fake set
 * of services that records each selection, then look at the state for the jump target and the
 * query. Posted events have to be run after a change or a started task before the result is
 * examined.
 */
#include "chat/workspace/ChatGlobalSearchLoader.h"
#include "chat/workspace/ChatSearchNavigation.h"
#include "chat/workspace/ChatWorkspaceServices.h"
#include "chat/workspace/ChatWorkspaceState.h"
#include "support/Coro.h"
#include "support/PostedEvents.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace global_search_test {

const QUuid kAnna = QUuid::fromString(u"6f1c2b9e-0d4a-4c1e-9a57-3b2d8e0f7a11");
const QUuid kBoris = QUuid::fromString(u"0a0a0a0a-0000-4000-8000-000000000001");

class ChatGlobalSearchLoaderTest : public ::testing::Test {
protected:
    // State, clock and counter stand before the loader because it receives pointers to the first
    // two and its callback raises the third. Members are destroyed in reverse order, so the loader
    // goes first and never outlives what it uses.
    ChatWorkspaceState state;
    VirtualClock clock;
    int loads = 0;
    ChatGlobalSearchLoader loader{&state, &clock, [this]() -> QCoro::Task<void> {
                                      ++loads;
                                      co_return;
                                  }};

    // Posted events run at once, so the loader has dealt with the new text before the test moves
    // the clock.
    void type(const QString& text) {
        state.setGlobalSearchText(text);
        testing_support::runPosted();
    }
    // Moves the clock by exactly one pause, then runs the events that the woken wait has led to.
    void pause() {
        clock.advance(ChatGlobalSearchLoader::kPause);
        testing_support::runPosted();
    }
};

// 200 ms go by between the first and the third keystroke without a load, as each change of the
// query restarts the wait. Only the full pause after the last one lets a single load through, and
// later typing can start another.
TEST_F(ChatGlobalSearchLoaderTest, BurstOfKeystrokesStartsOneLoadAfterThePause) {
    type(QStringLiteral("п"));
    clock.advance(100ms);
    type(QStringLiteral("пр"));
    clock.advance(100ms);
    type(QStringLiteral("при"));
    EXPECT_EQ(loads, 0);
    pause();
    EXPECT_EQ(loads, 1);
    type(QStringLiteral("прив"));
    pause();
    EXPECT_EQ(loads, 2);
}

// The padded word trims to the query already loaded, so it is no change. Three blanks trim to an
// empty query, which is a change but has nothing to search for.
TEST_F(ChatGlobalSearchLoaderTest, OnlyAChangeOfTheTrimmedQueryLoads) {
    type(QStringLiteral("привет"));
    pause();
    type(QStringLiteral(" привет \n"));
    pause();
    EXPECT_EQ(loads, 1);
    type(QStringLiteral("   "));
    pause();
    EXPECT_EQ(loads, 1);
}

TEST_F(ChatGlobalSearchLoaderTest, EmptyingTheQueryInTheMiddleOfAPauseLoadsNothing) {
    type(QStringLiteral("a"));
    type(QString());
    pause();
    EXPECT_EQ(loads, 0);
    // Counting no loads is not enough: the wait itself must be gone too, not merely end without
    // effect.
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(ChatGlobalSearchLoaderStartTest, TheQueryAtStartIsNoChange) {
    ChatWorkspaceState state;
    // Has to be set before the loader is built, since the query found at construction is the
    // baseline for later changes.
    state.setGlobalSearchText(QStringLiteral("a"));
    VirtualClock clock;
    int loads = 0;
    ChatGlobalSearchLoader loader(&state, &clock, [&]() -> QCoro::Task<void> {
        ++loads;
        co_return;
    });
    clock.advance(1s);
    testing_support::runPosted();
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(clock.sleepers(), 0u);
}

// Selecting records the ID and makes it the current one, as the navigation code expects of real
// services. The other operations do nothing or return fixed answers.
class RecordingServices final : public ChatWorkspaceServices {
public:
    std::optional<QUuid> selected;
    QList<QUuid> selects;

    [[nodiscard]] std::optional<QUuid> lastPeerID() const override { return std::nullopt; }
    [[nodiscard]] bool isUnlocked() const override { return true; }
    [[nodiscard]] bool hasPeer(const QUuid&) const override { return true; }
    [[nodiscard]] std::optional<QUuid> selectedPeerID() const override { return selected; }
    [[nodiscard]] std::optional<QString> storeError() const override { return std::nullopt; }
    [[nodiscard]] std::optional<QString> gateError() const override { return std::nullopt; }
    void rememberOpenConversation(std::optional<QUuid>) override {}
    QCoro::Task<void> activate() override { co_return; }
    QCoro::Task<void> select(QUuid id) override {
        selects.append(id);
        selected = id;
        co_return;
    }
    QCoro::Task<void> refreshChat() override { co_return; }
    QCoro::Task<void> refreshAccount() override { co_return; }
};

// The message ID is the same on every call, so an expectation can build the hit again and compare
// IDs.
chat_search::Hit hit(const QUuid& peer) {
    ChatDisplayedMessage message;
    message.id = QUuid(7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9);
    return chat_search::Hit{peer, message};
}

// The hit's peer is already selected, yet one more selection is expected.
TEST(ChatSearchNavigationTest, GlobalHitSelectsEvenTheOpenConversationJumpsAndEmptiesTheQuery) {
    RecordingServices services;
    services.selected = kAnna;
    ChatWorkspaceState state;
    state.setGlobalSearchText(QStringLiteral("привет"));
    testing_support::start(chat_search::openGlobalHit(&services, &state, hit(kAnna)));
    testing_support::runPosted();
    EXPECT_EQ(services.selects, QList<QUuid>{kAnna});
    EXPECT_EQ(state.jumpToMessageID(), hit(kAnna).message.id);
    EXPECT_TRUE(state.globalSearchText().isEmpty());
}

TEST(ChatSearchNavigationTest, PanelHitSelectsOnlyAnotherConversationAndClosesThePanelKeepingTheQuery) {
    RecordingServices services;
    services.selected = kAnna;
    ChatWorkspaceState state;
    state.setShowsSearch(true);
    state.setSearchText(QStringLiteral("привет"));
    testing_support::start(chat_search::openPanelHit(&services, &state, hit(kAnna)));
    testing_support::runPosted();
    EXPECT_TRUE(services.selects.isEmpty());
    EXPECT_FALSE(state.showsSearch());
    EXPECT_EQ(state.searchText(), QStringLiteral("привет"));
    EXPECT_EQ(state.jumpToMessageID(), hit(kAnna).message.id);

    // With nothing selected, the hit's peer counts as another conversation. The list then holds
    // just this one selection, which also confirms that the first hit added none.
    services.selected.reset();
    testing_support::start(chat_search::openPanelHit(&services, &state, hit(kBoris)));
    testing_support::runPosted();
    EXPECT_EQ(services.selects, QList<QUuid>{kBoris});
}

} // namespace global_search_test
