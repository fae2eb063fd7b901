/*
 * Checks the path of a decision on a request: which decisions a request offers, how each one is
 * titled and marked, what action is sent for it, and how the result is reported. Offers depend on
 * status and direction together, while the title, the destructive mark and the action depend on
 * the decision alone, with the request's id added to the action's data. The last table turns the
 * error of a finished action into an outcome kind and a failure text.
 */
#include "screens/logic/ActionOutcome.h"
#include "screens/logic/RequestDecision.h"

#include "core/Errors.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <ostream>

namespace {

using namespace Qt::StringLiterals;
using S = ApprovalStatus;
using D = ApprovalDirection;

struct OfferCase {
    const char* name;
    S status;
    D direction;
    // Compared as a vector, so the order counts as well as the contents; empty means that nothing
    // is offered.
    std::vector<S> decisions;
};

void PrintTo(const OfferCase& row, std::ostream* out) {
    *out << row.name;
}

class RequestDecisionOfferTest : public ::testing::TestWithParam<OfferCase> {};

// Only status and direction are set on the request; the other fields keep their defaults, so the
// offer must not depend on them.
TEST_P(RequestDecisionOfferTest, OnlyPendingRequestsOfferDecisionsByDirection) {
    const OfferCase& c = GetParam();
    LiveRequest item;
    item.status = c.status;
    item.direction = c.direction;
    EXPECT_EQ(availableDecisions(item), c.decisions);
}

// A pending incoming request offers approve and then reject, while a pending outgoing one can only
// be cancelled. The decided rows expect an empty list in either direction.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestDecisionOfferTest,
    ::testing::Values(OfferCase{"PendingIncoming", S::Pending, D::Incoming, {S::Approved, S::Rejected}},
                      OfferCase{"PendingOutgoing", S::Pending, D::Outgoing, {S::Cancelled}},
                      OfferCase{"ApprovedIncoming", S::Approved, D::Incoming, {}},
                      OfferCase{"RejectedIncoming", S::Rejected, D::Incoming, {}},
                      OfferCase{"CancelledOutgoing", S::Cancelled, D::Outgoing, {}},
                      OfferCase{"ApprovedOutgoing", S::Approved, D::Outgoing, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ActionCase {
    const char* name;
    S decision;
    QString title;
    bool destructive;
    QString kind;
    QByteArray data; // compact JSON with sorted keys
};

void PrintTo(const ActionCase& row, std::ostream* out) {
    *out << row.name;
}

class RequestDecisionActionTest : public ::testing::TestWithParam<ActionCase> {};

// The id is written upper case in the test on purpose: the wire form is lower case.
const QUuid kRequestID = QUuid::fromString(u"{8F14E45F-CEEA-467F-A0E6-5D3C1B2A9E01}"_s);

// Comparing the serialized bytes is stricter than looking up keys: an extra key, a braced id or an
// id in upper case would make the strings differ.
TEST_P(RequestDecisionActionTest, EachDecisionSendsItsKindAndData) {
    const ActionCase& c = GetParam();
    EXPECT_EQ(decisionTitle(c.decision), c.title);
    EXPECT_EQ(isDestructive(c.decision), c.destructive);
    const DecisionAction action = decisionAction(kRequestID, c.decision);
    EXPECT_EQ(action.kind, c.kind);
    EXPECT_EQ(QJsonDocument(action.data).toJson(QJsonDocument::Compact), c.data);
}

// Approve and reject share the kind "decide_request" and differ only in the "approve" flag. Cancel
// has its own kind and sends the id alone. Reject and cancel are both marked destructive, approve
// is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestDecisionActionTest,
    ::testing::Values(ActionCase{"Approve", S::Approved, u"Подтвердить"_s, false, u"decide_request"_s,
                                 R"({"approve":true,"id":"8f14e45f-ceea-467f-a0e6-5d3c1b2a9e01"})"},
                      ActionCase{"Reject", S::Rejected, u"Отклонить"_s, true, u"decide_request"_s,
                                 R"({"approve":false,"id":"8f14e45f-ceea-467f-a0e6-5d3c1b2a9e01"})"},
                      ActionCase{"Cancel", S::Cancelled, u"Отменить заявку"_s, true, u"cancel_request"_s,
                                 R"({"id":"8f14e45f-ceea-467f-a0e6-5d3c1b2a9e01"})"}),
    [](const auto& info) { return std::string(info.param.name); });

struct OutcomeCase {
    const char* name;
    std::exception_ptr error;
    ActionOutcome::Kind kind;
    QString failure;
};

void PrintTo(const OutcomeCase& row, std::ostream* out) {
    *out << row.name;
}

class RequestActionOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

// Both fields are checked in each row, so a cancelled outcome that still carried a text would fail
// here.
TEST_P(RequestActionOutcomeTest, CancelledAuthorizationsShowNothingOtherFailuresTheirText) {
    const OutcomeCase& c = GetParam();
    const ActionOutcome outcome = ActionOutcome::of(c.error);
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.failure, c.failure);
}

using K = ActionOutcome::Kind;

// Here the two authentication rows differ in their code: user cancel gives Cancelled and loses its
// "x", biometry lockout gives Failed and keeps its message. A LiveError also passes its message
// through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestActionOutcomeTest,
    ::testing::Values(
        OutcomeCase{"Success", nullptr, K::Succeeded, {}},
        OutcomeCase{"CancelledTask", std::make_exception_ptr(CancellationError()), K::Cancelled, {}},
        OutcomeCase{
            "TouchPromptCancelledByUser",
            std::make_exception_ptr(LocalAuthenticationError(LocalAuthenticationError::kUserCancel, u"x"_s)),
            K::Cancelled,
            {}},
        OutcomeCase{"TouchPromptLockedOut",
                    std::make_exception_ptr(LocalAuthenticationError(
                        LocalAuthenticationError::kBiometryLockout, u"Заблокировано"_s)),
                    K::Failed, u"Заблокировано"_s},
        OutcomeCase{"Refusal",
                    std::make_exception_ptr(LiveError(u"Дождитесь завершения предыдущего действия."_s)),
                    K::Failed, u"Дождитесь завершения предыдущего действия."_s}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
