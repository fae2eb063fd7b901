#pragma once

#include "live/LiveModel.h"

#include <QJsonObject>
#include <QString>
#include <QUuid>

// A decision on an approval request taken in the chat, waiting for confirmation: the request and the
// status asked for.
struct ChatRequestDecision {
    QUuid requestID;
    ApprovalStatus status = ApprovalStatus::Approved;

    // "<lower-case request id>:<status wire value>".
    [[nodiscard]] QString id() const;
    // The confirmation's single button.
    [[nodiscard]] QString buttonTitle() const;
    // Everything but an approval cannot be taken back.
    [[nodiscard]] bool isDestructive() const { return status != ApprovalStatus::Approved; }
    // The signed action: "cancel_request" with {"id"} for a cancellation, "decide_request" with
    // {"id", "approve"} otherwise ("approve" true only for an approval).
    [[nodiscard]] QString actionKind() const;
    [[nodiscard]] QJsonObject actionData() const;

    friend bool operator==(const ChatRequestDecision&, const ChatRequestDecision&) = default;
};
