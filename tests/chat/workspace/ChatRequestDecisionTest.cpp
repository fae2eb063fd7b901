/*
 * Checks how a request decision turns its status into a button and a signed action, and how the
 * performer carries a decision out and reports to the workspace state. The first half is a table
 * over the statuses. The second half drives the performer against a scripted action that waits one
 * second on a virtual clock, so a test can change the state, or destroy it, while the action is
 * still running. Time moves only when a test advances the clock, which must happen before it waits
 * for the outcome.
 */
#include "chat/workspace/ChatRequestDecision.h"
#include "chat/workspace/ChatRequestDecisionPerformer.h"
#include "chat/workspace/ChatWorkspaceState.h"
#include "core/Errors.h"
#include "support/Coro.h"
#include "support/VirtualClock.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

const QUuid kDecisionRequest = QUuid::fromString(u"0F8FAD5B-D9CB-469F-A165-70867728950E");
// A second request, needed to tell the decision being performed from another one that is waiting
// in the state.
const QUuid kDecisionOtherRequest = QUuid::fromString(u"6f1c2b9e-0d4a-4c1e-9a57-3b2d8e0f7a11");

struct DecisionCase {
    const char* name;
    ApprovalStatus status;
    // The request id in lower case, a colon and the status word, so two decisions on one request
    // still have different ids.
    const char* id;
    const char* title;
    bool destructive;
    const char* kind;
    const char* data; // compact JSON
};

class ChatRequestDecisionRuleTest : public testing::TestWithParam<DecisionCase> {};

TEST_P(ChatRequestDecisionRuleTest, ButtonAndSignedActionFollowTheStatus) {
    const auto& row = GetParam();
    const ChatRequestDecision decision{kDecisionRequest, row.status};
    EXPECT_EQ(decision.id(), QString::fromUtf8(row.id));
    EXPECT_EQ(decision.buttonTitle(), QString::fromUtf8(row.title));
    EXPECT_EQ(decision.isDestructive(), row.destructive);
    EXPECT_EQ(decision.actionKind(), QString::fromUtf8(row.kind));
    EXPECT_EQ(QJsonDocument(decision.actionData()).toJson(QJsonDocument::Compact), QByteArray(row.data));
}

// Approved and Rejected share the kind "decide_request" and differ in the approve flag, while
// Cancelled has its own kind and sends no flag. Pending is not a real choice for the user but has
// a fixed result: its data equals that of Rejected, with approve false, so an undecided status can
// never be sent as an approval.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ChatRequestDecisionRuleTest,
    testing::Values(
        DecisionCase{"Approve", ApprovalStatus::Approved, "0f8fad5b-d9cb-469f-a165-70867728950e:approved",
                     "Подтвердить", false, "decide_request",
                     R"({"approve":true,"id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"},
        DecisionCase{"Reject", ApprovalStatus::Rejected, "0f8fad5b-d9cb-469f-a165-70867728950e:rejected",
                     "Отклонить", true, "decide_request",
                     R"({"approve":false,"id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"},
        DecisionCase{"CancelSendsIdOnly", ApprovalStatus::Cancelled,
                     "0f8fad5b-d9cb-469f-a165-70867728950e:cancelled", "Отменить заявку", true,
                     "cancel_request", R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"},
        DecisionCase{"PendingRejects", ApprovalStatus::Pending,
                     "0f8fad5b-d9cb-469f-a165-70867728950e:pending", "Продолжить", true, "decide_request",
                     R"({"approve":false,"id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each action takes one virtual second, then ends as scripted.
class ScriptedActions final : public ChatRequestActions {
public:
    explicit ScriptedActions(VirtualClock& clock)
        : m_clock(clock) {}

    enum class Ending { Success, Failure, Cancel };
    Ending ending = Ending::Success;
    QStringList kinds;
    QList<QJsonObject> data;

    QCoro::Task<void> action(QString kind, QJsonObject body) override {
        kinds << kind;
        data << body;
        // The ending is copied before the wait, so a test that changes it while this action is
        // suspended affects the next action and not this one.
        const Ending scripted = ending;
        auto waiting = m_clock.sleep(1s, {});
        co_await std::move(waiting);
        if (scripted == Ending::Failure) {
            throw LiveError(QStringLiteral("Дождитесь завершения предыдущего действия."));
        }
        if (scripted == Ending::Cancel) {
            throw CancellationError();
        }
    }
    [[nodiscard]] bool isCancellation(const std::exception_ptr& error) const override {
        // The leading colons pick the free function. Without them the name would resolve to this
        // member, which would call itself without end.
        return ::isCancellation(error);
    }

private:
    VirtualClock& m_clock;
};

class ChatRequestDecisionPerformerTest : public testing::Test {
protected:
    // The order of these members matters: the scripted actions keep a reference to the clock, and
    // the performer is given both the actions and the address of the state. Destruction runs in
    // reverse, so the performer goes first and the clock last.
    VirtualClock clock;
    std::shared_ptr<ScriptedActions> scripted = std::make_shared<ScriptedActions>(clock);
    ScriptedActions& actions = *scripted;
    ChatWorkspaceState state;
    ChatRequestDecisionPerformer performer{scripted, &state};

    // Starts the decision, lets `meanwhile` act while it runs, then finishes it.
    void perform(const ChatRequestDecision& decision, const std::function<void()>& meanwhile = {}) {
        auto outcome = testing_support::start(performer.perform(decision));
        if (meanwhile) {
            meanwhile();
        }
        // Matches the one second the scripted action sleeps; a shorter step would leave the
        // outcome unfinished and the wait below would fail.
        clock.advance(1s);
        ASSERT_TRUE(testing_support::waitUntil([&] { return outcome->finished; }));
        EXPECT_TRUE(outcome->ok());
    }
};

TEST_F(ChatRequestDecisionPerformerTest, SuccessClosesTheDialogOfThePerformedDecision) {
    const ChatRequestDecision decision{kDecisionRequest, ApprovalStatus::Approved};
    state.setRequestDecision(decision);
    perform(decision);
    EXPECT_EQ(actions.kinds, QStringList{QStringLiteral("decide_request")});
    EXPECT_FALSE(state.requestDecision());
    EXPECT_FALSE(state.requestActionError());
}

TEST_F(ChatRequestDecisionPerformerTest, SuccessLeavesADecisionHandedOverMeanwhile) {
    const ChatRequestDecision performed{kDecisionRequest, ApprovalStatus::Approved};
    const ChatRequestDecision later{kDecisionOtherRequest, ApprovalStatus::Rejected};
    // Nothing waits when the action starts; the later decision arrives while it runs. On success
    // the performer may clear only the decision it performed, so a different one has to survive.
    perform(performed, [&] { state.setRequestDecision(later); });
    EXPECT_EQ(state.requestDecision(), later);
}

TEST_F(ChatRequestDecisionPerformerTest, FailureShowsItsTextAndKeepsTheWaitingDecision) {
    actions.ending = ScriptedActions::Ending::Failure;
    const ChatRequestDecision waiting{kDecisionOtherRequest, ApprovalStatus::Cancelled};
    // The failed decision and the waiting one concern different requests, so this shows that the
    // error text is set without touching a dialog the failure does not belong to.
    perform({kDecisionRequest, ApprovalStatus::Rejected}, [&] { state.setRequestDecision(waiting); });
    EXPECT_EQ(state.requestActionError(), QStringLiteral("Дождитесь завершения предыдущего действия."));
    EXPECT_EQ(state.requestDecision(), waiting);
}

// Follows one error text through its life: set by a failure, kept while a dialog opens and closes,
// cleared when the next decision starts, and not replaced when that decision ends in a
// cancellation.
TEST_F(ChatRequestDecisionPerformerTest, EarlierFailureStaysUntilTheNextDecisionRunsAndACancelShowsNothing) {
    actions.ending = ScriptedActions::Ending::Failure;
    perform({kDecisionRequest, ApprovalStatus::Rejected});
    ASSERT_TRUE(state.requestActionError());

    // A dialog shown and dismissed performs nothing and keeps the text.
    state.setRequestDecision(ChatRequestDecision{kDecisionRequest, ApprovalStatus::Approved});
    state.setRequestDecision(std::nullopt);
    EXPECT_TRUE(state.requestActionError());

    actions.ending = ScriptedActions::Ending::Cancel;
    // Started by hand instead of through the helper, because the check on the next line has to
    // happen before the clock moves and the action can end.
    auto outcome = testing_support::start(performer.perform({kDecisionRequest, ApprovalStatus::Approved}));
    EXPECT_FALSE(state.requestActionError()) << "cleared as the decision starts";
    clock.advance(1s);
    ASSERT_TRUE(testing_support::waitUntil([&] { return outcome->finished; }));
    EXPECT_FALSE(state.requestActionError());
}

TEST(ChatRequestDecisionPerformerLifetimeTest, WorkspaceGoneWhileTheActionRunsIsLeftAlone) {
    VirtualClock clock;
    auto actions = std::make_shared<ScriptedActions>(clock);
    actions->ending = ScriptedActions::Ending::Failure;
    auto state = std::make_unique<ChatWorkspaceState>();
    auto performer = std::make_unique<ChatRequestDecisionPerformer>(actions, state.get());
    auto outcome = testing_support::start(performer->perform({kDecisionRequest, ApprovalStatus::Approved}));
    // All three are dropped while the action is suspended: the performer, the test's share of the
    // actions, and the state the performer was given as a plain pointer. The failure then arrives
    // with no workspace to show it in, and the task must still finish without an error or a write
    // to the destroyed state.
    performer.reset();
    actions.reset();
    state.reset();
    clock.advance(1s);
    ASSERT_TRUE(testing_support::waitUntil([&] { return outcome->finished; }));
    EXPECT_TRUE(outcome->ok());
}

} // namespace
