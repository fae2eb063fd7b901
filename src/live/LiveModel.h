#pragma once

#include <QDateTime>
#include <QHashFunctions>
#include <QJsonObject>
#include <QLatin1StringView>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <QUuid>

#include <array>
#include <optional>
#include <vector>

namespace wire {
class ObjectReader;
}

// Values decoded from the service's JSON answers. Decoders are strict: a missing required key, a
// wrong JSON type or an unknown enumeration text throws DecodingError and no partial value escapes;
// keys a type does not declare are ignored. Optional keys may be absent or null.

enum class ApprovalStatus { Pending, Approved, Rejected, Cancelled };

enum class ApprovalDirection { Incoming, Outgoing };

// Declaration order, which is also the order screens list the statuses in.
[[nodiscard]] constexpr std::array<ApprovalStatus, 4> approvalStatusAllCases() {
    return {ApprovalStatus::Pending, ApprovalStatus::Approved, ApprovalStatus::Rejected,
            ApprovalStatus::Cancelled};
}
[[nodiscard]] QLatin1StringView rawValue(ApprovalStatus status);
[[nodiscard]] QLatin1StringView rawValue(ApprovalDirection direction);
[[nodiscard]] QString title(ApprovalStatus status);
// Name of the symbol image drawn next to the status.
[[nodiscard]] QLatin1StringView symbol(ApprovalStatus status);
[[nodiscard]] std::optional<ApprovalStatus> approvalStatusFromRaw(QStringView raw);
[[nodiscard]] std::optional<ApprovalDirection> approvalDirectionFromRaw(QStringView raw);

inline size_t qHash(ApprovalStatus status, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(status), seed);
}
inline size_t qHash(ApprovalDirection direction, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(direction), seed);
}

struct LivePerson {
    QString id;
    QString nickname;
    std::optional<QString> alias; // the signed-in user's own name for this person
    QString shortID;
    QString contactUUID; // what friends type to add this person; opaque text
    std::optional<QString> role;

    [[nodiscard]] static LivePerson fromJson(const wire::ObjectReader& reader);
    // Optional keys are written only when they hold a value.
    [[nodiscard]] QJsonObject toJson() const;

    // The alias unless it is absent or empty; neither is trimmed.
    [[nodiscard]] QString displayName() const;
    // First grapheme of each of the first two space-separated words of displayName(), case kept.
    [[nodiscard]] QString initials() const;
    [[nodiscard]] bool isAdmin() const;

    friend bool operator==(const LivePerson&, const LivePerson&) = default;
};
[[nodiscard]] size_t qHash(const LivePerson& person, size_t seed = 0) noexcept;

struct LiveFriendRequest {
    QString id;
    LivePerson sender;

    [[nodiscard]] static LiveFriendRequest fromJson(const wire::ObjectReader& reader);
};

// Deliberately not comparable: two answers may carry the same id with different states.
struct LiveRequest {
    QUuid id;
    QString title;
    QString body;
    ApprovalStatus status = ApprovalStatus::Pending;
    ApprovalDirection direction = ApprovalDirection::Incoming;
    QDateTime createdAt; // UTC
    std::optional<QDateTime> decidedAt;
    LivePerson person; // the other party

    // Throws LiveError for a date text in neither internet date-time form.
    [[nodiscard]] static LiveRequest fromJson(const wire::ObjectReader& reader);
};

struct LiveSnapshotMeta {
    bool contactsHasMore = false;
    bool contactRequestsHasMore = false;
    bool requestsHasMore = false;

    [[nodiscard]] static LiveSnapshotMeta fromJson(const wire::ObjectReader& reader);
};

// The account data of one "/mobile/data" answer; lists keep the service's order.
struct LiveSnapshot {
    LivePerson account; // its id is the account id everywhere
    std::vector<LivePerson> contacts;
    std::vector<LiveFriendRequest> contactRequests;
    std::vector<LiveRequest> requests;
    std::optional<LiveSnapshotMeta> meta;

    [[nodiscard]] static LiveSnapshot fromJson(const wire::ObjectReader& reader);
};

// Throws DecodingError for a body of the wrong shape and LiveError for an unreadable date.
[[nodiscard]] LiveSnapshot decodeSnapshot(const QByteArray& body);

struct LiveActionResult {
    std::optional<QString> message;
    std::optional<QUrl> inviteURL;

    // An "invite_url" that does not form a URL is a DecodingError.
    [[nodiscard]] static LiveActionResult fromJson(const wire::ObjectReader& reader);
};

// Timestamps of credentials and device keys stay the service's text: they are only shown.
struct LiveCredential {
    QString id;
    QString name;
    std::optional<QString> details;
    QString addedAt;
    std::optional<QString> lastUsed;

    [[nodiscard]] static LiveCredential fromJson(const wire::ObjectReader& reader);
};

struct LiveDeviceKey {
    QString id;
    QString label;
    std::optional<QString> deviceInfo;
    QString createdAt;
    std::optional<QString> lastUsedAt;
    std::optional<QString> revokedAt;
    QString status;
    bool current = false; // the service's mark of the key this computer signs with

    [[nodiscard]] static LiveDeviceKey fromJson(const wire::ObjectReader& reader);
};

// Assembled from two answers, never decoded whole.
struct LiveSecuritySnapshot {
    std::vector<LiveCredential> credentials;
    bool canRevokeCredential = false;
    std::vector<LiveDeviceKey> deviceKeys;
};

struct LiveGraphNode {
    QString id;
    QString nickname;
    QString shortID;

    [[nodiscard]] static LiveGraphNode fromJson(const wire::ObjectReader& reader);

    friend bool operator==(const LiveGraphNode&, const LiveGraphNode&) = default;
};
[[nodiscard]] size_t qHash(const LiveGraphNode& node, size_t seed = 0) noexcept;

struct LiveGraphEdge {
    QString source; // node ids
    QString target;
    QString kind;

    [[nodiscard]] static LiveGraphEdge fromJson(const wire::ObjectReader& reader);

    friend bool operator==(const LiveGraphEdge&, const LiveGraphEdge&) = default;
};
[[nodiscard]] size_t qHash(const LiveGraphEdge& edge, size_t seed = 0) noexcept;

struct LiveGraph {
    std::vector<LiveGraphNode> nodes;
    std::vector<LiveGraphEdge> edges;

    [[nodiscard]] static LiveGraph fromJson(const wire::ObjectReader& reader);
};
