/*
 * Turns the end of an awaited action, a result or an exception, into a value that a screen can
 * switch on. Both outcomeOf overloads await the task, catch whatever it throws and leave the
 * sorting to of(). From that value errorAfter works out which error text stays on screen.
 */
#include "screens/logic/ActionOutcome.h"

#include "core/Errors.h"
#include "live/LiveSession.h"

ActionOutcome ActionOutcome::of(const std::exception_ptr& error, LiveActionResult result) {
    if (!error) {
        return {Kind::Succeeded, std::move(result), {}};
    }
    // Tested before the general failure: a cancellation also arrives as an exception and would
    // otherwise be shown as an error.
    if (LiveSession::isAuthorizationCancellation(error)) {
        return {Kind::Cancelled, {}, {}};
    }
    return {Kind::Failed, {}, describeError(error)};
}

std::optional<QString> ActionOutcome::errorAfter(std::optional<QString> shown) const {
    switch (kind) {
    case Kind::Succeeded:
        return std::nullopt;
    case Kind::Failed:
        return failure;
    case Kind::Cancelled:
        break;
    }
    return shown;
}

QCoro::Task<ActionOutcome> outcomeOf(QCoro::Task<LiveActionResult> action) {
    try {
        LiveActionResult result = co_await std::move(action);
        co_return ActionOutcome::of(nullptr, std::move(result));
    } catch (...) {
        co_return ActionOutcome::of(std::current_exception());
    }
}

QCoro::Task<ActionOutcome> outcomeOf(QCoro::Task<void> action) {
    try {
        co_await std::move(action);
    } catch (...) {
        co_return ActionOutcome::of(std::current_exception());
    }
    co_return ActionOutcome::of(nullptr);
}
