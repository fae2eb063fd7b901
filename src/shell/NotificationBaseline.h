#pragma once

#include "live/LiveModel.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

// What the last completed polling pass saw of one account, stored per account so that each event
// is announced once, across restarts too.
struct NotificationBaseline {
    QSet<QUuid> incomingRequestIDs;               // incoming and pending
    QSet<QString> contactRequestIDs;              // every friend request
    QHash<QUuid, ApprovalStatus> requestStatuses; // every request; for a repeated id the last one wins

    [[nodiscard]] static NotificationBaseline fromSnapshot(const LiveSnapshot& snapshot);
    // The user-defaults key of the account: the key belongs to the account, not to a tab.
    [[nodiscard]] static QString defaultsKey(const QString& accountID);

    // {"incomingRequestIDs": [upper-case UUID], "contactRequestIDs": [text],
    //  "requestStatuses": {upper-case UUID: status wire value}}; lists sorted.
    [[nodiscard]] QByteArray encode() const;
    // None for anything that is not exactly that shape: an unreadable baseline counts as absent.
    [[nodiscard]] static std::optional<NotificationBaseline> decode(const QByteArray& json);

    friend bool operator==(const NotificationBaseline&, const NotificationBaseline&) = default;
};

// One system notification that a pass announces.
struct NotificationEvent {
    QString title;
    QString body;
    QString route;
    QString identifier; // the same at every pass for the same event

    friend bool operator==(const NotificationEvent&, const NotificationEvent&) = default;
};

// The events of `snapshot` against the previous baseline, in announcement order: new incoming
// pending requests, then new friend requests, then decisions on own requests that were pending.
[[nodiscard]] std::vector<NotificationEvent> notificationEvents(const LiveSnapshot& snapshot,
                                                                const NotificationBaseline& previous);
