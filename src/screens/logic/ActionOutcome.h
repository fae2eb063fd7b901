#pragma once

#include "live/LiveModel.h"

#include <QString>

#include <QCoroTask>

#include <exception>
#include <optional>

// How a signed action of a screen ended, as the screens react to it: a cancelled authorization shows
// nothing, any other failure shows its text.
struct ActionOutcome {
    enum class Kind { Succeeded, Cancelled, Failed };

    Kind kind = Kind::Succeeded;
    LiveActionResult result; // only for Succeeded
    QString failure;         // the text to show, only for Failed

    // A null error is a success with `result`.
    [[nodiscard]] static ActionOutcome of(const std::exception_ptr& error, LiveActionResult result = {});

    // The error a screen shows after this outcome when it showed `shown` before: none after a
    // success, the failure's text, and after a cancellation what was there.
    [[nodiscard]] std::optional<QString> errorAfter(std::optional<QString> shown) const;
};

// Await the action to its end and never throw. A view starts them with async::detach, so that the
// outcome reaches only a view that still exists; the action itself runs on either way.
[[nodiscard]] QCoro::Task<ActionOutcome> outcomeOf(QCoro::Task<LiveActionResult> action);
[[nodiscard]] QCoro::Task<ActionOutcome> outcomeOf(QCoro::Task<void> action);
