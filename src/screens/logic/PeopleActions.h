#pragma once

#include "live/LiveModel.h"

#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <exception>
#include <optional>

// How a signed action of the people screens ended, as the screens react to it: a cancelled
// authorization shows nothing, any other failure shows its text.
struct PeopleActionOutcome {
    enum class Kind { Succeeded, Cancelled, Failed };

    Kind kind = Kind::Succeeded;
    LiveActionResult result; // only for Succeeded
    QString failure;         // the text to show, only for Failed

    // A null error is a success with `result`.
    [[nodiscard]] static PeopleActionOutcome of(const std::exception_ptr& error,
                                                LiveActionResult result = {});
};

// Await the action to its end and never throw. A view starts them with QCoro::connect, so that the
// outcome reaches only a view that still exists; the action itself runs on either way.
[[nodiscard]] QCoro::Task<PeopleActionOutcome> peopleOutcomeOf(QCoro::Task<LiveActionResult> action);
[[nodiscard]] QCoro::Task<PeopleActionOutcome> peopleOutcomeOf(QCoro::Task<void> action);

// The invitation sheet's link and error after a creation ended. A success shows the answer's link
// only (an answer without one removes the link shown before) and keeps an earlier error text; a
// failure shows its text and keeps the link; a cancellation changes nothing.
struct PeopleInviteState {
    std::optional<QUrl> invite;
    std::optional<QString> error;

    void apply(const PeopleActionOutcome& outcome);
};
