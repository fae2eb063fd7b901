#include "chat/workspace/ChatRequestDecision.h"

#include "core/Uuid.h"

QString ChatRequestDecision::id() const {
    return canonicalUuid(requestID) + QLatin1Char(':') + QString(rawValue(status));
}

QString ChatRequestDecision::buttonTitle() const {
    switch (status) {
    case ApprovalStatus::Approved:
        return QStringLiteral("Подтвердить");
    case ApprovalStatus::Rejected:
        return QStringLiteral("Отклонить");
    case ApprovalStatus::Cancelled:
        return QStringLiteral("Отменить заявку");
    case ApprovalStatus::Pending:
        break;
    }
    return QStringLiteral("Продолжить");
}

QString ChatRequestDecision::actionKind() const {
    return status == ApprovalStatus::Cancelled ? QStringLiteral("cancel_request")
                                               : QStringLiteral("decide_request");
}

QJsonObject ChatRequestDecision::actionData() const {
    QJsonObject data{{QStringLiteral("id"), canonicalUuid(requestID)}};
    if (status != ApprovalStatus::Cancelled) {
        data.insert(QStringLiteral("approve"), status == ApprovalStatus::Approved);
    }
    return data;
}
