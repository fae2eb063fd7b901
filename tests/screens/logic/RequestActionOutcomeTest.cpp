/*
 * Feeds exception pointers to ActionOutcome::of and checks the kind and the failure text it gives
 * back. A null pointer means success, a CancellationError or a local authentication error with the
 * user-cancel code means cancelled with no text, and the remaining table rows fail with the
 * message their error carries. The table at the end supplies one test per row.
 */
#include "screens/logic/ActionOutcome.h"

#include "core/Errors.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using namespace Qt::StringLiterals;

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

TEST_P(RequestActionOutcomeTest, CancelledAuthorizationsShowNothingOtherFailuresTheirText) {
    const OutcomeCase& c = GetParam();
    const ActionOutcome outcome = ActionOutcome::of(c.error);
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.failure, c.failure);
}

using K = ActionOutcome::Kind;

// The user-cancel row carries the text "x" but expects an empty failure, so the text has to be
// dropped. The lockout row throws the same type with another code and keeps its text: the code
// decides, not the type.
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
