#pragma once

#include "screens/logic/ActionOutcome.h"

#include <QString>
#include <QUrl>

#include <optional>

// The invitation sheet's link and error after a creation ended. A success shows the answer's link
// only (an answer without one removes the link shown before) and keeps an earlier error text; a
// failure shows its text and keeps the link; a cancellation changes nothing.
struct PeopleInviteState {
    std::optional<QUrl> invite;
    std::optional<QString> error;

    void apply(const ActionOutcome& outcome);
};
