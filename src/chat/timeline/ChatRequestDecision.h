#pragma once

#include "live/LiveModel.h"

#include <QString>
#include <QUuid>

#include <optional>

// A decision on an approval request taken in the chat and waiting for confirmation. Only the three
// outcomes a card offers can be held: a "decision" to leave a request pending cannot be made.
class ChatRequestDecision final {
public:
    enum class Outcome { approve, reject, cancel };

    ChatRequestDecision(QUuid requestID, Outcome outcome);

    // Nothing for `Pending`, which no card offers.
    [[nodiscard]] static std::optional<ChatRequestDecision> fromStatus(const QUuid& requestID,
                                                                       ApprovalStatus status);

    [[nodiscard]] const QUuid& requestID() const { return m_requestID; }
    [[nodiscard]] Outcome outcome() const { return m_outcome; }
    // The status the request is asked to reach.
    [[nodiscard]] ApprovalStatus status() const;
    // Lowercased request id, ":", the status's wire value ("…:approved").
    [[nodiscard]] QString id() const;

    friend bool operator==(const ChatRequestDecision&, const ChatRequestDecision&) = default;

private:
    QUuid m_requestID;
    Outcome m_outcome;
};
