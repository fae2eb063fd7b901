#pragma once

#include "live/LiveModel.h"

#include <QString>

#include <QCoroTask>

#include <exception>

// How a signed action on a request ended, as the screens react to it: a cancelled authorization
// shows nothing, any other failure shows its text.
struct RequestActionOutcome {
    enum class Kind { Succeeded, Cancelled, Failed };

    Kind kind = Kind::Succeeded;
    QString failure; // the text to show, only for Failed

    // A null error is a success.
    [[nodiscard]] static RequestActionOutcome of(const std::exception_ptr& error);
};

// Awaits the action to its end and never throws. A view starts it with QCoro::connect, so that the
// outcome reaches only a view that still exists; the action itself runs on either way.
[[nodiscard]] QCoro::Task<RequestActionOutcome> outcomeOf(QCoro::Task<LiveActionResult> action);
