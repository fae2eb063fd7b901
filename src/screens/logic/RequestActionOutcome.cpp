/*
 * Awaits a signed action and reduces its end to a kind and a failure text, dropping the action's
 * own result.
 */
#include "screens/logic/RequestActionOutcome.h"

#include "core/Errors.h"
#include "live/LiveSession.h"

RequestActionOutcome RequestActionOutcome::of(const std::exception_ptr& error) {
    if (!error) {
        return {Kind::Succeeded, {}};
    }
    if (LiveSession::isAuthorizationCancellation(error)) {
        return {Kind::Cancelled, {}};
    }
    return {Kind::Failed, describeError(error)};
}

QCoro::Task<RequestActionOutcome> outcomeOf(QCoro::Task<LiveActionResult> action) {
    // Stays null unless the action throws, and of() reads null as success.
    std::exception_ptr error;
    try {
        co_await std::move(action);
    } catch (...) {
        error = std::current_exception();
    }
    co_return RequestActionOutcome::of(error);
}
