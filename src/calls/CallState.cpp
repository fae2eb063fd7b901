/*
 * Sorts the phases of a call into active and not active, with no default case, so that a compiler
 * can warn when a new phase is left out.
 */
#include "calls/CallState.h"

bool CallState::isActive() const {
    switch (phase) {
    case Phase::OutgoingRinging:
    case Phase::IncomingRinging:
    case Phase::Connecting:
    case Phase::Connected:
    case Phase::Reconnecting:
        return true;
    case Phase::Idle:
    case Phase::Ended:
    case Phase::Declined:
    case Phase::Missed:
    case Phase::Busy:
    case Phase::Failed:
    case Phase::PermissionDenied:
    case Phase::Cancelled:
        return false;
    }
    return false;
}
