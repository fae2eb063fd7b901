/*
 * Carries an action's outcome into the sheet's state, writing only the one field that the outcome
 * concerns.
 */
#include "screens/logic/PeopleActions.h"

void PeopleInviteState::apply(const ActionOutcome& outcome) {
    switch (outcome.kind) {
    case ActionOutcome::Kind::Succeeded:
        invite = outcome.result.inviteURL;
        break;
    case ActionOutcome::Kind::Failed:
        error = outcome.failure;
        break;
    case ActionOutcome::Kind::Cancelled:
        break;
    }
}
