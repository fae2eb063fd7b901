/*
 * Converts between request statuses and the narrower set of outcomes a decision can hold, and
 * builds a text id from the result. fromStatus() and status() are inverses for the three outcomes,
 * so a status survives the round trip.
 */
#include "chat/timeline/ChatRequestDecision.h"

#include "core/Uuid.h"

ChatRequestDecision::ChatRequestDecision(QUuid requestID, Outcome outcome)
    : m_requestID(requestID)
    , m_outcome(outcome) {}

std::optional<ChatRequestDecision> ChatRequestDecision::fromStatus(const QUuid& requestID,
                                                                   ApprovalStatus status) {
    switch (status) {
    case ApprovalStatus::Approved:
        return ChatRequestDecision(requestID, Outcome::approve);
    case ApprovalStatus::Rejected:
        return ChatRequestDecision(requestID, Outcome::reject);
    case ApprovalStatus::Cancelled:
        return ChatRequestDecision(requestID, Outcome::cancel);
    case ApprovalStatus::Pending:
        break;
    }
    return std::nullopt;
}

ApprovalStatus ChatRequestDecision::status() const {
    switch (m_outcome) {
    case Outcome::approve:
        return ApprovalStatus::Approved;
    case Outcome::reject:
        return ApprovalStatus::Rejected;
    case Outcome::cancel:
        return ApprovalStatus::Cancelled;
    }
    // The switch covers every enumerator; this return only serves a value outside the enum.
    return ApprovalStatus::Cancelled;
}

QString ChatRequestDecision::id() const {
    // The status is part of the id, so two different decisions on one request have different ids.
    return canonicalUuid(m_requestID) + QLatin1Char(':') + rawValue(status());
}
