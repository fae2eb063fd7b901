#include "screens/logic/PeopleActions.h"

#include "core/Errors.h"
#include "live/LiveSession.h"

PeopleActionOutcome PeopleActionOutcome::of(const std::exception_ptr& error, LiveActionResult result) {
    if (!error) {
        return {Kind::Succeeded, std::move(result), {}};
    }
    if (LiveSession::isAuthorizationCancellation(error)) {
        return {Kind::Cancelled, {}, {}};
    }
    return {Kind::Failed, {}, describeError(error)};
}

QCoro::Task<PeopleActionOutcome> peopleOutcomeOf(QCoro::Task<LiveActionResult> action) {
    try {
        LiveActionResult result = co_await std::move(action);
        co_return PeopleActionOutcome::of(nullptr, std::move(result));
    } catch (...) {
        co_return PeopleActionOutcome::of(std::current_exception());
    }
}

QCoro::Task<PeopleActionOutcome> peopleOutcomeOf(QCoro::Task<void> action) {
    try {
        co_await std::move(action);
    } catch (...) {
        co_return PeopleActionOutcome::of(std::current_exception());
    }
    co_return PeopleActionOutcome::of(nullptr);
}

void PeopleInviteState::apply(const PeopleActionOutcome& outcome) {
    switch (outcome.kind) {
    case PeopleActionOutcome::Kind::Succeeded:
        invite = outcome.result.inviteURL;
        break;
    case PeopleActionOutcome::Kind::Failed:
        error = outcome.failure;
        break;
    case PeopleActionOutcome::Kind::Cancelled:
        break;
    }
}
