/*
 * Converts the service's state to one JSON object and back, and fills a service with sample data.
 * saveState writes accounts, requests, invitations, device keys, edges and sessions; loadState
 * reads the same keys through a StateReader into local containers and replaces the members once
 * the whole input has proved readable. The two must change together, because a key written by one
 * and not expected by the other is lost or makes loading fail. Authorizations, browser codes and
 * device requests are not saved, and a successful load clears them.
 */
#include "dev/service/DevelopmentAccountService.h"

#include "dev/service/AccountServiceReplies.h"

#include "core/Base64Url.h"

#include <QJsonArray>

#include <algorithm>

namespace devservice {

namespace {

constexpr int kStateVersion = 1;
// The position of a name is the numeric value of its status: saveState indexes the table with the
// enum and loadState casts the index back. The order must therefore follow the enum, or saved
// statuses change meaning. For example, "rejected" is read as index 2 and cast to RequestStatus.
const char* const kRequestStatuses[] = {"pending", "approved", "rejected", "cancelled"};
const char* const kFriendRequestStatuses[] = {"pending", "accepted", "declined"};

// Reads a saved state; the first fault makes `failed` true and every later read a default.
class StateReader {
public:
    // Once set it is not cleared, so a single test after the last read covers the whole load.
    // Reading carries on after a fault, which means that values obtained from a failed reader must
    // be thrown away.
    bool failed = false;

    QString text(const QJsonObject& object, const char* key) {
        const QJsonValue value = object.value(QLatin1StringView(key));
        failed = failed || !value.isString();
        return value.toString();
    }
    // Absent and wrong are kept apart: a missing key gives nullopt without a fault, but a key
    // holding something other than a string is a fault. A JSON null counts as present, so {"role":
    // null} fails while {} passes.
    std::optional<QString> optionalText(const QJsonObject& object, const char* key) {
        const QJsonValue value = object.value(QLatin1StringView(key));
        if (value.isUndefined()) {
            return std::nullopt;
        }
        failed = failed || !value.isString();
        return value.toString();
    }
    bool boolean(const QJsonObject& object, const char* key) {
        const QJsonValue value = object.value(QLatin1StringView(key));
        failed = failed || !value.isBool();
        return value.toBool();
    }
    QDateTime date(const QJsonObject& object, const char* key) {
        // A missing or non-string value is already marked as a fault inside text; the test below
        // adds strings that do not parse as a time.
        const std::optional<QDateTime> time = replies::parseIsoText(text(object, key));
        failed = failed || !time;
        return time.value_or(QDateTime());
    }
    std::optional<QDateTime> optionalDate(const QJsonObject& object, const char* key) {
        const std::optional<QString> value = optionalText(object, key);
        if (!value) {
            return std::nullopt;
        }
        const std::optional<QDateTime> time = replies::parseIsoText(*value);
        failed = failed || !time;
        // An unreadable time also comes back as nullopt, just like an absent one. The two differ
        // in failed alone.
        return time;
    }
    QByteArray bytes(const QJsonObject& object, const char* key) {
        const std::optional<QByteArray> decoded = base64UrlDecode(text(object, key));
        failed = failed || !decoded;
        return decoded.value_or(QByteArray());
    }
    QList<QJsonObject> objects(const QJsonObject& object, const char* key) {
        const QJsonValue value = object.value(QLatin1StringView(key));
        // The key is required even when there is nothing to list, so an empty list must be saved
        // as [] and not left out.
        failed = failed || !value.isArray();
        QList<QJsonObject> out;
        for (const QJsonValue& item : value.toArray()) {
            failed = failed || !item.isObject();
            // An item that is not an object is still appended, as an empty object, so the caller's
            // loop runs on it and its required reads fail too.
            out.append(item.toObject());
        }
        return out;
    }
    // Looks up the string in the table and returns its index; N is deduced from the array, so a
    // longer table needs no other change here. An unknown name returns 0, which is also a real
    // status, so the result means nothing when failed is set.
    template <std::size_t N>
    int enumeration(const QJsonObject& object, const char* key, const char* const (&names)[N]) {
        const QString value = text(object, key);
        for (std::size_t i = 0; i < N; ++i) {
            if (value == QLatin1StringView(names[i])) {
                return int(i);
            }
        }
        failed = true;
        return 0;
    }
};

} // namespace

// Builds the object without changing the service. Lists keep their order, optional fields are
// written so that loadState can read them as absent, and byte values go out as base64url text
// because JSON has no type for raw bytes.
QJsonObject DevelopmentAccountService::saveState() const {
    QJsonArray accounts;
    for (const AccountState& state : m_accounts) {
        QJsonArray contacts;
        for (const Contact& contact : state.contacts) {
            QJsonObject item{{QStringLiteral("id"), contact.id}};
            replies::insertPresent(item, QStringLiteral("alias"), contact.alias);
            contacts.append(item);
        }
        QJsonArray credentials;
        for (const Credential& credential : state.credentials) {
            QJsonObject item{{QStringLiteral("id"), credential.id},
                             {QStringLiteral("name"), credential.name},
                             {QStringLiteral("added_at"), credential.addedAt}};
            replies::insertPresent(item, QStringLiteral("details"), credential.details);
            replies::insertPresent(item, QStringLiteral("last_used"), credential.lastUsed);
            credentials.append(item);
        }
        QJsonObject item{{QStringLiteral("id"), state.account.id},
                         {QStringLiteral("nickname"), state.account.nickname},
                         {QStringLiteral("short_id"), state.account.shortID},
                         {QStringLiteral("contact_uuid"), state.account.contactUUID},
                         {QStringLiteral("contacts"), contacts},
                         {QStringLiteral("credentials"), credentials}};
        replies::insertPresent(item, QStringLiteral("role"), state.account.role);
        // can_revoke has three states: true, false and not set. Not set is saved by leaving the
        // key out, so writing false instead would change the account on the next load.
        if (state.canRevoke) {
            item.insert(QStringLiteral("can_revoke"), *state.canRevoke);
        }
        accounts.append(item);
    }
    QJsonArray friendRequests;
    for (const FriendRequest& request : m_friendRequests) {
        friendRequests.append(QJsonObject{
            {QStringLiteral("id"), request.id},
            {QStringLiteral("from"), request.from},
            {QStringLiteral("to"), request.to},
            {QStringLiteral("status"), QLatin1StringView(kFriendRequestStatuses[int(request.status)])},
            {QStringLiteral("created_at"), replies::isoText(request.createdAt)}});
    }
    QJsonArray requests;
    for (const ApprovalRequest& request : m_requests) {
        QJsonObject item{{QStringLiteral("id"), request.id},
                         {QStringLiteral("from"), request.from},
                         {QStringLiteral("to"), request.to},
                         {QStringLiteral("title"), request.title},
                         {QStringLiteral("body"), request.body},
                         {QStringLiteral("status"), QLatin1StringView(kRequestStatuses[int(request.status)])},
                         {QStringLiteral("created_at"), replies::isoText(request.createdAt)}};
        if (request.decidedAt) {
            item.insert(QStringLiteral("decided_at"), replies::isoText(*request.decidedAt));
        }
        requests.append(item);
    }
    QJsonArray invitations;
    for (const Invitation& invitation : m_invitations) {
        // The invitation holds a digest of its token, so the token itself does not appear in the
        // saved state. Sessions below are saved the same way.
        QJsonObject item{{QStringLiteral("token_sha256"), base64UrlEncode(invitation.tokenDigest)},
                         {QStringLiteral("inviter"), invitation.inviterID},
                         {QStringLiteral("created_at"), replies::isoText(invitation.createdAt)},
                         {QStringLiteral("expires_at"), replies::isoText(invitation.expiresAt)}};
        replies::insertPresent(item, QStringLiteral("used_by"), invitation.usedBy);
        invitations.append(item);
    }
    QJsonArray deviceKeys;
    for (const DeviceKey& key : m_deviceKeys) {
        QJsonObject item{{QStringLiteral("id"), key.id},
                         {QStringLiteral("account"), key.accountID},
                         {QStringLiteral("public_key"), base64UrlEncode(key.publicKey)},
                         {QStringLiteral("label"), key.label},
                         {QStringLiteral("device_info"), key.deviceInfo},
                         {QStringLiteral("created_at"), key.createdAt}};
        replies::insertPresent(item, QStringLiteral("last_used_at"), key.lastUsedAt);
        replies::insertPresent(item, QStringLiteral("revoked_at"), key.revokedAt);
        deviceKeys.append(item);
    }
    // In digest order, so that one state always saves as the same text.
    QList<QByteArray> digests = m_sessions.keys();
    std::sort(digests.begin(), digests.end());
    QJsonArray sessions;
    for (const QByteArray& digest : digests) {
        // The method is const, so this lookup cannot insert an entry; the digest came from keys()
        // and is sure to be found.
        const Session& session = m_sessions[digest];
        QJsonObject item{{QStringLiteral("token_sha256"), base64UrlEncode(digest)},
                         {QStringLiteral("account"), session.accountID},
                         {QStringLiteral("revoked"), session.revoked}};
        replies::insertPresent(item, QStringLiteral("device_key"), session.deviceKeyID);
        sessions.append(item);
    }
    return {{QStringLiteral("version"), kStateVersion},
            {QStringLiteral("accounts"), accounts},
            {QStringLiteral("friend_requests"), friendRequests},
            {QStringLiteral("requests"), requests},
            {QStringLiteral("invitations"), invitations},
            {QStringLiteral("device_keys"), deviceKeys},
            {QStringLiteral("edges"), m_edges},
            {QStringLiteral("sessions"), sessions}};
}

// Replaces the state with a saved one and returns true, or returns false and leaves the members as
// they were. Everything is read into locals first, so a fault in the last session cannot leave new
// accounts beside old sessions.
bool DevelopmentAccountService::loadState(const QJsonObject& saved) {
    // toInt gives 0 for a missing or non-numeric version, which differs from kStateVersion, so
    // such input is refused here. Raise the constant when the format changes in a way older saves
    // cannot meet.
    if (saved.value(QLatin1String("version")).toInt() != kStateVersion) {
        return false;
    }
    StateReader read;
    std::deque<AccountState> accounts;
    for (const QJsonObject& item : read.objects(saved, "accounts")) {
        AccountState state;
        state.account =
            Account{read.text(item, "id"), read.text(item, "nickname"), read.text(item, "short_id"),
                    read.text(item, "contact_uuid"), read.optionalText(item, "role")};
        // Presence is tested first because boolean treats a missing key as a fault, while here it
        // just means that canRevoke stays unset.
        if (item.contains(QLatin1String("can_revoke"))) {
            state.canRevoke = read.boolean(item, "can_revoke");
        }
        for (const QJsonObject& contact : read.objects(item, "contacts")) {
            state.contacts.append(Contact{read.text(contact, "id"), read.optionalText(contact, "alias")});
        }
        for (const QJsonObject& credential : read.objects(item, "credentials")) {
            state.credentials.append(Credential{read.text(credential, "id"), read.text(credential, "name"),
                                                read.optionalText(credential, "details"),
                                                read.text(credential, "added_at"),
                                                read.optionalText(credential, "last_used")});
        }
        accounts.push_back(std::move(state));
    }
    QList<FriendRequest> friendRequests;
    for (const QJsonObject& item : read.objects(saved, "friend_requests")) {
        friendRequests.append(
            FriendRequest{read.text(item, "id"), read.text(item, "from"), read.text(item, "to"),
                          FriendRequestStatus(read.enumeration(item, "status", kFriendRequestStatuses)),
                          read.date(item, "created_at")});
    }
    QList<ApprovalRequest> requests;
    for (const QJsonObject& item : read.objects(saved, "requests")) {
        requests.append(ApprovalRequest{
            .id = read.text(item, "id"),
            .from = read.text(item, "from"),
            .to = read.text(item, "to"),
            .title = read.text(item, "title"),
            .body = read.text(item, "body"),
            .status = RequestStatus(read.enumeration(item, "status", kRequestStatuses)),
            .createdAt = read.date(item, "created_at"),
            .decidedAt = read.optionalDate(item, "decided_at"),
        });
    }
    QList<Invitation> invitations;
    for (const QJsonObject& item : read.objects(saved, "invitations")) {
        invitations.append(Invitation{read.bytes(item, "token_sha256"), read.text(item, "inviter"),
                                      read.date(item, "created_at"), read.date(item, "expires_at"),
                                      read.optionalText(item, "used_by")});
    }
    QList<DeviceKey> deviceKeys;
    for (const QJsonObject& item : read.objects(saved, "device_keys")) {
        deviceKeys.append(DeviceKey{
            .id = read.text(item, "id"),
            .accountID = read.text(item, "account"),
            .publicKey = read.bytes(item, "public_key"),
            .label = read.text(item, "label"),
            .deviceInfo = read.text(item, "device_info"),
            .createdAt = read.text(item, "created_at"),
            .lastUsedAt = read.optionalText(item, "last_used_at"),
            .revokedAt = read.optionalText(item, "revoked_at"),
        });
    }
    QJsonArray edges;
    for (const QJsonObject& item : read.objects(saved, "edges")) {
        // Each edge is rebuilt from its three strings instead of being copied, so a missing field
        // is noticed and extra fields in the saved object are dropped.
        edges.append(QJsonObject{{QStringLiteral("source"), read.text(item, "source")},
                                 {QStringLiteral("target"), read.text(item, "target")},
                                 {QStringLiteral("kind"), read.text(item, "kind")}});
    }
    QHash<QByteArray, Session> sessions;
    for (const QJsonObject& item : read.objects(saved, "sessions")) {
        // The digest is the hash key, so if two saved entries share one, the later replaces the
        // earlier without a fault.
        sessions.insert(read.bytes(item, "token_sha256"),
                        Session{read.text(item, "account"), read.optionalText(item, "device_key"),
                                read.boolean(item, "revoked")});
    }
    // The one place where faults found by the reader take effect. It must stay after the last read
    // and before the first assignment to a member.
    if (read.failed) {
        return false;
    }
    m_accounts = std::move(accounts);
    m_friendRequests = std::move(friendRequests);
    m_requests = std::move(requests);
    m_invitations = std::move(invitations);
    m_deviceKeys = std::move(deviceKeys);
    m_edges = std::move(edges);
    m_sessions = std::move(sessions);
    // Steps in flight belong to the state that was replaced.
    m_authorizations.clear();
    // Codes name authorizations by ID and device requests name accounts and keys, so keeping them
    // would leave references into lists that have just been exchanged.
    m_codes.clear();
    m_deviceRequests.clear();
    return true;
}

// Adds four linked sample accounts and returns them in the order of creation. The accounts come
// first because the later calls need their IDs. Nothing is cleared beforehand, so a second call
// adds to what is there.
QList<DevelopmentAccountService::Account> DevelopmentAccountService::seedDevelopmentAccounts() {
    const Account anna = addAccount(QStringLiteral("Анна"), QStringLiteral("admin"));
    const Account boris = addAccount(QStringLiteral("Борис"));
    const Account vera = addAccount(QStringLiteral("Вера"));
    const Account gleb = addAccount(QStringLiteral("Глеб"));
    for (const Account& person : {anna, boris, vera, gleb}) {
        addCredential(person.id, QStringLiteral("Passkey"));
    }

    addContact(anna.id, boris.id);
    addContact(anna.id, vera.id, QStringLiteral("Верочка"));
    // The edges form a small tree two levels deep: the first account leads to the second and
    // third, and the third to the fourth.
    addLineageEdge(anna.id, boris.id, QStringLiteral("INVITED"));
    addLineageEdge(anna.id, vera.id, QStringLiteral("INVITED"));
    addLineageEdge(vera.id, gleb.id, QStringLiteral("INVITED"));
    addFriendRequest(gleb.id, anna.id);

    addRequest(anna.id, vera.id, QStringLiteral("Оплата хостинга"),
               QStringLiteral("Продлить хостинг на год, счёт во вложении к письму."),
               RequestStatus::Approved);
    addRequest(vera.id, anna.id, QStringLiteral("Отпуск с 1 по 14 июля"),
               QStringLiteral("Прошу согласовать отпуск.\nЗамещает Борис."), RequestStatus::Rejected);
    addRequest(anna.id, boris.id, QStringLiteral("Черновик договора"), QStringLiteral("Уже не нужно."),
               RequestStatus::Cancelled);
    // No status is passed, so this request takes the default of addRequest, while the three above
    // each show a different explicit status.
    addRequest(boris.id, anna.id, QStringLiteral("Доступ к репозиторию"),
               QStringLiteral("Нужен доступ на запись к репозиторию сайта до пятницы."));
    return {anna, boris, vera, gleb};
}

} // namespace devservice
