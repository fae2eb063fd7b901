/*
 * Writes a decoded LiveSnapshot as compact JSON and compares two snapshots, so that a decode,
 * encode, decode round trip can be checked. encode uses the model's own toJson for people and the
 * request writers here for the rest, while same hands requests to sameRequest and their dates to
 * sameDate. Optional values are left out when absent, and their presence is compared before their
 * content is read. A new snapshot or request field needs both a writer and a comparison here, or
 * the round trip proves nothing about it.
 */
#pragma once

#include "core/Uuid.h"
#include "live/LiveModel.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <optional>

// The account-data answer written back from a decoded LiveSnapshot, and a field-by-field equality
// (the model's request type is deliberately not comparable). For the fuzz targets only: the product
// never writes this answer.
namespace SnapshotJson {

// Converting to UTC first makes the text end in Z, and the format keeps the milliseconds: 10:30 at
// +02:00 becomes 08:30:00.000Z.
inline QJsonValue date(const QDateTime& value) {
    return value.toUTC().toString(Qt::ISODateWithMs);
}

inline QJsonObject friendRequest(const LiveFriendRequest& request) {
    return {{QStringLiteral("id"), request.id}, {QStringLiteral("sender"), request.sender.toJson()}};
}

inline QJsonObject request(const LiveRequest& request) {
    QJsonObject out{
        {QStringLiteral("id"), canonicalUuid(request.id)},
        {QStringLiteral("title"), request.title},
        {QStringLiteral("body"), request.body},
        {QStringLiteral("status"), QString(rawValue(request.status))},
        {QStringLiteral("direction"), QString(rawValue(request.direction))},
        {QStringLiteral("created_at"), date(request.createdAt)},
        {QStringLiteral("person"), request.person.toJson()},
    };
    // An undecided request has no decided_at key at all, rather than a null one.
    if (request.decidedAt) {
        out.insert(QStringLiteral("decided_at"), date(*request.decidedAt));
    }
    return out;
}

// Keeps the order of the items, which matters because same compares the lists by position.
template <class T, class Write>
QJsonArray array(const std::vector<T>& items, Write write) {
    QJsonArray out;
    for (const T& item : items) {
        out.append(write(item));
    }
    return out;
}

inline QByteArray encode(const LiveSnapshot& snapshot) {
    QJsonObject out{
        {QStringLiteral("account"), snapshot.account.toJson()},
        {QStringLiteral("contacts"),
         array(snapshot.contacts, [](const LivePerson& p) { return p.toJson(); })},
        {QStringLiteral("contact_requests"), array(snapshot.contactRequests, &friendRequest)},
        {QStringLiteral("requests"), array(snapshot.requests, &request)},
    };
    if (const auto& meta = snapshot.meta) {
        out.insert(QStringLiteral("meta"),
                   QJsonObject{
                       {QStringLiteral("contacts_has_more"), meta->contactsHasMore},
                       {QStringLiteral("contact_requests_has_more"), meta->contactRequestsHasMore},
                       {QStringLiteral("requests_has_more"), meta->requestsHasMore},
                   });
    }
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

// Dates are equal as instants and both in UTC, as the decoder gives them.
inline bool sameDate(const QDateTime& a, const QDateTime& b) {
    // QDateTime's == compares instants alone, so 10:00 at +02:00 would equal 08:00 UTC; the two
    // timeSpec tests rule that out.
    return a.timeSpec() == Qt::UTC && b.timeSpec() == Qt::UTC && a == b;
}

inline bool sameRequest(const LiveRequest& a, const LiveRequest& b) {
    // Both dates are read only when both are set: differing presence stops at the first test, and
    // two absent dates count as equal.
    const bool sameDecision = a.decidedAt.has_value() == b.decidedAt.has_value() &&
                              (!a.decidedAt || sameDate(*a.decidedAt, *b.decidedAt));
    return a.id == b.id && a.title == b.title && a.body == b.body && a.status == b.status &&
           a.direction == b.direction && sameDate(a.createdAt, b.createdAt) && sameDecision &&
           a.person == b.person;
}

inline bool same(const LiveSnapshot& a, const LiveSnapshot& b) {
    // Equal sizes are settled here because the loops below index b by a's length.
    if (a.account != b.account || a.contacts != b.contacts ||
        a.contactRequests.size() != b.contactRequests.size() || a.requests.size() != b.requests.size() ||
        a.meta.has_value() != b.meta.has_value()) {
        return false;
    }
    for (std::size_t i = 0; i < a.contactRequests.size(); ++i) {
        if (a.contactRequests[i].id != b.contactRequests[i].id ||
            a.contactRequests[i].sender != b.contactRequests[i].sender) {
            return false;
        }
    }
    for (std::size_t i = 0; i < a.requests.size(); ++i) {
        if (!sameRequest(a.requests[i], b.requests[i])) {
            return false;
        }
    }
    // Presence of meta already matches at this point, so testing a alone is enough before reading
    // both.
    return !a.meta || (a.meta->contactsHasMore == b.meta->contactsHasMore &&
                       a.meta->contactRequestsHasMore == b.meta->contactRequestsHasMore &&
                       a.meta->requestsHasMore == b.meta->requestsHasMore);
}

} // namespace SnapshotJson
