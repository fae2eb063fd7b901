/*
 * Checks how the end of an action on people is turned into an outcome and what the invitation
 * sheet then keeps. An exception is sorted into succeeded, failed with a text, or cancelled
 * without one; outcomeOf() does the same for a whole coroutine, so its caller gets a value and not
 * a throw. The invitation state takes such outcomes one by one, and the last suite follows its
 * link and its error separately through each kind.
 */
#include "screens/logic/PeopleActions.h"

#include "core/Errors.h"

#include "support/Coro.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

using Kind = ActionOutcome::Kind;

struct OutcomeCase {
    const char* name;
    // A function and not a finished exception, so each one is made inside the running test.
    std::function<std::exception_ptr()> error;
    Kind kind;
    const char* failure;
};

void PrintTo(const OutcomeCase& row, std::ostream* out) {
    *out << row.name;
}

// Throws nothing itself: it returns a function that wraps a copy of the error. E is deduced from
// the argument, so the exception keeps its concrete type, which the sorting depends on.
template <class E>
std::function<std::exception_ptr()> raise(E error) {
    return [error] { return std::make_exception_ptr(error); };
}

class PeopleActionOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(PeopleActionOutcomeTest, CancelsShowNothingOtherFailuresShowTheirText) {
    const OutcomeCase& c = GetParam();
    // A null exception_ptr means that nothing was thrown and counts as success.
    const ActionOutcome outcome = ActionOutcome::of(c.error());
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.failure, QString::fromUtf8(c.failure));
}

// The type alone doesn't decide. The same authentication error is a cancel with the user-cancel
// code, where its text "x" is dropped, but a failure with its text shown when biometry is locked
// out.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeopleActionOutcomeTest,
    ::testing::Values(
        OutcomeCase{"Success", [] { return std::exception_ptr(); }, Kind::Succeeded, ""},
        OutcomeCase{"ServiceRefusal", raise(LiveError(QString::fromUtf8("Пользователь не найден."))),
                    Kind::Failed, "Пользователь не найден."},
        OutcomeCase{"BusySession",
                    raise(LiveError(QString::fromUtf8("Дождитесь завершения предыдущего действия."))),
                    Kind::Failed, "Дождитесь завершения предыдущего действия."},
        OutcomeCase{"CancelledTask", raise(CancellationError()), Kind::Cancelled, ""},
        OutcomeCase{
            "OwnerCheckCancelledByUser",
            raise(LocalAuthenticationError(LocalAuthenticationError::kUserCancel, QStringLiteral("x"))),
            Kind::Cancelled, ""},
        OutcomeCase{"OwnerCheckLockedOut",
                    raise(LocalAuthenticationError(LocalAuthenticationError::kBiometryLockout,
                                                   QString::fromUtf8("Заблокировано"))),
                    Kind::Failed, "Заблокировано"},
        OutcomeCase{
            "BrowserLoginCancelled",
            raise(WebAuthenticationError(WebAuthenticationError::kCanceledLogin, QStringLiteral("x"))),
            Kind::Cancelled, ""}),
    [](const auto& info) { return std::string(info.param.name); });

QCoro::Task<LiveActionResult> answering(LiveActionResult result) {
    co_return result;
}

// The co_return after the throw is never reached, but it makes this function a coroutine: the
// exception ends up in the task and not in the caller that creates it.
QCoro::Task<LiveActionResult> failing(QString message) {
    throw LiveError(std::move(message));
    co_return LiveActionResult{};
}

// The same for a task without a result, here with a cancellation.
QCoro::Task<void> failingVoid() {
    throw CancellationError();
    co_return;
}

TEST(PeopleActionsTest, OutcomeOfCarriesTheResultOrTheFailureAndNeverThrows) {
    const QUrl link(QStringLiteral("https://velarin.invalid/invite/x"));
    auto succeeded = testing_support::run(outcomeOf(answering(LiveActionResult{std::nullopt, link})));
    ASSERT_TRUE(succeeded.ok());
    EXPECT_EQ(succeeded.value->kind, Kind::Succeeded);
    EXPECT_EQ(succeeded.value->result.inviteURL, link);

    // ok() speaks of the outer task: it holds although the inner one threw, because the exception
    // has become an outcome. The kind below is what tells of the failure.
    auto failed = testing_support::run(outcomeOf(failing(QStringLiteral("nope"))));
    ASSERT_TRUE(failed.ok());
    EXPECT_EQ(failed.value->kind, Kind::Failed);
    EXPECT_EQ(failed.value->failure, QStringLiteral("nope"));

    // A void task has no result to carry, yet its exception is sorted in the same way.
    auto cancelled = testing_support::run(outcomeOf(failingVoid()));
    ASSERT_TRUE(cancelled.ok());
    EXPECT_EQ(cancelled.value->kind, Kind::Cancelled);
}

// --- what the invitation sheet keeps

const QUrl kOld(QStringLiteral("https://velarin.invalid/invite/old"));
const QUrl kNew(QStringLiteral("https://velarin.invalid/invite/new"));

struct InviteCase {
    const char* name;
    PeopleInviteState before;
    ActionOutcome outcome;
    // Both states are written as link, then error; an empty pair of braces means neither is
    // present.
    PeopleInviteState after;
};

void PrintTo(const InviteCase& row, std::ostream* out) {
    *out << row.name;
}

class PeopleInviteStateTest : public ::testing::TestWithParam<InviteCase> {};

TEST_P(PeopleInviteStateTest, LatestSuccessShowsItsLinkAndErrorsStay) {
    const InviteCase& c = GetParam();
    // The row is constant, so the outcome is applied to a copy.
    PeopleInviteState state = c.before;
    state.apply(c.outcome);
    EXPECT_EQ(state.invite, c.after.invite);
    EXPECT_EQ(state.error, c.after.error);
}

// `link` may be absent, since an action can succeed without returning an invitation.
ActionOutcome success(std::optional<QUrl> link) {
    return {Kind::Succeeded, LiveActionResult{std::nullopt, std::move(link)}, {}};
}

// Link and error move independently. A success sets the link to whatever came back, even nothing,
// and leaves an earlier error standing; a failure sets the error and leaves the link; a cancel
// touches neither.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeopleInviteStateTest,
    ::testing::Values(
        InviteCase{"FirstLink", {}, success(kNew), {kNew, std::nullopt}},
        InviteCase{"NewLinkReplacesTheOld", {kOld, std::nullopt}, success(kNew), {kNew, std::nullopt}},
        InviteCase{"AnswerWithoutLinkRemovesTheOld", {kOld, std::nullopt}, success(std::nullopt), {}},
        InviteCase{"SuccessKeepsAnEarlierError",
                   {std::nullopt, QStringLiteral("boom")},
                   success(kNew),
                   {kNew, QStringLiteral("boom")}},
        InviteCase{"FailureKeepsTheLink",
                   {kOld, std::nullopt},
                   {Kind::Failed, {}, QStringLiteral("boom")},
                   {kOld, QStringLiteral("boom")}},
        InviteCase{"CancelChangesNothing",
                   {kOld, QStringLiteral("boom")},
                   {Kind::Cancelled, {}, {}},
                   {kOld, QStringLiteral("boom")}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
