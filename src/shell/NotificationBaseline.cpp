/*
 * Condenses a live snapshot into a record of what was seen, converts that record to and from JSON,
 * and compares a snapshot with an earlier record to produce announcements.
 * NotificationController::process() decodes the stored record, asks for the events against it,
 * delivers them and only then stores the new encoding; storing earlier would lose the events of a
 * pass that stops midway. Nothing here touches storage itself.
 */
#include "shell/NotificationBaseline.h"

#include "core/Utf8Text.h"
#include "core/Uuid.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {
// encode() and decode() share these names. Changing one makes each stored baseline decode to none,
// and the account's next comparison then announces nothing and only records.
constexpr QLatin1StringView kIncomingKey("incomingRequestIDs");
constexpr QLatin1StringView kContactsKey("contactRequestIDs");
constexpr QLatin1StringView kStatusesKey("requestStatuses");

const QString kRequestsRoute = QStringLiteral("requests");
const QString kBaselinePeopleRoute = QStringLiteral("people");

bool isIncomingPending(const LiveRequest& request) {
    return request.direction == ApprovalDirection::Incoming && request.status == ApprovalStatus::Pending;
}

QJsonArray sortedArray(QStringList items) {
    // Sets iterate in no stable order; sorting gives equal sets the same stored text.
    items.sort();
    return QJsonArray::fromStringList(items);
}

// Every element a string, else none.
std::optional<QStringList> strings(const QJsonValue& value) {
    // A missing key arrives as an undefined value and fails here like a wrong type, while an empty
    // array passes and gives an empty list.
    if (!value.isArray()) {
        return std::nullopt;
    }
    QStringList out;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& item : array) {
        if (!item.isString()) {
            return std::nullopt;
        }
        out.append(item.toString());
    }
    return out;
}
} // namespace

NotificationBaseline NotificationBaseline::fromSnapshot(const LiveSnapshot& snapshot) {
    NotificationBaseline baseline;
    for (const LiveRequest& request : snapshot.requests) {
        // An incoming request that is no longer pending drops out of this set, so it would count
        // as new if it became pending again. Its status is recorded below either way.
        if (isIncomingPending(request)) {
            baseline.incomingRequestIDs.insert(request.id);
        }
        baseline.requestStatuses.insert(request.id, request.status);
    }
    for (const LiveFriendRequest& contactRequest : snapshot.contactRequests) {
        baseline.contactRequestIDs.insert(contactRequest.id);
    }
    return baseline;
}

QString NotificationBaseline::defaultsKey(const QString& accountID) {
    return QStringLiteral("velarin.notification-baseline.") + accountID;
}

QByteArray NotificationBaseline::encode() const {
    QStringList incoming;
    for (const QUuid& id : incomingRequestIDs) {
        incoming.append(upperUuid(id));
    }
    QJsonObject statuses;
    for (auto it = requestStatuses.constBegin(); it != requestStatuses.constEnd(); ++it) {
        statuses.insert(upperUuid(it.key()), QString(rawValue(it.value())));
    }
    const QJsonObject root{
        {kIncomingKey, sortedArray(incoming)},
        {kContactsKey, sortedArray(QStringList(contactRequestIDs.begin(), contactRequestIDs.end()))},
        {kStatusesKey, statuses}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<NotificationBaseline> NotificationBaseline::decode(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    const auto incoming = strings(root.value(kIncomingKey));
    const auto contacts = strings(root.value(kContactsKey));
    const QJsonValue statuses = root.value(kStatusesKey);
    if (!incoming || !contacts || !statuses.isObject()) {
        return std::nullopt;
    }
    NotificationBaseline baseline;
    for (const QString& item : *incoming) {
        // One bad id rejects the whole baseline: skipping it would leave a gap, and
        // notificationEvents() would announce that request as new.
        const auto id = parseUuid(item, UuidCase::AnyCase);
        if (!id) {
            return std::nullopt;
        }
        baseline.incomingRequestIDs.insert(*id);
    }
    baseline.contactRequestIDs = QSet<QString>(contacts->begin(), contacts->end());
    const QJsonObject statusMap = statuses.toObject();
    for (auto it = statusMap.constBegin(); it != statusMap.constEnd(); ++it) {
        const auto id = parseUuid(it.key(), UuidCase::AnyCase);
        const auto status =
            it.value().isString() ? approvalStatusFromRaw(it.value().toString()) : std::nullopt;
        if (!id || !status) {
            return std::nullopt;
        }
        baseline.requestStatuses.insert(*id, *status);
    }
    return baseline;
}

std::vector<NotificationEvent> notificationEvents(const LiveSnapshot& snapshot,
                                                  const NotificationBaseline& previous) {
    std::vector<NotificationEvent> events;
    const QString answerBody = text("Откройте Velarin, чтобы посмотреть и ответить.");
    for (const LiveRequest& request : snapshot.requests) {
        if (isIncomingPending(request) && !previous.incomingRequestIDs.contains(request.id)) {
            // The identifier depends on the request id alone, so a pass repeated after a stop
            // produces the same one; the prefix keeps it apart from the other kinds of event.
            events.push_back({text("Новая заявка"), answerBody, kRequestsRoute,
                              QStringLiteral("request-") + upperUuid(request.id)});
        }
    }
    for (const LiveFriendRequest& contactRequest : snapshot.contactRequests) {
        if (!previous.contactRequestIDs.contains(contactRequest.id)) {
            events.push_back({text("Новый запрос в друзья"), answerBody, kBaselinePeopleRoute,
                              QStringLiteral("contact-") + contactRequest.id});
        }
    }
    // A second walk over the same requests, so that decisions follow all new requests and
    // contacts.
    for (const LiveRequest& request : snapshot.requests) {
        const bool decided =
            request.status == ApprovalStatus::Approved || request.status == ApprovalStatus::Rejected;
        const auto before = previous.requestStatuses.constFind(request.id);
        // The end check must precede the dereference of `before`. An outgoing request stored as
        // Pending and now Approved gives one event; once Approved is stored, the next pass gives
        // none. A request first seen already decided has no earlier status and stays silent.
        if (request.direction != ApprovalDirection::Outgoing || !decided ||
            before == previous.requestStatuses.constEnd() || *before != ApprovalStatus::Pending) {
            continue;
        }
        // The status is part of the identifier, so approval and rejection of one request stay
        // distinct.
        const QString wire(rawValue(request.status));
        const QString outcome =
            request.status == ApprovalStatus::Approved ? text("подтверждена") : text("отклонена");
        events.push_back({text("Заявка ") + outcome, text("Откройте Velarin, чтобы посмотреть решение."),
                          kRequestsRoute, QStringLiteral("decision-") + upperUuid(request.id) + u'-' + wire});
    }
    return events;
}
