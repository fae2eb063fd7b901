/*
 * Turns the server's JSON answers into the live model's values, and gives those values their wire
 * names, display texts and hashes. Decoders nest: a snapshot decodes its account, contacts and
 * requests, and those in turn decode the persons inside them. The types found in a snapshot have
 * one template each, which fromJson runs over a parsed tree and decodeSnapshot over indexed text,
 * so a changed rule applies to both. The remaining types are read from a tree only.
 */
#include "live/LiveModel.h"

#include "core/Errors.h"
#include "core/IsoDate.h"
#include "core/Json.h"
#include "core/JsonIndex.h"
#include "core/Uuid.h"

#include <QTextBoundaryFinder>

#include <type_traits>

namespace {

using namespace Qt::StringLiterals;

constexpr auto kId = "id"_L1;
constexpr auto kNickname = "nickname"_L1;
constexpr auto kAlias = "alias"_L1;
constexpr auto kShortId = "short_id"_L1;
constexpr auto kContactUuid = "contact_uuid"_L1;
constexpr auto kRole = "role"_L1;
constexpr auto kAdminRole = "admin"_L1;

// Both internet date-time forms (with and without a fraction) are accepted by one parser.
QDateTime parseDate(QStringView text) {
    // Text that does not parse throws instead of giving an invalid QDateTime that would travel on
    // unnoticed.
    const auto parsed = parseInternetDateTime(text);
    if (!parsed) {
        throw LiveError(u"Сервер вернул дату в неизвестном формате."_s);
    }
    return *parsed;
}

// The indexed reader parses a date straight from its text, without a QString for it.
template <class Reader>
QDateTime requiredDate(const Reader& reader, QLatin1StringView key) {
    // The branch not taken is never instantiated, so each reader type needs to offer only the
    // calls of its own branch.
    if constexpr (std::is_same_v<Reader, wire::IndexedObjectReader>) {
        return reader.readString(key, parseDate);
    } else {
        return parseDate(reader.string(key));
    }
}

// A missing date gives nullopt, but text that is present and is not a date still throws through
// parseDate.
template <class Reader>
std::optional<QDateTime> optionalDate(const Reader& reader, QLatin1StringView key) {
    if constexpr (std::is_same_v<Reader, wire::IndexedObjectReader>) {
        return reader.readOptionalString(key, parseDate);
    } else {
        const auto text = reader.optionalString(key);
        return text ? std::optional(parseDate(*text)) : std::nullopt;
    }
}

QString firstGrapheme(QStringView word) {
    // What a reader sees as one character may take several QChars, such as a letter with a
    // combining accent or an emoji stored as a surrogate pair; taking just the first QChar would
    // cut it apart.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word.data(), word.size());
    const qsizetype end = finder.toNextBoundary();
    // toNextBoundary gives -1 when it finds no boundary, and the whole word is used then.
    return word.first(end > 0 ? end : word.size()).toString();
}

// Presence goes into the hash as well as the text, so a missing alias and an empty one feed it
// different input.
size_t hashOptional(const std::optional<QString>& value, size_t seed) {
    return value ? qHashMulti(seed, true, *value) : qHash(false, seed);
}

} // namespace

// These strings are also what decodeRequest and approvalStatusFromRaw match against, so changing
// one changes what is accepted from the server as well as what is written.
QLatin1StringView rawValue(ApprovalStatus status) {
    switch (status) {
    case ApprovalStatus::Pending:
        return "pending"_L1;
    case ApprovalStatus::Approved:
        return "approved"_L1;
    case ApprovalStatus::Rejected:
        return "rejected"_L1;
    case ApprovalStatus::Cancelled:
        return "cancelled"_L1;
    }
    // Reached only by a value outside the enum, which is undefined behaviour. With no default case
    // above, the compiler can warn when a new status is left out.
    Q_UNREACHABLE();
}

QLatin1StringView rawValue(ApprovalDirection direction) {
    switch (direction) {
    case ApprovalDirection::Incoming:
        return "incoming"_L1;
    case ApprovalDirection::Outgoing:
        return "outgoing"_L1;
    }
    Q_UNREACHABLE();
}

// Text for people, in contrast to rawValue: nothing here reads it back, so its wording can change
// without touching decoding.
QString title(ApprovalStatus status) {
    switch (status) {
    case ApprovalStatus::Pending:
        return u"Ожидает решения"_s;
    case ApprovalStatus::Approved:
        return u"Подтверждено"_s;
    case ApprovalStatus::Rejected:
        return u"Отклонено"_s;
    case ApprovalStatus::Cancelled:
        return u"Отменено"_s;
    }
    Q_UNREACHABLE();
}

QLatin1StringView symbol(ApprovalStatus status) {
    switch (status) {
    case ApprovalStatus::Pending:
        return "clock.fill"_L1;
    case ApprovalStatus::Approved:
        return "checkmark.circle.fill"_L1;
    case ApprovalStatus::Rejected:
        return "xmark.circle.fill"_L1;
    case ApprovalStatus::Cancelled:
        return "minus.circle.fill"_L1;
    }
    Q_UNREACHABLE();
}

std::optional<ApprovalStatus> approvalStatusFromRaw(QStringView raw) {
    // Searching through rawValue keeps both directions in step. The match is exact, so "approved"
    // is found while "Approved" gives nullopt.
    for (const ApprovalStatus status : approvalStatusAllCases()) {
        if (raw == rawValue(status)) {
            return status;
        }
    }
    return std::nullopt;
}

std::optional<ApprovalDirection> approvalDirectionFromRaw(QStringView raw) {
    // The directions are listed by hand here, so a new one must be added to this list as well as
    // to rawValue and decodeRequest.
    for (const ApprovalDirection direction : {ApprovalDirection::Incoming, ApprovalDirection::Outgoing}) {
        if (raw == rawValue(direction)) {
            return direction;
        }
    }
    return std::nullopt;
}

// The snapshot's decoders read either a parsed tree (wire::ObjectReader) or the indexed text of a
// whole answer (wire::IndexedObjectReader), with the same rules.
template <class Reader>
LivePerson decodePerson(const Reader& reader) {
    // Only alias and role may be missing. Braced initialisers run in written order, so the keys
    // are read in the order shown.
    return LivePerson{
        .id = reader.string(kId),
        .nickname = reader.string(kNickname),
        .alias = reader.optionalString(kAlias),
        .shortID = reader.string(kShortId),
        .contactUUID = reader.string(kContactUuid),
        .role = reader.optionalString(kRole),
    };
}

LivePerson LivePerson::fromJson(const wire::ObjectReader& reader) {
    return decodePerson(reader);
}

QJsonObject LivePerson::toJson() const {
    QJsonObject out{{kId, id}, {kNickname, nickname}, {kShortId, shortID}, {kContactUuid, contactUUID}};
    // A missing alias or role is left out rather than written as null, while one that is set but
    // empty is written as "", so the difference survives a round trip.
    if (alias) {
        out.insert(kAlias, *alias);
    }
    if (role) {
        out.insert(kRole, *role);
    }
    return out;
}

QString LivePerson::displayName() const {
    // An alias that is set but empty counts as none, so the nickname is shown instead of a blank
    // name.
    return alias && !alias->isEmpty() ? *alias : nickname;
}

QString LivePerson::initials() const {
    // Kept in a local because the words below are views into it. The name "anna  maria lee" gives
    // "am": the empty part between the two spaces is skipped, the third word is not reached, and
    // letter case is left alone.
    const QString name = displayName();
    QString out;
    int taken = 0;
    // Only U+0020 separates words: a no-break space is part of a name.
    for (const QStringView word : QStringView(name).tokenize(u' ', Qt::SkipEmptyParts)) {
        out += firstGrapheme(word);
        if (++taken == 2) {
            break;
        }
    }
    return out;
}

bool LivePerson::isAdmin() const {
    return role && *role == kAdminRole;
}

// Covers the six fields that decodePerson fills; equality must take all of them into account, or
// equal persons could hash apart. The seed is passed from step to step, so the same text as alias
// or as role feeds the hash differently.
size_t qHash(const LivePerson& person, size_t seed) noexcept {
    seed = qHashMulti(seed, person.id, person.nickname, person.shortID, person.contactUUID);
    seed = hashOptional(person.alias, seed);
    return hashOptional(person.role, seed);
}

template <class Reader>
LiveFriendRequest decodeFriendRequest(const Reader& reader) {
    // The id stays plain text here, whereas a LiveRequest's id has to be a UUID.
    return LiveFriendRequest{
        .id = reader.string(kId),
        .sender = decodePerson(reader.object("sender"_L1)),
    };
}

LiveFriendRequest LiveFriendRequest::fromJson(const wire::ObjectReader& reader) {
    return decodeFriendRequest(reader);
}

template <class Reader>
LiveRequest decodeRequest(const Reader& reader) {
    using S = ApprovalStatus;
    using D = ApprovalDirection;
    // The tables pair each enumerator with its rawValue, so a new status or direction needs an
    // entry here before it can be decoded. The word "template" is required because the type of
    // reader depends on the parameter; without it the "<" would be read as a comparison. The
    // decision date is read on its own, without regard to the status.
    return LiveRequest{
        .id = reader.uuid(kId, UuidCase::AnyCase),
        .title = reader.string("title"_L1),
        .body = reader.string("body"_L1),
        .status = reader.template enumeration<S>("status"_L1, {{rawValue(S::Pending), S::Pending},
                                                               {rawValue(S::Approved), S::Approved},
                                                               {rawValue(S::Rejected), S::Rejected},
                                                               {rawValue(S::Cancelled), S::Cancelled}}),
        .direction = reader.template enumeration<D>(
            "direction"_L1, {{rawValue(D::Incoming), D::Incoming}, {rawValue(D::Outgoing), D::Outgoing}}),
        .createdAt = requiredDate(reader, "created_at"_L1),
        .decidedAt = optionalDate(reader, "decided_at"_L1),
        .person = decodePerson(reader.object("person"_L1)),
    };
}

LiveRequest LiveRequest::fromJson(const wire::ObjectReader& reader) {
    return decodeRequest(reader);
}

template <class Reader>
LiveSnapshotMeta decodeSnapshotMeta(const Reader& reader) {
    return LiveSnapshotMeta{
        .contactsHasMore = reader.boolean("contacts_has_more"_L1),
        .contactRequestsHasMore = reader.boolean("contact_requests_has_more"_L1),
        .requestsHasMore = reader.boolean("requests_has_more"_L1),
    };
}

LiveSnapshotMeta LiveSnapshotMeta::fromJson(const wire::ObjectReader& reader) {
    return decodeSnapshotMeta(reader);
}

template <class Reader>
LiveSnapshot decodeSnapshotFrom(const Reader& reader) {
    // Nothing is read until the last initialiser below calls this, after the lists. A missing meta
    // gives nullopt, but one that is present goes through decodeSnapshotMeta, where all three
    // flags are required.
    const auto meta = [&]() -> std::optional<LiveSnapshotMeta> {
        if (const auto metaReader = reader.optionalObject("meta"_L1)) {
            return decodeSnapshotMeta(*metaReader);
        }
        return std::nullopt;
    };
    // The lambdas fix the element reader to the same Reader type, so nested values are decoded
    // from the same source as the snapshot itself.
    return LiveSnapshot{
        .account = decodePerson(reader.object("account"_L1)),
        .contacts = reader.objects("contacts"_L1, [](const Reader& r) { return decodePerson(r); }),
        .contactRequests =
            reader.objects("contact_requests"_L1, [](const Reader& r) { return decodeFriendRequest(r); }),
        .requests = reader.objects("requests"_L1, [](const Reader& r) { return decodeRequest(r); }),
        .meta = meta(),
    };
}

LiveSnapshot LiveSnapshot::fromJson(const wire::ObjectReader& reader) {
    return decodeSnapshotFrom(reader);
}

// The largest answer of all: read from its indexed text rather than from a tree of containers.
LiveSnapshot decodeSnapshot(const QByteArray& body) {
    const wire::JsonIndex index(body);
    // Choosing this reader also selects the branches of requiredDate and optionalDate that parse
    // dates in place.
    return decodeSnapshotFrom(wire::IndexedObjectReader(index));
}

LiveActionResult LiveActionResult::fromJson(const wire::ObjectReader& reader) {
    std::optional<QUrl> inviteURL;
    if (const auto text = reader.optionalString("invite_url"_L1)) {
        // Strict mode reports malformed text, such as a stray "%", where the tolerant default
        // would repair it into a different link.
        QUrl url(*text, QUrl::StrictMode);
        // A missing link is fine and stays nullopt, but an empty one is refused like a malformed
        // one.
        if (url.isEmpty() || !url.isValid()) {
            reader.fail(DecodingError::Kind::Corrupted, "invite_url"_L1);
        }
        inviteURL = std::move(url);
    }
    return LiveActionResult{
        .message = reader.optionalString("message"_L1),
        .inviteURL = std::move(inviteURL),
    };
}

LiveCredential LiveCredential::fromJson(const wire::ObjectReader& reader) {
    // Both times are kept as the server's text and do not pass through parseDate, so an unfamiliar
    // format does not fail the decoding.
    return LiveCredential{
        .id = reader.string(kId),
        .name = reader.string("name"_L1),
        .details = reader.optionalString("details"_L1),
        .addedAt = reader.string("added_at"_L1),
        .lastUsed = reader.optionalString("last_used"_L1),
    };
}

LiveDeviceKey LiveDeviceKey::fromJson(const wire::ObjectReader& reader) {
    // The status is plain text as well, so a value unknown to this program is kept, where
    // decodeRequest accepts only the listed ones.
    return LiveDeviceKey{
        .id = reader.string(kId),
        .label = reader.string("label"_L1),
        .deviceInfo = reader.optionalString("device_info"_L1),
        .createdAt = reader.string("created_at"_L1),
        .lastUsedAt = reader.optionalString("last_used_at"_L1),
        .revokedAt = reader.optionalString("revoked_at"_L1),
        .status = reader.string("status"_L1),
        .current = reader.boolean("current"_L1),
    };
}

LiveGraphNode LiveGraphNode::fromJson(const wire::ObjectReader& reader) {
    return LiveGraphNode{
        .id = reader.string(kId),
        .nickname = reader.string(kNickname),
        .shortID = reader.string(kShortId),
    };
}

size_t qHash(const LiveGraphNode& node, size_t seed) noexcept {
    return qHashMulti(seed, node.id, node.nickname, node.shortID);
}

LiveGraphEdge LiveGraphEdge::fromJson(const wire::ObjectReader& reader) {
    return LiveGraphEdge{
        .source = reader.string("source"_L1),
        .target = reader.string("target"_L1),
        .kind = reader.string("kind"_L1),
    };
}

size_t qHash(const LiveGraphEdge& edge, size_t seed) noexcept {
    // The order of the fields counts, so an edge from A to B and one from B to A feed the hash
    // differently.
    return qHashMulti(seed, edge.source, edge.target, edge.kind);
}

LiveGraph LiveGraph::fromJson(const wire::ObjectReader& reader) {
    // Nodes and edges are decoded independently: the source and target of an edge are not looked
    // up among the nodes.
    return LiveGraph{
        .nodes = reader.objects("nodes"_L1, &LiveGraphNode::fromJson),
        .edges = reader.objects("edges"_L1, &LiveGraphEdge::fromJson),
    };
}
