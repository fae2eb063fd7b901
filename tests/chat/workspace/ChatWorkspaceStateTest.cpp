/*
 * Checks the state behind the chat workspace: its empty starting values, the change signals of its
 * setters and a clear that depends on the stored value. The signal checks are table-driven: a row
 * pairs one signal with one setter call, and the shared body makes that call twice on a fresh
 * state. The peer constant is shared by those rows and by the clearing test.
 */
#include "chat/workspace/ChatWorkspaceState.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

TEST(ChatWorkspaceStateTest, StartsClosedAndEmpty) {
    const ChatWorkspaceState state;
    EXPECT_FALSE(state.importing() || state.showingPairing() || state.showingRequestComposer() ||
                 state.isAtBottom() || state.showsSearch() || state.showingSharedContent());
    EXPECT_FALSE(state.previewImage() || state.requestDecision() || state.requestActionError() ||
                 state.positionedPeerID() || state.openingPeerID() || state.openingReadSequence() ||
                 state.unreadBoundaryID() || state.loadingOlderPeerID() || state.jumpToMessageID() ||
                 state.listError());
    EXPECT_EQ(state.messagesWhileAway(), 0);
    EXPECT_TRUE(state.searchText().isEmpty() && state.globalSearchText().isEmpty());
}

struct NotifyCase {
    const char* name;
    // The text made by SIGNAL(), which QSignalSpy looks up at run time. A misspelt signature still
    // compiles, but the spy then counts nothing and the row fails with 0.
    const char* signal;
    std::function<void(ChatWorkspaceState&)> change;
};

class ChatWorkspaceStateNotifyTest : public testing::TestWithParam<NotifyCase> {};

// Sheets bind to these values: a repeated value must not reopen or re-close anything.
TEST_P(ChatWorkspaceStateNotifyTest, EmitsOnceForAChangeAndNotForTheSameValue) {
    ChatWorkspaceState state;
    QSignalSpy spy(&state, GetParam().signal);
    GetParam().change(state);
    // The second call repeats the stored value. A setter that stays silent gives 0 here, one that
    // emits without comparing gives 2.
    GetParam().change(state);
    EXPECT_EQ(spy.count(), 1);
}

const QUuid kStatePeer = QUuid::fromString(u"6f1c2b9e-0d4a-4c1e-9a57-3b2d8e0f7a11");
const ChatImagePreview kStatePreview{kStatePeer, QUrl::fromLocalFile(QStringLiteral("/tmp/a.png"))};

// The zero row needs an unset sequence to differ from a stored 0: the state starts unset, so
// setting 0 is a change and has to emit.
INSTANTIATE_TEST_SUITE_P(
    Fields, ChatWorkspaceStateNotifyTest,
    testing::Values(
        NotifyCase{"Pairing", SIGNAL(showingPairingChanged()), [](auto& s) { s.setShowingPairing(true); }},
        NotifyCase{"Preview", SIGNAL(previewImageChanged()),
                   [](auto& s) { s.setPreviewImage(kStatePreview); }},
        NotifyCase{"Decision", SIGNAL(requestDecisionChanged()),
                   [](auto& s) {
                       s.setRequestDecision(ChatRequestDecision{kStatePeer, ApprovalStatus::Rejected});
                   }},
        NotifyCase{"ReadSequenceZero", SIGNAL(openingReadSequenceChanged()),
                   [](auto& s) { s.setOpeningReadSequence(qint64{0}); }},
        NotifyCase{"Search", SIGNAL(globalSearchTextChanged()),
                   [](auto& s) { s.setGlobalSearchText(QStringLiteral(" ")); }},
        NotifyCase{"Away", SIGNAL(messagesWhileAwayChanged()), [](auto& s) { s.setMessagesWhileAway(3); }},
        NotifyCase{"ListError", SIGNAL(listErrorChanged()),
                   [](auto& s) { s.setListError(QStringLiteral("Ошибка сервера.")); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChatWorkspaceStateTest, ClearingADecisionOnlyMatchesTheSameDecision) {
    ChatWorkspaceState state;
    const ChatRequestDecision approve{kStatePeer, ApprovalStatus::Approved};
    const ChatRequestDecision reject{kStatePeer, ApprovalStatus::Rejected};
    state.setRequestDecision(reject);
    // Both decisions name the same peer, so a comparison by peer alone would wrongly clear the
    // rejection here.
    state.clearRequestDecisionIf(approve);
    EXPECT_EQ(state.requestDecision(), reject) << "same request, other status";
    state.clearRequestDecisionIf(reject);
    EXPECT_FALSE(state.requestDecision());
}

} // namespace
