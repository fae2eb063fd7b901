#pragma once

#include "support/FakeService.h"

#include <QByteArray>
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

namespace testing_support {

// The account side of the service, stateful, on the routes of a FakeService: accounts, bearer
// tokens, account data, browser sign-in and registration with PKCE, device keys bound at sign-in,
// device sign-in and signed actions on both paths with their signatures verified, credentials,
// device keys, the trust graph, browser hand-off links and sign-out.
//
// Rules it holds the client to, as the service does:
// - a browser code is single-use and is checked against the start's code_challenge (S256);
// - a device request id is single-use: a finish re-sent with the same id and signature answers as the
//   first one did; another signature for a finished request is refused;
// - authenticated routes need the bearer token of an account, else 401.
//
// A route answered by a one-shot script of the FakeService (enqueue, hold) never reaches this
// service: a held request that the client gave up was never carried out.
class FakeAccountService final {
public:
    struct Account {
        QString id;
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
    using ActionHandler = std::function<Response(const PerformedAction&)>;

    explicit FakeAccountService(FakeService& fake);
    ~FakeAccountService();
    FakeAccountService(const FakeAccountService&) = delete;
    FakeAccountService& operator=(const FakeAccountService&) = delete;

    // --- accounts
    Account addAccount(const QString& nickname, std::optional<QString> role = std::nullopt);
    void addContact(const QString& accountID, const QString& contactID, std::optional<QString> alias = {});
    Credential addCredential(const QString& accountID, const QString& name);
    void setCanRevokeCredentials(const QString& accountID, bool canRevoke);
    void addLineageEdge(const QString& source, const QString& target, const QString& kind);
    [[nodiscard]] const Account* account(const QString& id) const;
    [[nodiscard]] std::optional<QString> contactAlias(const QString& accountID,
                                                      const QString& contactID) const;

    // --- tokens
    // A token of `accountID`, as if it had signed in earlier.
    [[nodiscard]] QString issueToken(const QString& accountID);
    [[nodiscard]] bool isTokenActive(const QString& token) const;
    [[nodiscard]] std::optional<QString> accountOfToken(const QString& token) const;

    // --- the browser step
    // Plays the user confirming the page at `authorizationURL` as `accountID` and returns the
    // callback URL with the state and a single-use code. Without an account a registration makes a
    // new one and an action confirms as its starter. An unknown page fails the test.
    QUrl confirmInBrowser(const QUrl& authorizationURL, const QString& accountID = {});
    // The same as a callback for FakeWebAuthorizer's auto-confirm mode.
    [[nodiscard]] std::function<QUrl(const QUrl&)> confirmingAs(const QString& accountID = {});

    // --- switches
    // Whether a browser sign-in that sends a device key binds it.
    bool bindDeviceKeys = true;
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
        bool canRevoke = true;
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

    using Route = std::function<Response(const RecordedRequest&)>;
    void route(const QByteArray& method, const QByteArray& path, Route handler);

    Response data(const RecordedRequest& request);
    Response authStart(const RecordedRequest& request);
    Response authExchange(const RecordedRequest& request);
    Response deviceAuthOptions(const RecordedRequest& request);
    Response deviceAuthFinish(const RecordedRequest& request);
    Response deviceActionsFinish(const RecordedRequest& request);
    Response deviceFinish(const RecordedRequest& request, bool action);
    Response actionsStart(const RecordedRequest& request);
    Response actionsExchange(const RecordedRequest& request);
    Response deviceActionsOptions(const RecordedRequest& request);
    Response credentials(const RecordedRequest& request);
    Response deviceKeysList(const RecordedRequest& request);
    Response lineage(const RecordedRequest& request);
    Response handoff(const RecordedRequest& request);
    Response logout(const RecordedRequest& request);

    [[nodiscard]] QString bearerToken(const RecordedRequest& request) const;
    // Consumes a browser code and checks its verifier; the authorization it confirmed, else none.
    std::optional<BrowserCode> redeem(const QJsonObject& body);
    Response perform(const PerformedAction& action);
    Response newDeviceRequest(DeviceRequest request);
    QString nextID(const QString& prefix);
    QString timestamp();
    [[nodiscard]] QJsonObject person(const QString& accountID, std::optional<QString> alias) const;
    [[nodiscard]] AccountState* state(const QString& accountID);
    [[nodiscard]] Authorization* authorization(const QString& id);

    FakeService& m_fake;
    QList<QPair<QByteArray, QByteArray>> m_routes;
    std::deque<AccountState> m_accounts;
    QJsonArray m_edges;
    QHash<QString, Session> m_sessions;
    QList<Authorization> m_authorizations;
    QHash<QString, BrowserCode> m_codes;
    QList<DeviceKey> m_deviceKeys;
    QList<DeviceRequest> m_deviceRequests;
    QList<PerformedAction> m_performed;
    QHash<QString, ActionHandler> m_actionHandlers;
    QSet<QByteArray> m_losing;
    std::optional<QString> m_caller; // the account of the request being answered, by its bearer token
    int m_serial = 0;
    int m_verifiedSignatures = 0;
    int m_rejectedSignatures = 0;
};

} // namespace testing_support
