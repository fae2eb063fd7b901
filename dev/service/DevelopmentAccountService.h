#pragma once

#include "dev/service/DevelopmentService.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <optional>

class Clock;

namespace devservice {

// The account side of the service, stateful, on the routes of a DevelopmentService: accounts, bearer
// tokens, account data, browser sign-in and registration with PKCE, device keys bound at sign-in,
// device sign-in and signed actions on both paths with their signatures verified, friends and friend
// requests, approval requests, invitation links, credentials, device keys, the trust graph, browser
// hand-off links and sign-out.
//
// Rules it holds the client to, as the service does:
// - a browser code is single-use and is checked against the start's code_challenge (S256);
// - a device request id is single-use: a finish re-sent with the same id and signature answers as the
//   first one did; another signature for a finished request is refused;
// - authenticated routes need the bearer token of an account, else 401;
// - a signed action is carried out only when it is allowed: otherwise it answers 4xx
//   {"error": Russian text} and changes nothing.
//
// Secrets: bearer tokens and invitation tokens are kept only as SHA-256 digests, in memory and in the
// saved state; the clear token exists only in the answer that hands it out.
//
// A route answered by a one-shot script of the DevelopmentService (enqueue, hold) never reaches this
// service: a held request that the client gave up was never carried out.
class DevelopmentAccountService {
public:
    struct Account {
        QString id; // canonical lower-case UUID
        QString nickname;
        QString shortID;
        QString contactUUID;
        std::optional<QString> role;
    };
    struct Credential {
        QString id;
        QString name;
        std::optional<QString> details;
        QString addedAt;
        std::optional<QString> lastUsed;
    };
    struct DeviceKey {
        QString id;
        QString accountID;
        QByteArray publicKey; // X9.63
        QString label;
        QString deviceInfo;
        QString createdAt;
        std::optional<QString> lastUsedAt;
        std::optional<QString> revokedAt;
    };
    // One browser step as started by "/mobile/auth/start" or "/mobile/actions/start".
    struct Authorization {
        QString id;
        QJsonObject body;  // the start body as sent
        QString mode;      // "login", "register" or "action"
        QString accountID; // who started an action; empty for sign-in
    };
    struct PerformedAction {
        QString accountID;
        QString kind;
        QJsonObject data;
        bool byDevice = false; // confirmed by a device signature, else in the browser
    };
    enum class RequestStatus { Pending, Approved, Rejected, Cancelled };
    struct ApprovalRequest {
        QString id; // canonical lower-case UUID
        QString from;
        QString to;
        QString title;
        QString body;
        RequestStatus status = RequestStatus::Pending;
        QDateTime createdAt;
        std::optional<QDateTime> decidedAt;
    };
    enum class FriendRequestStatus { Pending, Accepted, Declined };
    struct FriendRequest {
        QString id;
        QString from;
        QString to;
        FriendRequestStatus status = FriendRequestStatus::Pending;
        QDateTime createdAt;
    };
    enum class InviteOutcome { Accepted, Unknown, Expired, Used, OwnInvite, AlreadyFriends, NoSuchAccount };
    using ActionHandler = std::function<Response(const PerformedAction&)>;

    explicit DevelopmentAccountService(DevelopmentService& fake);
    virtual ~DevelopmentAccountService();
    DevelopmentAccountService(const DevelopmentAccountService&) = delete;
    DevelopmentAccountService& operator=(const DevelopmentAccountService&) = delete;

    // Wall time for every date the service writes and for invitation expiry; the system clock
    // unless set. The clock must outlive the service.
    void setClock(const Clock* clock) { m_clock = clock; }

    // --- accounts
    Account addAccount(const QString& nickname, std::optional<QString> role = std::nullopt);
    // Makes the two friends (both ways); `alias` is what `accountID` calls `contactID`.
    void addContact(const QString& accountID, const QString& contactID, std::optional<QString> alias = {});
    Credential addCredential(const QString& accountID, const QString& name);
    // Without this the service allows a revoke while the account keeps another way to sign in
    // (another credential or an active device key).
    void setCanRevokeCredentials(const QString& accountID, bool canRevoke);
    void addLineageEdge(const QString& source, const QString& target, const QString& kind);
    [[nodiscard]] const Account* account(const QString& id) const;
    // Every account, in the order they were made.
    [[nodiscard]] QList<Account> accounts() const;
    [[nodiscard]] std::optional<QString> contactAlias(const QString& accountID,
                                                      const QString& contactID) const;
    [[nodiscard]] bool areFriends(const QString& first, const QString& second) const;
    // Friend ids of `accountID`, in the order the friendships were made.
    [[nodiscard]] QStringList friendsOf(const QString& accountID) const;

    // --- requests and friend requests, as the routes would make them
    ApprovalRequest addRequest(const QString& from, const QString& to, const QString& title,
                               const QString& body, RequestStatus status = RequestStatus::Pending);
    FriendRequest addFriendRequest(const QString& from, const QString& to);
    [[nodiscard]] const QList<ApprovalRequest>& requests() const { return m_requests; }
    [[nodiscard]] const QList<FriendRequest>& friendRequests() const { return m_friendRequests; }

    // --- invitations
    // An invitation link of `inviterID` valid for `hours`, as "create_invite" makes it.
    QUrl createInvite(const QString& inviterID, int hours);
    // The token of an invitation link "<origin>/invite/<token>"; none for any other URL.
    [[nodiscard]] static std::optional<QString> inviteToken(const QUrl& inviteURL);
    // `accountID` follows the invitation: the two become friends and the graph gains the edge
    // inviter → invitee ("INVITED"). An invitation is used up by its first acceptance.
    InviteOutcome acceptInvite(const QString& token, const QString& accountID);

    // --- tokens
    // A token of `accountID`, as if it had signed in earlier.
    [[nodiscard]] QString issueToken(const QString& accountID);
    [[nodiscard]] bool isTokenActive(const QString& token) const;
    [[nodiscard]] std::optional<QString> accountOfToken(const QString& token) const;

    // --- the browser step
    // The browser step behind `authorizationURL`, or none when the service never started it.
    [[nodiscard]] const Authorization* authorizationAt(const QUrl& authorizationURL) const;
    // Plays the user confirming the page at `authorizationURL` as `accountID` and returns the
    // callback URL with the state and a single-use code. Without an account a registration makes a
    // new one and an action confirms as its starter. An unknown page is reported as a problem.
    QUrl confirmInBrowser(const QUrl& authorizationURL, const QString& accountID = {});
    // A registration confirmed with the nickname the user chose: makes the account.
    QUrl registerInBrowser(const QUrl& authorizationURL, const QString& nickname);
    // The same as a callback for FakeWebAuthorizer's auto-confirm mode.
    [[nodiscard]] std::function<QUrl(const QUrl&)> confirmingAs(const QString& accountID = {});

    // --- development state
    // A few accounts with friends, friend requests, approval requests in every state, a passkey each
    // and lineage edges: Анна (admin), Борис, Вера and Глеб. Returns them in that order.
    QList<Account> seedDevelopmentAccounts();
    // Everything lasting (accounts, friends, requests, invitations, credentials, device keys, the
    // graph, sessions); tokens as digests only. Browser steps and device challenges in flight are not
    // kept.
    [[nodiscard]] QJsonObject saveState() const;
    // Replaces the state with a saved one; false (state unchanged) when it does not read.
    bool loadState(const QJsonObject& saved);

    // --- switches
    // Whether a browser sign-in that sends a device key binds it.
    bool bindDeviceKeys = true;
    // For tests of the client's mechanics, which send placeholder data: an action the rules would
    // refuse (unknown kind included) answers 200 {} without any effect instead, and an invitation
    // with placeholder data still gets a link (24 hours).
    bool acceptAnyActionData = false;
    // Answers a performed action of `kind` (instead of the built-in answer and effect).
    void setActionHandler(const QString& kind, ActionHandler handler);
    // The next request to `path` is carried out, then its answer is lost: the connection closes.
    void loseNextAnswer(const QByteArray& path);

    // --- what happened
    [[nodiscard]] const QList<Authorization>& authorizations() const { return m_authorizations; }
    [[nodiscard]] const QList<PerformedAction>& performedActions() const { return m_performed; }
    [[nodiscard]] QList<DeviceKey> deviceKeys(const QString& accountID) const;
    // Device signatures that verified / that did not.
    [[nodiscard]] int verifiedSignatures() const { return m_verifiedSignatures; }
    [[nodiscard]] int rejectedSignatures() const { return m_rejectedSignatures; }

private:
    struct Contact {
        QString id;
        std::optional<QString> alias;
    };
    struct AccountState {
        Account account;
        QList<Contact> contacts;
        QList<Credential> credentials;
        std::optional<bool> canRevoke;
    };
    struct BrowserCode {
        QString authorizationID;
        QString accountID;
    };
    struct DeviceRequest {
        QString id;
        QByteArray challenge;
        QString accountID;
        QString keyID; // sign-in: the key asked for; actions: any active key of the account
        std::optional<QString> actionKind;
        QJsonObject actionData;
        std::optional<QByteArray> signature; // once finished
        std::optional<Response> answer;
    };
    struct Session {
        QString accountID;
        std::optional<QString> deviceKeyID;
        bool revoked = false;
    };
    struct Invitation {
        QByteArray tokenDigest;
        QString inviterID;
        QDateTime createdAt;
        QDateTime expiresAt;
        std::optional<QString> usedBy;
    };

    using Route = std::function<Response(const RecordedRequest&)>;
    void route(const QByteArray& method, const QByteArray& path, Route handler);

    // Routes (DevelopmentAccountService.cpp)
    Response data(const RecordedRequest& request);
    Response credentials(const RecordedRequest& request);
    Response deviceKeysList(const RecordedRequest& request);
    Response lineage(const RecordedRequest& request);
    Response handoff(const RecordedRequest& request);
    Response logout(const RecordedRequest& request);
    // Sign-in and confirmation (DevelopmentAccountServiceSignIn.cpp)
    Response authStart(const RecordedRequest& request);
    Response authExchange(const RecordedRequest& request);
    Response deviceAuthOptions(const RecordedRequest& request);
    Response deviceAuthFinish(const RecordedRequest& request);
    Response deviceActionsFinish(const RecordedRequest& request);
    Response deviceFinish(const RecordedRequest& request, bool action);
    Response actionsStart(const RecordedRequest& request);
    Response actionsExchange(const RecordedRequest& request);
    Response deviceActionsOptions(const RecordedRequest& request);
    // Consumes a browser code and checks its verifier; the authorization it confirmed, else none.
    std::optional<BrowserCode> redeem(const QJsonObject& body);
    Response newDeviceRequest(DeviceRequest request);
    QUrl callbackFor(const Authorization& authorization, const QString& accountID);
    // Signed actions (DevelopmentAccountServiceActions.cpp)
    Response perform(const PerformedAction& action);
    Response createRequest(const QString& caller, const QJsonObject& data);
    Response decideRequest(const QString& caller, const QJsonObject& data);
    Response cancelRequest(const QString& caller, const QJsonObject& data);
    Response sendContact(const QString& caller, const QJsonObject& data);
    Response decideContact(const QString& caller, const QJsonObject& data);
    Response setContactAlias(const QString& caller, const QJsonObject& data);
    Response createInviteAction(const QString& caller, const QJsonObject& data);
    Response renameCredential(const QString& caller, const QJsonObject& data);
    Response revokeCredential(const QString& caller, const QJsonObject& data);
    Response revokeDeviceKey(const QString& caller, const QJsonObject& data);
    void befriend(const QString& first, const QString& second);

    [[nodiscard]] QString bearerToken(const RecordedRequest& request) const;
    [[nodiscard]] QDateTime now() const;
    QString nextID(const QString& prefix);
    QString timestamp() const;
    [[nodiscard]] QJsonObject person(const QString& accountID, std::optional<QString> alias) const;
    [[nodiscard]] QJsonObject requestJson(const ApprovalRequest& request, const QString& viewer) const;
    [[nodiscard]] bool canRevoke(const AccountState& owner) const;
    [[nodiscard]] AccountState* state(const QString& accountID);
    [[nodiscard]] const AccountState* state(const QString& accountID) const;
    [[nodiscard]] const AccountState* stateByContactUUID(const QString& contactUUID) const;
    [[nodiscard]] Authorization* authorization(const QString& id);
    [[nodiscard]] const Authorization* authorization(const QString& id) const;

    DevelopmentService& m_fake;
    const Clock* m_clock = nullptr;
    QList<QPair<QByteArray, QByteArray>> m_routes;
    std::deque<AccountState> m_accounts;
    QJsonArray m_edges;
    QHash<QByteArray, Session> m_sessions; // by token digest
    QList<ApprovalRequest> m_requests;
    QList<FriendRequest> m_friendRequests;
    QList<Invitation> m_invitations;
    QList<Authorization> m_authorizations;
    QHash<QString, BrowserCode> m_codes;
    QList<DeviceKey> m_deviceKeys;
    QList<DeviceRequest> m_deviceRequests;
    QList<PerformedAction> m_performed;
    QHash<QString, ActionHandler> m_actionHandlers;
    QSet<QByteArray> m_losing;
    std::optional<QString> m_caller; // the account of the request being answered, by its bearer token
    QByteArray m_callerDigest;       // and the digest of that token
    int m_serial = 0;
    int m_verifiedSignatures = 0;
    int m_rejectedSignatures = 0;
};

} // namespace devservice
