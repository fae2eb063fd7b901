/*
 * Runs one approve, reject or cancel decision through the session's signed action against the
 * fixture's account service, and checks both what the service received and what the workspace
 * state shows afterwards. A table row scripts a refusal by the presence check, a refusal by the
 * service, or neither. The test puts the decision into the state as the waiting one, performs it,
 * then compares the recorded action, the error text and whether the decision is gone. Refusals and
 * answers must be scripted before the performer runs.
 */
#include "../../live/AccountSessionFixture.h"

#include "chat/workspace/ChatRequestDecisionPerformer.h"
#include "chat/workspace/ChatWorkspaceState.h"

namespace {

// Written in upper case on purpose of comparison: the expected bodies below hold the same id in
// lower case, so the rows also fix the spelling that is sent.
const QUuid kSessionRequest = QUuid::fromString(u"0F8FAD5B-D9CB-469F-A165-70867728950E");

struct SessionDecisionCase {
    const char* name;
    ApprovalStatus status;
    std::optional<int> touchIDRefusal;
    std::optional<QByteArray> serviceRefusal; // the action's answer body, status 400
    // expectations
    const char* sentData; // compact JSON of the performed action, "" when none reached the service
    std::optional<QString> shownError;
    bool decisionCleared;
};

class ChatRequestDecisionSessionTest : public AccountSessionFixture,
                                       public testing::WithParamInterface<SessionDecisionCase> {};

// Through the session's own signed action, against the account service.
TEST_P(ChatRequestDecisionSessionTest, PerformsTheSignedActionAndShowsOnlyRealFailures) {
    const auto& row = GetParam();
    bound();
    autoConfirm(anna.id);
    if (row.touchIDRefusal) {
        presence->refuseWith(*row.touchIDRefusal);
    }
    const ChatRequestDecision decision{kSessionRequest, row.status};
    if (row.serviceRefusal) {
        // The handler is registered under the kind the decision itself reports, so one body serves
        // both the approve/reject and the cancel rows. The answer body is copied into the lambda.
        accounts.setActionHandler(decision.actionKind(), [body = *row.serviceRefusal](const auto&) {
            return testing_support::Response::json(400, body);
        });
    } else {
        accounts.setActionHandler(decision.actionKind(),
                                  [](const auto&) { return testing_support::Response::json(200, "{}"); });
    }
    ChatWorkspaceState state;
    state.setRequestDecision(decision);
    ChatRequestDecisionPerformer performer(std::make_shared<LiveChatRequestActions>(session.get()), &state);

    // Completes without an error in refused rows too: a refusal has to end up in the state, not
    // escape from the performer.
    ASSERT_TRUE(testing_support::run(performer.perform(decision)).ok());

    const auto& performed = accounts.performedActions();
    if (QByteArray(row.sentData).isEmpty()) {
        EXPECT_TRUE(performed.isEmpty());
    } else {
        ASSERT_EQ(performed.size(), 1);
        EXPECT_EQ(performed[0].kind, decision.actionKind());
        // QJsonObject keeps its keys sorted, so the compact text is stable and "approve" comes
        // before "id" whatever order they were inserted in.
        EXPECT_EQ(QJsonDocument(performed[0].data).toJson(QJsonDocument::Compact), QByteArray(row.sentData));
    }
    EXPECT_EQ(state.requestActionError(), row.shownError);
    EXPECT_EQ(!state.requestDecision().has_value(), row.decisionCleared);
}

INSTANTIATE_TEST_SUITE_P(
    Decisions, ChatRequestDecisionSessionTest,
    testing::Values(SessionDecisionCase{"Approve", ApprovalStatus::Approved, std::nullopt, std::nullopt,
                                        R"({"approve":true,"id":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
                                        std::nullopt, true},
                    SessionDecisionCase{"CancelOwn", ApprovalStatus::Cancelled, std::nullopt, std::nullopt,
                                        R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e"})", std::nullopt,
                                        true},
                    SessionDecisionCase{"ServiceRefuses", ApprovalStatus::Rejected, std::nullopt,
                                        QByteArray(R"({"error":"Заявка уже решена."})"),
                                        R"({"approve":false,"id":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
                                        QStringLiteral("Заявка уже решена."), false},
                    SessionDecisionCase{"OwnerCheckCancelledShowsNothing", ApprovalStatus::Approved, -2,
                                        std::nullopt, "", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
