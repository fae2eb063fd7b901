#pragma once

#include "live/ChatSession.h"
#include "core/Async.h"
#include "core/ChangeBatch.h"
#include "core/Staleness.h"
#include "live/CallServerSentEvent.h"
#include "live/LiveModel.h"
#include "live/LiveRequestPipeline.h"
#include "live/SessionStorageIdentity.h"
#include "net/HttpSession.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <exception>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

class Clock;
class LiveSignedActions;
class SessionCredentialStore;
class SessionDeviceKey;
class SessionWebAuthorizer;
class UserDefaults;

// The service session of one account tab: its bearer token, the account data loaded with it, and
// the one path by which the tab's requests reach the service.
//
// Staleness: every operation takes staleness() before its first wait and checks it after each wait.
// A local end of the session, a sign-in replacing the token and close() all advance the generation,
// so older operations fail their next check with CancellationError; after close() every new one does.
class LiveSession final : public QObject, public ChatSession {
    Q_OBJECT
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY busyChanged)
    Q_PROPERTY(bool isRestoring READ isRestoring NOTIFY restoringChanged)
    Q_PROPERTY(bool hasLegacySession READ hasLegacySession NOTIFY legacySessionChanged)
    Q_PROPERTY(bool hasSession READ hasSession NOTIFY tokenChanged)

public:
    // What the session reaches the outside world through. Absent parts are not made here: the
    // tab passes the real ones, tests pass doubles.
    struct Dependencies {
        Clock* clock = nullptr;
        std::unique_ptr<SessionCredentialStore> credentialStore;
        std::unique_ptr<SessionDeviceKey> deviceKey;
        std::unique_ptr<SessionWebAuthorizer> authorizer;
        std::shared_ptr<HttpSession> networking; // made from `clock` when absent
        UserDefaults* defaults = nullptr;
    };

    LiveSession(std::optional<QUuid> profileID, Dependencies dependencies, QObject* parent = nullptr);
    ~LiveSession() override;

    // https, host only; every request path is resolved against it.
    [[nodiscard]] static QUrl origin();

    [[nodiscard]] const std::optional<QUuid>& profileID() const { return m_storageIdentity.profileID(); }
    [[nodiscard]] const SessionStorageIdentity& storageIdentity() const { return m_storageIdentity; }
    [[nodiscard]] const std::optional<LiveSnapshot>& snapshot() const { return m_snapshot; }
    [[nodiscard]] const std::optional<LiveSecuritySnapshot>& security() const { return m_security; }
    [[nodiscard]] const std::optional<LiveGraph>& graph() const { return m_graph; }
    [[nodiscard]] bool isBusy() const { return m_isBusy; }
    [[nodiscard]] bool isRestoring() const { return m_isRestoring; }
    [[nodiscard]] bool hasLegacySession() const { return m_hasLegacySession; }
    [[nodiscard]] const std::optional<QString>& error() const { return m_error; }
    [[nodiscard]] bool hasSession() const { return m_token.has_value(); }
    [[nodiscard]] bool hasDeviceKey() const;
    [[nodiscard]] bool isClosed() const { return m_isClosed; }
    // The browser step, for the panel that lets the user give it up.
    [[nodiscard]] SessionWebAuthorizer& enrollment() const { return *m_enrollment; }
    [[nodiscard]] SessionDeviceKey& deviceKey() const { return *m_deviceKey; }
    // How far the service's clock runs ahead of this computer's, as its latest dated answer showed;
    // none before any. Deadlines the service sets are compared on its time.
    [[nodiscard]] std::optional<std::chrono::milliseconds> serviceClockOffset() const;

    // Runs once: the stored token (or the earlier version's), then the account data. Never fails.
    QCoro::Task<void> restore(std::stop_token stop = {});
    // Loads "/mobile/data" into snapshot(); throws.
    QCoro::Task<void> reload(std::stop_token stop = {});
    // reload() for screens: failures go to error(), stale ones and cancels are dropped.
    QCoro::Task<void> refresh(std::stop_token stop = {});
    // Signs this tab out locally first, then revokes the token on the service. Never fails.
    QCoro::Task<void> logout();
    // Ends the session for good; the revoke and the shutdown of the HTTP session outlive it.
    void close();

    // Whether the error only says that the user or the system cancelled: show nothing.
    [[nodiscard]] static bool isAuthorizationCancellation(const std::exception_ptr& error);

    // --- Sign-in (LiveSessionSignIn.cpp). Both never fail: they report through isBusy and error.
    QCoro::Task<void> authenticate(bool registering = false, QString label = QStringLiteral("MacBook"),
                                   std::stop_token stop = {});
    QCoro::Task<void> deviceAuthenticate(std::stop_token stop = {});

    // --- Signed actions (LiveSignedActions). Throws; a second action while one runs is refused.
    QCoro::Task<LiveActionResult> action(QString kind, QJsonObject data, std::stop_token stop = {});

    // --- Account data operations (LiveSessionAccount.cpp). All throw.
    QCoro::Task<void> loadSecurity(std::stop_token stop = {});
    QCoro::Task<void> loadGraph(std::stop_token stop = {});
    QCoro::Task<void> renameCredential(QString id, QString label, std::stop_token stop = {});
    QCoro::Task<void> revokeCredential(QString id, std::stop_token stop = {});
    QCoro::Task<void> revokeDeviceKey(QString id, std::stop_token stop = {});
    QCoro::Task<void> setContactAlias(QString id, QString alias, std::stop_token stop = {});
    // A one-time link into the service's own pages; the caller opens it in the browser.
    QCoro::Task<QUrl> browserHandoff(QString target, std::stop_token stop = {});

    // --- Chat binding and chat lock (LiveSessionChatBinding.cpp): the chat gate's four hooks.
    QCoro::Task<void> unlockChats(std::stop_token stop = {});
    QCoro::Task<void> setChatLock(bool enabled, std::stop_token stop = {});
    QCoro::Task<bool> chatLockEnabled(std::stop_token stop = {});
    // Never fails.
    QCoro::Task<void> lockChats(std::stop_token stop = {});
    // Present exactly while chat and call requests must carry it. Memory only.
    [[nodiscard]] const std::optional<QString>& chatBinding() const { return m_chatBinding; }

    // --- Chat and call request paths (LiveSessionRequestPaths.cpp). Answers are returned undecoded.
    QCoro::Task<QByteArray> chatJSON(QString path, QByteArray method = "GET",
                                     std::optional<QByteArray> body = std::nullopt,
                                     std::stop_token stop = {});
    QCoro::Task<void> chatUploadChunk(QUuid blobID, int index, QByteArray bytes, QString sha256,
                                      std::stop_token stop = {});
    QCoro::Task<QByteArray> chatDownloadChunk(QUuid blobID, int index, std::stop_token stop = {});
    QCoro::Task<QByteArray> callsJSON(QString path, QByteArray method,
                                      std::optional<QByteArray> body = std::nullopt,
                                      std::stop_token stop = {});

    // --- Call event stream (LiveSessionCallEvents.cpp): one request, the first complete event.
    QCoro::Task<CallServerSentEvent> callsSSE(QString path, std::optional<QString> lastEventID,
                                              std::stop_token stop = {});

Q_SIGNALS:
    void tokenChanged();
    void snapshotChanged();
    void securityChanged();
    void graphChanged();
    void busyChanged();
    void restoringChanged();
    void legacySessionChanged();
    void errorChanged();

private:
    friend class LiveSessionTestPeer;
    friend class LiveSignedActions;

    // Stale once the session has ended locally, changed its token or closed (at once when closed).
    [[nodiscard]] async::Staleness staleness(std::stop_token stop = {}) const;

    QCoro::Task<QByteArray> call(QString path, QByteArray method, std::optional<QJsonObject> body,
                                 bool authenticated, std::stop_token stop, bool retryWhenLost = false);
    QCoro::Task<void> acceptSession(QByteArray body, async::Staleness expected);
    void invalidateSession();
    // Takes its own share of the HTTP session: observers of a local end may drop this session.
    static QCoro::Task<void> revokeSession(std::shared_ptr<HttpSession> networking,
                                           std::optional<QString> token);

    [[nodiscard]] bool flag(const QString& base) const;
    void setFlag(const QString& base);

    // Setters mark what changed; inside an async::ChangeBatch on m_changes the signals wait for the
    // end of the step, so an observer never sees a half-updated session.
    enum Change : unsigned {
        TokenChange = 1u << 0,
        SnapshotChange = 1u << 1,
        SecurityChange = 1u << 2,
        GraphChange = 1u << 3,
        BusyChange = 1u << 4,
        RestoringChange = 1u << 5,
        LegacyChange = 1u << 6,
        ErrorChange = 1u << 7,
    };
    void emitChanges(unsigned changes);

    void setToken(std::optional<QString> token);
    void setSnapshot(std::optional<LiveSnapshot> snapshot);
    void setSecurity(std::optional<LiveSecuritySnapshot> security);
    void setGraph(std::optional<LiveGraph> graph);
    void setBusy(bool busy);
    void setRestoring(bool restoring);
    void setHasLegacySession(bool has);
    void setError(std::optional<QString> error);
    void endChatBinding();

    // --- Sign-in (LiveSessionSignIn.cpp)
    struct DeviceChallenge {
        QString request;
        QString challenge;
    };
    // The frame both sign-ins share: busy while `path()` runs, its failure shown unless stale or a cancel.
    QCoro::Task<void> runSignIn(std::function<QCoro::Task<void>()> path);
    QCoro::Task<void> performWebAuthentication(bool registering, QString label, std::stop_token stop);
    QCoro::Task<void> performDeviceAuthentication(std::stop_token stop);
    QCoro::Task<DeviceChallenge> deviceChallenge(QString path, QJsonObject body, bool authenticated,
                                                 std::stop_token stop);
    // The browser sequence of a sign-in and of a signed action: start (with a fresh PKCE challenge and
    // state added to `start`), the browser step, then the exchange; returns the exchange's answer.
    QCoro::Task<QByteArray> browserSequence(QString startPath, QString exchangePath, QJsonObject start,
                                            bool authenticated, std::stop_token stop);
    [[nodiscard]] static QString normalizedLabel(const QString& label);
    [[nodiscard]] static bool responseIncludesDeviceBinding(const QByteArray& body);
    // Validates the start answer's authorization URL, opens it and returns the callback URL.
    QCoro::Task<QUrl> authorize(QByteArray response, QString expectedState, std::stop_token stop);

    // --- Chat binding (LiveSessionChatBinding.cpp)
    friend class LiveSessionChatTestPeer;
    void startChatBindingRefresh();
    // Fills `size` bytes from the system's secure random source; false when the source fails.
    using RandomFill = bool (*)(unsigned char* out, int size);
    static bool secureRandomFill(unsigned char* out, int size);
    RandomFill m_chatBindingRandom = &secureRandomFill; // tests make the source fail

    // --- Chat and call request paths (LiveSessionRequestPaths.cpp)
    // Fails as a cancel while no account data is loaded.
    QCoro::Task<QByteArray> pathRequest(LiveRequestPipeline::Family family, QString path, QByteArray method,
                                        std::optional<QByteArray> body, std::optional<QByteArray> contentType,
                                        QList<HttpSession::Header> extraHeaders, std::stop_token stop,
                                        std::optional<qint64> maxBodyBytes = std::nullopt,
                                        bool retryWhenLost = false);

    // --- Call event stream (LiveSessionCallEvents.cpp)
    QCoro::Task<CallServerSentEvent> readCallsSSE(QString path, std::optional<QString> lastEventID,
                                                  async::Staleness expected);

    const SessionStorageIdentity m_storageIdentity;
    const std::unique_ptr<SessionCredentialStore> m_sessionKeychain;
    const std::unique_ptr<SessionDeviceKey> m_deviceKey;
    const std::unique_ptr<SessionWebAuthorizer> m_enrollment;
    UserDefaults* const m_defaults;
    // Every timed wait of the session (the binding refresh) sleeps on it.
    Clock& m_clock;
    std::shared_ptr<HttpSession> m_networking;
    // Every request of the session goes through it; it reads the token and binding back from here.
    const std::unique_ptr<LiveRequestPipeline> m_pipeline;
    const std::unique_ptr<LiveSignedActions> m_actions;

    // Advances on a local end, a token change and close(): what makes operations stale.
    async::Generation m_generation;
    // Advances on a local end only: whether busy and restoring flags still belong to the step that
    // set them (a sign-in's own token change does not take them away from it).
    async::Generation m_localEnds;
    bool m_isClosed = false;
    bool m_restoreStarted = false;
    std::optional<QString> m_token;
    std::optional<QString> m_chatBinding;
    async::TaskHandle m_chatRefreshTask;

    std::optional<LiveSnapshot> m_snapshot;
    std::optional<LiveSecuritySnapshot> m_security;
    std::optional<LiveGraph> m_graph;
    bool m_isBusy = false;
    bool m_isRestoring = true;
    bool m_hasLegacySession = false;
    std::optional<QString> m_error;

    async::PendingChanges m_changes{[this](unsigned changes) { emitChanges(changes); }};
};
