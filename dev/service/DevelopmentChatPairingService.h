#pragma once

#include "dev/service/DevelopmentRouteSwitches.h"
#include "dev/service/DevelopmentService.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

class Clock;

namespace devservice {

class DevelopmentAccountService;
class DevelopmentChatBindingService;
class DevelopmentChatService;

// The service's pairing relay, stateful, on the routes of a DevelopmentService: the mailbox through which a
// new computer asks to join its account's encrypted identity and a trusted one answers. The caller of
// every route is the account of its bearer token; every record belongs to one account and is seen
// only by it (another account's record answers 404). Error answers are {"error": {"code",
// "message"}}; a request without a live token gets 401 "unauthorized".
//
// Routes:
//   GET  /mobile/chat/pairings             {"requests", "identity_epoch", "root_public_key"}: the
//                                          caller's pending, unexpired records in order of creation
//                                          (planted ones as planted); epoch and root of the caller's
//                                          registry in DevelopmentChatService, epoch 0 and no root without
//                                          one
//   POST /mobile/chat/pairings             {"request_code"}: a new pending record whose id is the
//                                          device id inside the code, expiring 10 minutes later. 400
//                                          for a code that is not a self-signed, unauthorized request,
//                                          403 for another user's, 409 without an identity or for
//                                          another epoch, 409 "too_many_requests" for a sixth pending
//                                          one; the same code posted again answers its record
//   GET  /mobile/chat/pairings/ID          the record
//   POST /mobile/chat/pairings/ID/approval {"approval_code"}: only a pending, unexpired record, with
//                                          an approval of the caller for that device; the same code
//                                          again answers the approved record
//   POST /mobile/chat/pairings/ID/reject   {}: a pending record (expired or not) becomes "rejected";
//                                          a rejected one answers as it is
// Records answer {"id", "request_code", "status", "expires_at", "approval_code" once approved};
// dates are UTC with milliseconds and "Z", from the clock. A pending record past its expiry reads
// "expired".
//
// A route answered by a one-shot script of the DevelopmentService (enqueue, hold) never reaches this service.
// To let a held request through: `held.release(pairings.answer(held.request()))`.
class DevelopmentChatPairingService final {
public:
    static constexpr std::chrono::minutes kLifetime{10};
    static constexpr int kMaximumPending = 5;

    struct Record {
        QString id;
        QString accountID;
        QString requestCode;
        QString status; // as stored: "pending", "approved" or "rejected"
        QDateTime expiresAt;
        std::optional<QString> approvalCode;
        // A planted record: answered exactly as these fields stand, never changed by a route.
        std::optional<QJsonObject> planted;
    };

    DevelopmentChatPairingService(DevelopmentService& fake, DevelopmentAccountService& accounts,
                                  const DevelopmentChatService& chat);
    ~DevelopmentChatPairingService();
    DevelopmentChatPairingService(const DevelopmentChatPairingService&) = delete;
    DevelopmentChatPairingService& operator=(const DevelopmentChatPairingService&) = delete;

    // Wall time for expiry and the dates written; the system clock unless set. Must outlive the service.
    void setClock(const Clock* clock) { m_clock = clock; }
    // The routes then also answer 403 "chat_binding_mismatch" while the token holds a binding that the
    // request does not carry.
    void requireBindings(const DevelopmentChatBindingService& bindings) {
        m_switches.requireBindings(bindings);
    }

    // Carries out `request` now, as if it had just arrived on its route (for held requests).
    [[nodiscard]] Response answer(const RecordedRequest& request);

    // --- state set up by tests, bypassing every check
    // Adds a record of `accountID` with any fields at all: listed in its inbox in the order added
    // and answered by GET on its "id" (when that is a string); approvals and rejections of it answer
    // 409. It replaces a record of the account with the same id.
    void plantRecord(const QString& accountID, const QJsonObject& fields);
    // The inbox of `accountID` then carries this epoch and root (none leaves the key out) instead of
    // its registry's.
    void setInboxIdentity(const QString& accountID, std::uint64_t identityEpoch,
                          std::optional<QString> rootPublicKey);

    // --- switches
    // The next request to (method, path) is carried out, then its answer is lost: the connection
    // closes. `path` is the request's path.
    void loseNextAnswer(const QByteArray& method, const QByteArray& path);
    // The `nth` request from now (1 = the next) to (method, path) answers `failure` and is not
    // carried out. A path ending in "*" matches every path with that prefix.
    void failRequest(const QByteArray& method, const QByteArray& path, int nth, const Response& failure);

    // --- what happened
    [[nodiscard]] const Record* record(const QString& accountID, const QString& id) const;
    [[nodiscard]] const QList<Record>& records() const { return m_records; }
    // The status a read would show now ("expired" for a pending record past its expiry).
    [[nodiscard]] QString statusOf(const Record& record) const;
    // Records created, approvals and rejections carried out (repeats not counted).
    [[nodiscard]] int creations() const { return m_creations; }
    [[nodiscard]] int approvals() const { return m_approvals; }
    [[nodiscard]] int rejections() const { return m_rejections; }

private:
    struct InboxIdentity {
        std::uint64_t identityEpoch = 0;
        std::optional<QString> rootPublicKey;
    };

    Response dispatch(const RecordedRequest& request);
    // The route that `request` names, for `caller`; 404 for none.
    Response route(const RecordedRequest& request, const QString& caller);
    Response inbox(const QString& caller) const;
    Response create(const RecordedRequest& request, const QString& caller);
    Response read(const QString& id, const QString& caller) const;
    Response approve(const RecordedRequest& request, const QString& id, const QString& caller);
    Response reject(const RecordedRequest& request, const QString& id, const QString& caller);
    [[nodiscard]] QDateTime now() const;
    [[nodiscard]] QJsonObject recordJson(const Record& record) const;
    [[nodiscard]] Record* mutableRecord(const QString& accountID, const QString& id);
    [[nodiscard]] int pendingCount(const QString& accountID) const;

    DevelopmentService& m_fake;
    DevelopmentAccountService& m_accounts;
    const DevelopmentChatService& m_chat;
    const Clock* m_clock = nullptr;
    DevelopmentRouteSwitches m_switches;
    QList<Record> m_records; // in order of creation or planting
    QHash<QString, InboxIdentity> m_inboxIdentities;
    int m_creations = 0;
    int m_approvals = 0;
    int m_rejections = 0;
};

} // namespace devservice
