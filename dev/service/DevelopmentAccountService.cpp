/*
 * Plays the account server in memory on top of a DevelopmentService. The constructor registers the
 * routes, and a wrapper turns the bearer token into m_caller before a handler runs, so handlers
 * read the account from there. Accounts, contacts, requests and invitations are seeded through
 * plain methods and read back by the route handlers. Sessions and invitations are found by the
 * digest of their token. The browser step is played by calls that take an authorization page's URL
 * and return the callback URL with a fresh code.
 */
#include "dev/service/DevelopmentAccountService.h"

#include "dev/service/AccountServiceReplies.h"
#include "dev/service/ProblemReporter.h"

#include "core/Clock.h"
#include "core/Uuid.h"
#include "live/LiveSession.h"

#include <QJsonArray>
#include <QUrlQuery>

#include <algorithm>

namespace devservice {

namespace {

const QString kCallback = QStringLiteral("velarinwire.ios://callback");
// The path prefixes end in a slash so that cutting off their length leaves the bare id or token:
// "/mobile/authorize/abc" gives "abc".
const QString kAuthorizePath = QStringLiteral("/mobile/authorize/");
const QString kInvitePath = QStringLiteral("/invite/");

} // namespace

DevelopmentAccountService::DevelopmentAccountService(DevelopmentService& fake)
    : m_fake(fake) {
    using Member = Response (DevelopmentAccountService::*)(const RecordedRequest&);
    // A row needs `bearer` set to true if its handler dereferences m_caller; with false the
    // handler also runs for a caller without a live token.
    static const struct {
        const char* method;
        const char* path;
        Member member;
        bool bearer; // answered only for a live token; the handler reads its account from m_caller
    } routes[] = {
        {"GET", "/mobile/data", &DevelopmentAccountService::data, true},
        {"POST", "/mobile/auth/start", &DevelopmentAccountService::authStart, false},
        {"POST", "/mobile/auth/exchange", &DevelopmentAccountService::authExchange, false},
        {"POST", "/mobile/device/auth/options", &DevelopmentAccountService::deviceAuthOptions, false},
        {"POST", "/mobile/device/auth/finish", &DevelopmentAccountService::deviceAuthFinish, false},
        {"POST", "/mobile/actions/start", &DevelopmentAccountService::actionsStart, true},
        {"POST", "/mobile/actions/exchange", &DevelopmentAccountService::actionsExchange, true},
        {"POST", "/mobile/device/actions/options", &DevelopmentAccountService::deviceActionsOptions, true},
        {"POST", "/mobile/device/actions/finish", &DevelopmentAccountService::deviceActionsFinish, true},
        {"GET", "/mobile/credentials", &DevelopmentAccountService::credentials, true},
        {"GET", "/mobile/device/keys", &DevelopmentAccountService::deviceKeysList, true},
        {"GET", "/mobile/admin/lineage", &DevelopmentAccountService::lineage, true},
        {"POST", "/mobile/credentials/browser-handoff", &DevelopmentAccountService::handoff, true},
        {"POST", "/mobile/logout", &DevelopmentAccountService::logout, false},
    };
    for (const auto& [method, path, member, bearer] : routes) {
        route(method, path, [this, member, bearer](const RecordedRequest& request) {
            // Both members are overwritten by every request that reaches this wrapper, so they
            // describe the current one and should not be relied on after the handler returns.
            m_callerDigest = replies::tokenDigest(bearerToken(request));
            m_caller = accountOfToken(bearerToken(request));
            // accountOfToken() also requires the account to exist. Past this point a bearer
            // handler can dereference m_caller and the result of state() without a check.
            if (bearer && !m_caller) {
                return replies::failure(401, "Требуется вход.");
            }
            return (this->*member)(request);
        });
    }
}

DevelopmentAccountService::~DevelopmentAccountService() {
    // The registered handlers capture `this`, so they have to be taken off before the object goes.
    // The DevelopmentService must outlive this object for the same reason.
    for (const auto& [method, path] : std::as_const(m_routes)) {
        m_fake.off(method, path);
    }
}

// Registers the handler and remembers the method and path for the destructor. Routes added
// directly on m_fake would not be taken off.
void DevelopmentAccountService::route(const QByteArray& method, const QByteArray& path, Route handler) {
    m_routes.append({method, path});
    m_fake.on(method, path, [this, path, handler = std::move(handler)](const RecordedRequest& request) {
        // The handler runs before the loss is decided. A dropped answer therefore still has its
        // effects on the server, as when a connection breaks after the work is done.
        Response response = handler(request);
        // Removing the path uses the loss up, so the next request to it is answered. The entry
        // holds the path alone, so it applies whatever the method.
        if (m_losing.remove(path)) {
            return Response::drop();
        }
        return response;
    });
}

// --- accounts ---------------------------------------------------------------------------------

DevelopmentAccountService::Account DevelopmentAccountService::addAccount(const QString& nickname,
                                                                         std::optional<QString> role) {
    // Taken before the account is added: the first account gets S1, the third S3.
    const int number = int(m_accounts.size()) + 1;
    AccountState state;
    state.account = Account{
        .id = canonicalUuid(QUuid::createUuid()),
        .nickname = nickname,
        .shortID = QStringLiteral("S%1").arg(number),
        .contactUUID = canonicalUuid(QUuid::createUuid()),
        .role = std::move(role),
    };
    m_accounts.push_back(std::move(state));
    // The caller gets a copy; later changes to the stored account do not show in it.
    return m_accounts.back().account;
}

// Finds the stored record, or nullptr for an unknown id. The pointer leads into m_accounts, so a
// write through it changes the account itself.
DevelopmentAccountService::AccountState* DevelopmentAccountService::state(const QString& accountID) {
    const auto it = std::find_if(m_accounts.begin(), m_accounts.end(),
                                 [&](const AccountState& state) { return state.account.id == accountID; });
    return it == m_accounts.end() ? nullptr : &*it;
}

const DevelopmentAccountService::AccountState*
DevelopmentAccountService::state(const QString& accountID) const {
    // Shares the search with the overload above. The cast does not let a const caller change
    // anything, because the result is const again.
    return const_cast<DevelopmentAccountService*>(this)->state(accountID);
}

// Searches by the contact UUID, which addAccount() makes separately from the account id; one
// cannot be used in place of the other.
const DevelopmentAccountService::AccountState*
DevelopmentAccountService::stateByContactUUID(const QString& contactUUID) const {
    const auto it = std::find_if(m_accounts.begin(), m_accounts.end(), [&](const AccountState& state) {
        return state.account.contactUUID == contactUUID;
    });
    return it == m_accounts.end() ? nullptr : &*it;
}

const DevelopmentAccountService::Account* DevelopmentAccountService::account(const QString& id) const {
    const AccountState* found = state(id);
    return found ? &found->account : nullptr;
}

// A snapshot in the order the accounts were added, detached from the stored records.
QList<DevelopmentAccountService::Account> DevelopmentAccountService::accounts() const {
    QList<Account> out;
    for (const AccountState& state : m_accounts) {
        out.append(state.account);
    }
    return out;
}

// The name `accountID` has given to `contactID`. It belongs to one side: an alias anna sets for
// boris says nothing of what boris calls anna. An unknown account, a person who is not a contact
// and a contact without an alias all give nullopt.
std::optional<QString> DevelopmentAccountService::contactAlias(const QString& accountID,
                                                               const QString& contactID) const {
    if (const AccountState* owner = state(accountID)) {
        for (const Contact& contact : owner->contacts) {
            if (contact.id == contactID) {
                return contact.alias;
            }
        }
    }
    return std::nullopt;
}

// Looks in the first account's list alone. That is enough for pairs made by befriend(), which
// writes both lists.
bool DevelopmentAccountService::areFriends(const QString& first, const QString& second) const {
    return friendsOf(first).contains(second);
}

// The contact ids in the order they were added; an unknown account gives an empty list, the same
// as one without contacts.
QStringList DevelopmentAccountService::friendsOf(const QString& accountID) const {
    QStringList out;
    if (const AccountState* owner = state(accountID)) {
        for (const Contact& contact : owner->contacts) {
            out.append(contact.id);
        }
    }
    return out;
}

// Makes two accounts contacts of each other. Unknown ids and an account paired with itself change
// nothing.
void DevelopmentAccountService::befriend(const QString& first, const QString& second) {
    AccountState* a = state(first);
    AccountState* b = state(second);
    if (!a || !b || first == second) {
        return;
    }
    // Each side is checked on its own, so a repeated call adds no second entry and leaves the
    // aliases already set alone.
    if (!areFriends(first, second)) {
        a->contacts.append(Contact{second, std::nullopt});
    }
    if (!areFriends(second, first)) {
        b->contacts.append(Contact{first, std::nullopt});
    }
}

void DevelopmentAccountService::addContact(const QString& accountID, const QString& contactID,
                                           std::optional<QString> alias) {
    // The entry has to exist before the alias can be set on it. The other side gets the contact
    // too, but without an alias.
    befriend(accountID, contactID);
    if (AccountState* owner = state(accountID)) {
        for (Contact& contact : owner->contacts) {
            if (contact.id == contactID) {
                // A repeated call replaces the alias, and nullopt clears it. The value can be
                // moved inside the loop because befriend() does not add the same id twice.
                contact.alias = std::move(alias);
            }
        }
    }
}

DevelopmentAccountService::Credential DevelopmentAccountService::addCredential(const QString& accountID,
                                                                               const QString& name) {
    Credential credential{canonicalUuid(QUuid::createUuid()), name, std::nullopt, timestamp(), std::nullopt};
    // For an unknown account the credential is returned but not stored, so credentials() will not
    // list it.
    if (AccountState* owner = state(accountID)) {
        owner->credentials.append(credential);
    }
    return credential;
}

// Fixes the answer of canRevoke() for this account, whatever the number of its credentials and
// keys.
void DevelopmentAccountService::setCanRevokeCredentials(const QString& accountID, bool canRevoke) {
    if (AccountState* owner = state(accountID)) {
        owner->canRevoke = canRevoke;
    }
}

// Whether the account may give up a way to sign in. A value fixed by setCanRevokeCredentials()
// wins; otherwise credentials and device keys are counted together.
bool DevelopmentAccountService::canRevoke(const AccountState& owner) const {
    if (owner.canRevoke) {
        return *owner.canRevoke;
    }
    // The last way to sign in cannot be taken away.
    qsizetype ways = owner.credentials.size();
    for (const DeviceKey& key : m_deviceKeys) {
        // Revoked keys count for nothing. One credential and one active key make 2, so revoking is
        // allowed; one credential and one revoked key make 1, so it is not.
        ways += key.accountID == owner.account.id && !key.revokedAt ? 1 : 0;
    }
    return ways > 1;
}

void DevelopmentAccountService::addLineageEdge(const QString& source, const QString& target,
                                               const QString& kind) {
    // Kept as JSON in the form the lineage route sends. Neither the ids nor repeats are checked
    // here.
    m_edges.append(QJsonObject{{QStringLiteral("source"), source},
                               {QStringLiteral("target"), target},
                               {QStringLiteral("kind"), kind}});
}

// Stores a request between two accounts and returns a copy of it. The ids are taken as given.
DevelopmentAccountService::ApprovalRequest
DevelopmentAccountService::addRequest(const QString& from, const QString& to, const QString& title,
                                      const QString& body, RequestStatus status) {
    ApprovalRequest request{
        .id = canonicalUuid(QUuid::createUuid()),
        .from = from,
        .to = to,
        .title = title,
        .body = body,
        .status = status,
        .createdAt = now(),
    };
    // A request seeded as already decided needs a decision time, because requestJson() writes
    // decided_at from this field and leaves the key out when it is empty.
    if (status != RequestStatus::Pending) {
        request.decidedAt = now();
    }
    m_requests.append(request);
    return request;
}

DevelopmentAccountService::FriendRequest DevelopmentAccountService::addFriendRequest(const QString& from,
                                                                                     const QString& to) {
    // Starts as pending, the one status that data() shows to the recipient.
    FriendRequest request{canonicalUuid(QUuid::createUuid()), from, to, FriendRequestStatus::Pending, now()};
    m_friendRequests.append(request);
    return request;
}

// --- invitations ------------------------------------------------------------------------------

QUrl DevelopmentAccountService::createInvite(const QString& inviterID, int hours) {
    const QString token = replies::randomText();
    // Read once, so the creation and expiry times are exactly `hours` apart.
    const QDateTime created = now();
    // The plain token appears in the returned link and only its digest is kept, so the link cannot
    // be rebuilt from the stored invitation. The hours are widened before the multiplication: 2
    // hours become 7200 seconds in 64 bits.
    m_invitations.append(Invitation{replies::tokenDigest(token), inviterID, created,
                                    created.addSecs(qint64(hours) * 3600), std::nullopt});
    return QUrl(replies::originText() + kInvitePath + token);
}

// The reverse of createInvite(): takes the token out of a link on the service's own origin. It
// checks the form of the link, not whether such an invitation exists.
std::optional<QString> DevelopmentAccountService::inviteToken(const QUrl& inviteURL) {
    const QUrl origin = LiveSession::origin();
    const QString path = inviteURL.path();
    if (inviteURL.scheme() != origin.scheme() || inviteURL.host() != origin.host() ||
        inviteURL.port() != origin.port() || !path.startsWith(kInvitePath)) {
        return std::nullopt;
    }
    const QString token = path.mid(kInvitePath.size());
    // "/invite/" has no token and "/invite/abc/def" has more than one segment; both are refused.
    if (token.isEmpty() || token.contains(QLatin1Char('/'))) {
        return std::nullopt;
    }
    return token;
}

// Uses an invitation up and makes the two accounts contacts. The checks run in a fixed order that
// decides the outcome when several apply, and nothing is changed until all of them have passed, so
// a refused attempt leaves the invitation as it was.
DevelopmentAccountService::InviteOutcome DevelopmentAccountService::acceptInvite(const QString& token,
                                                                                 const QString& accountID) {
    const QByteArray digest = replies::tokenDigest(token);
    const auto it =
        std::find_if(m_invitations.begin(), m_invitations.end(),
                     [&](const Invitation& invitation) { return invitation.tokenDigest == digest; });
    if (it == m_invitations.end()) {
        return InviteOutcome::Unknown;
    }
    if (!account(accountID)) {
        return InviteOutcome::NoSuchAccount;
    }
    // Tested before the expiry: a used invitation that has also run out is reported as Used.
    if (it->usedBy) {
        return InviteOutcome::Used;
    }
    // The last moment is excluded; at exactly expiresAt the invitation is over.
    if (now() >= it->expiresAt) {
        return InviteOutcome::Expired;
    }
    if (it->inviterID == accountID) {
        return InviteOutcome::OwnInvite;
    }
    // The invitation is not spent here, so another account can still accept it.
    if (areFriends(it->inviterID, accountID)) {
        return InviteOutcome::AlreadyFriends;
    }
    it->usedBy = accountID;
    befriend(it->inviterID, accountID);
    // The edge runs from the inviter to the invited account, as lineage() will send it.
    addLineageEdge(it->inviterID, accountID, QStringLiteral("INVITED"));
    return InviteOutcome::Accepted;
}

// --- tokens -----------------------------------------------------------------------------------

QString DevelopmentAccountService::issueToken(const QString& accountID) {
    // The prefix is part of the token and goes into the digest, so a token must be presented
    // whole.
    const QString token = QStringLiteral("token-") + replies::randomText();
    // A new session without a device key and not revoked. The digest is the key, so later lookups
    // have to digest the presented token first.
    m_sessions.insert(replies::tokenDigest(token), Session{accountID, std::nullopt, false});
    return token;
}

// Tells whether the session is live, without asking if its account exists; accountOfToken()
// requires both.
bool DevelopmentAccountService::isTokenActive(const QString& token) const {
    const auto it = m_sessions.constFind(replies::tokenDigest(token));
    return it != m_sessions.constEnd() && !it->revoked;
}

std::optional<QString> DevelopmentAccountService::accountOfToken(const QString& token) const {
    const auto it = m_sessions.constFind(replies::tokenDigest(token));
    // An unknown token, a revoked session and an account that does not exist all end the same way,
    // and the route wrapper turns them into a 401.
    if (it == m_sessions.constEnd() || it->revoked || !account(it->accountID)) {
        return std::nullopt;
    }
    return it->accountID;
}

QString DevelopmentAccountService::bearerToken(const RecordedRequest& request) const {
    const QByteArray header = request.header("Authorization").value_or(QByteArray());
    // 7 is the length of "Bearer " with its space. Another scheme, another letter case or no
    // header at all gives empty text.
    return header.startsWith("Bearer ") ? QString::fromUtf8(header.mid(7)) : QString();
}

// Revoked keys are included, so a caller that wants live ones has to look at revokedAt.
QList<DevelopmentAccountService::DeviceKey>
DevelopmentAccountService::deviceKeys(const QString& accountID) const {
    QList<DeviceKey> keys;
    for (const DeviceKey& key : m_deviceKeys) {
        if (key.accountID == accountID) {
            keys.append(key);
        }
    }
    return keys;
}

QString DevelopmentAccountService::nextID(const QString& prefix) {
    // One counter serves all prefixes: if nextID("a") gives a-5, nextID("b") then gives b-6.
    return prefix + QLatin1Char('-') + QString::number(++m_serial);
}

// The time source for expiry checks and stored dates. With m_clock set they follow that clock,
// otherwise the system's; the result is in UTC either way.
QDateTime DevelopmentAccountService::now() const {
    return m_clock ? m_clock->wallNow().toUTC() : QDateTime::currentDateTimeUtc();
}

QString DevelopmentAccountService::timestamp() const {
    return replies::isoText(now());
}

// The JSON of an account as somebody sees it. The alias is the viewer's own, so the caller has to
// look it up and pass it in. An unknown account gives an empty object rather than an error.
QJsonObject DevelopmentAccountService::person(const QString& accountID, std::optional<QString> alias) const {
    const Account* found = account(accountID);
    if (!found) {
        return {};
    }
    QJsonObject out{{QStringLiteral("id"), found->id},
                    {QStringLiteral("nickname"), found->nickname},
                    {QStringLiteral("short_id"), found->shortID},
                    {QStringLiteral("contact_uuid"), found->contactUUID}};
    // Without a value the key is left out altogether, not sent as null.
    replies::insertPresent(out, QStringLiteral("alias"), alias);
    replies::insertPresent(out, QStringLiteral("role"), found->role);
    return out;
}

// --- the browser step -------------------------------------------------------------------------

DevelopmentAccountService::Authorization* DevelopmentAccountService::authorization(const QString& id) {
    // The result points at the stored authorization, or is nullptr when the id is unknown.
    const auto it = std::find_if(m_authorizations.begin(), m_authorizations.end(),
                                 [&](const Authorization& authorization) { return authorization.id == id; });
    return it == m_authorizations.end() ? nullptr : &*it;
}

const DevelopmentAccountService::Authorization*
DevelopmentAccountService::authorization(const QString& id) const {
    return const_cast<DevelopmentAccountService*>(this)->authorization(id);
}

const DevelopmentAccountService::Authorization*
DevelopmentAccountService::authorizationAt(const QUrl& authorizationURL) const {
    // path() leaves out the query, so parameters on the page's URL do not disturb the id.
    const QString path = authorizationURL.path();
    if (authorizationURL.host() != LiveSession::origin().host() || !path.startsWith(kAuthorizePath)) {
        return nullptr;
    }
    return authorization(path.mid(kAuthorizePath.size()));
}

// Plays the user confirming on the authorization page and returns the URL the browser would be
// sent to. An unknown page is reported and gives an empty URL.
QUrl DevelopmentAccountService::confirmInBrowser(const QUrl& authorizationURL, const QString& accountID) {
    const Authorization* found = authorizationAt(authorizationURL);
    if (!found) {
        reportProblem(QStringLiteral("no such authorization page: ") + authorizationURL.toString());
        return {};
    }
    QString who = accountID;
    // A given account wins. Without one, an action is confirmed by the account the authorization
    // belongs to, a registration creates a new account, and other modes take the first account
    // there is.
    if (who.isEmpty() && found->mode == QLatin1String("action")) {
        who = found->accountID;
    } else if (who.isEmpty() && found->mode == QLatin1String("register")) {
        who = addAccount(QStringLiteral("Новый пользователь")).id;
    } else if (who.isEmpty() && !m_accounts.empty()) {
        who = m_accounts.front().account.id;
    }
    return callbackFor(*found, who);
}

QUrl DevelopmentAccountService::registerInBrowser(const QUrl& authorizationURL, const QString& nickname) {
    const Authorization* found = authorizationAt(authorizationURL);
    // The mode is checked first, so a page that is not for registration does not leave a new
    // account behind.
    if (!found || found->mode != QLatin1String("register")) {
        reportProblem(QStringLiteral("no such registration page: ") + authorizationURL.toString());
        return {};
    }
    const Authorization started = *found;
    return callbackFor(started, addAccount(nickname).id);
}

QUrl DevelopmentAccountService::callbackFor(const Authorization& authorization, const QString& accountID) {
    // A fresh code for each call, so confirming the same page twice gives two different codes. The
    // code is stored with the authorization and the account, which ties whoever presents it to
    // both.
    const QString code = replies::randomText();
    m_codes.insert(code, BrowserCode{authorization.id, accountID});
    QUrlQuery query;
    // The state is sent back as it came in the body that started the authorization, which lets the
    // client match the callback to its own request.
    query.addQueryItem(QStringLiteral("state"), authorization.body.value(QLatin1String("state")).toString());
    query.addQueryItem(QStringLiteral("code"), code);
    QUrl callback(kCallback);
    callback.setQuery(query);
    return callback;
}

std::function<QUrl(const QUrl&)> DevelopmentAccountService::confirmingAs(const QString& accountID) {
    // The function captures `this`, so it must not be called once the service is gone.
    return [this, accountID](const QUrl& url) { return confirmInBrowser(url, accountID); };
}

// --- account routes ---------------------------------------------------------------------------

QJsonObject DevelopmentAccountService::requestJson(const ApprovalRequest& request,
                                                   const QString& viewer) const {
    // Indexed by the value of RequestStatus, so the texts must keep the order of the enum, and a
    // new status needs an entry here or the lookup reads past the end.
    static const char* const statuses[] = {"pending", "approved", "rejected", "cancelled"};
    // The same request reads differently from each side. For one from anna to boris, boris gets
    // "incoming" with anna as the person, and anna gets "outgoing" with boris.
    const bool incoming = request.to == viewer;
    const QString other = incoming ? request.from : request.to;
    QJsonObject out{
        {QStringLiteral("id"), request.id},
        {QStringLiteral("title"), request.title},
        {QStringLiteral("body"), request.body},
        {QStringLiteral("status"), QLatin1StringView(statuses[int(request.status)])},
        {QStringLiteral("direction"), incoming ? QStringLiteral("incoming") : QStringLiteral("outgoing")},
        {QStringLiteral("created_at"), replies::isoText(request.createdAt)},
        {QStringLiteral("person"), person(other, contactAlias(viewer, other))}};
    if (request.decidedAt) {
        out.insert(QStringLiteral("decided_at"), replies::isoText(*request.decidedAt));
    }
    return out;
}

Response DevelopmentAccountService::data(const RecordedRequest&) {
    // The wrapper has already refused callers without an account, so neither this nor `owner` is
    // checked for being empty.
    const QString accountID = *m_caller;
    const AccountState* owner = state(accountID);
    QJsonArray contacts;
    for (const Contact& contact : owner->contacts) {
        contacts.append(person(contact.id, contact.alias));
    }
    QJsonArray contactRequests;
    for (const FriendRequest& request : m_friendRequests) {
        // Answered requests drop out, and so do those the caller sent; this list holds what still
        // waits for the caller.
        if (request.to == accountID && request.status == FriendRequestStatus::Pending) {
            contactRequests.append(
                QJsonObject{{QStringLiteral("id"), request.id},
                            {QStringLiteral("sender"), person(request.from, std::nullopt)}});
        }
    }
    // Newest first, as the requests screen lists them.
    QJsonArray requests;
    // addRequest() appends, so walking backwards gives this order without sorting by date.
    for (auto it = m_requests.crbegin(); it != m_requests.crend(); ++it) {
        if (it->from == accountID || it->to == accountID) {
            requests.append(requestJson(*it, accountID));
        }
    }
    return replies::ok({{QStringLiteral("account"), person(accountID, std::nullopt)},
                        {QStringLiteral("contacts"), contacts},
                        {QStringLiteral("contact_requests"), contactRequests},
                        {QStringLiteral("requests"), requests}});
}

Response DevelopmentAccountService::credentials(const RecordedRequest&) {
    const AccountState* owner = state(*m_caller);
    QJsonArray list;
    for (const Credential& credential : owner->credentials) {
        QJsonObject item{{QStringLiteral("id"), credential.id},
                         {QStringLiteral("name"), credential.name},
                         {QStringLiteral("added_at"), credential.addedAt}};
        replies::insertPresent(item, QStringLiteral("details"), credential.details);
        replies::insertPresent(item, QStringLiteral("last_used"), credential.lastUsed);
        list.append(item);
    }
    // can_revoke is one answer for the whole list. It also counts device keys, which are not
    // listed here.
    return replies::ok(
        {{QStringLiteral("credentials"), list}, {QStringLiteral("can_revoke"), canRevoke(*owner)}});
}

Response DevelopmentAccountService::deviceKeysList(const RecordedRequest& request) {
    const QString accountID = *m_caller;
    // The key this session is tied to, if there is one. A session from issueToken() has none, and
    // an empty optional equals no id, so then no key is marked as current.
    const std::optional<QString> current =
        m_sessions.value(replies::tokenDigest(bearerToken(request))).deviceKeyID;
    QJsonArray list;
    // Revoked keys stay in the list and differ by their status and revoked_at.
    for (const DeviceKey& key : std::as_const(m_deviceKeys)) {
        if (key.accountID != accountID) {
            continue;
        }
        QJsonObject item{
            {QStringLiteral("id"), key.id},
            {QStringLiteral("label"), key.label},
            {QStringLiteral("device_info"), key.deviceInfo},
            {QStringLiteral("created_at"), key.createdAt},
            {QStringLiteral("status"), key.revokedAt ? QStringLiteral("revoked") : QStringLiteral("active")},
            {QStringLiteral("current"), current == key.id}};
        replies::insertPresent(item, QStringLiteral("last_used_at"), key.lastUsedAt);
        replies::insertPresent(item, QStringLiteral("revoked_at"), key.revokedAt);
        list.append(item);
    }
    return replies::ok({{QStringLiteral("device_keys"), list}});
}

Response DevelopmentAccountService::lineage(const RecordedRequest&) {
    // An account without a role compares as different from "admin", so it is refused as well.
    if (account(*m_caller)->role != QStringLiteral("admin")) {
        return replies::failure(403, "Раздел доступен только администраторам.");
    }
    QJsonArray nodes;
    // Every account becomes a node, even one without edges. acceptInvite() writes account ids into
    // its edges, and these match the node ids.
    for (const AccountState& state : m_accounts) {
        nodes.append(QJsonObject{{QStringLiteral("id"), state.account.id},
                                 {QStringLiteral("nickname"), state.account.nickname},
                                 {QStringLiteral("short_id"), state.account.shortID}});
    }
    return replies::ok({{QStringLiteral("nodes"), nodes}, {QStringLiteral("edges"), m_edges}});
}

Response DevelopmentAccountService::handoff(const RecordedRequest& request) {
    const std::optional<QJsonObject> body = replies::jsonBody(request);
    // A body that is not a JSON object, or a target that is not text, leaves this empty and ends
    // in the 400 below.
    const QString target = body ? body->value(QLatin1String("target")).toString() : QString();
    if (target != QLatin1String("keys") && target != QLatin1String("device-enrollment") &&
        target != QLatin1String("graph")) {
        return replies::failure(400, "Неизвестный раздел.");
    }
    // The target goes into the path unescaped, which works because it is one of the three fixed
    // words by now.
    return replies::ok(
        {{QStringLiteral("url"), replies::originText() + QStringLiteral("/mobile/handoff/") + target +
                                     QStringLiteral("?ticket=") + replies::randomText()}});
}

Response DevelopmentAccountService::logout(const RecordedRequest& request) {
    // The route does not demand a live token, so logging out twice, or with an unknown token,
    // still answers 200 rather than 401.
    const auto it = m_sessions.find(replies::tokenDigest(bearerToken(request)));
    if (it != m_sessions.end()) {
        // The session is marked and not removed; isTokenActive() and accountOfToken() both look at
        // this flag, so the token stops working with the next request.
        it->revoked = true;
    }
    return replies::ok();
}

} // namespace devservice
