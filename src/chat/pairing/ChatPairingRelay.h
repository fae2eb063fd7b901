#pragma once

#include "chat/e2ee/ChatPairing.h"
#include "core/ChangeBatch.h"
#include "core/Staleness.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

class Clock;

// The client side of the service's pairing relay for one tab: each tick reads the account's inbox,
// validates every request in it and publishes the pending, unexpired requests of other devices; on a
// computer that still needs pairing it also posts its own request once and re-reads it. Approvals and
// rejections are delivered once. Everything it publishes passed Item::validatedRequest() and belongs
// to the relay's account; every write's answer must echo what was written.
//
// Every wait is followed by a staleness check: a reset (generation) or a stopped token drops what
// arrived. Failures never leave the relay: they go to error().
class ChatPairingRelay final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<ChatPairingRelay::Item> requests READ requests NOTIFY requestsChanged)
    Q_PROPERTY(std::optional<ChatPairingRelay::Item> outgoing READ outgoing NOTIFY outgoingChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY busyChanged)
    Q_PROPERTY(std::optional<QString> error READ error NOTIFY errorChanged)

public:
    // One pairing request as the service records it.
    struct Item {
        QString id;
        QString requestCode;
        QString status; // "pending", "approved", "rejected" or "expired"
        QString expiresAt;
        std::optional<QString> approvalCode;

        // Checks JSON types only ("approval_code" may be absent or null; other keys are ignored).
        // Throws DecodingError.
        [[nodiscard]] static Item fromJSON(const QJsonObject& object);
        [[nodiscard]] QJsonObject toJSON() const;
        // Not earlier than `now`, or an unreadable date.
        [[nodiscard]] bool isExpired(const QDateTime& now) const;
        // The request inside, after the record's and the code's checks (see the .cpp). Throws.
        [[nodiscard]] ChatPairing::Request validatedRequest() const;

        friend bool operator==(const Item&, const Item&) = default;
    };

    // (path, method, optional body as a map of texts) → the answer's bytes; throws on any failure.
    using Network = std::function<QCoro::Task<QByteArray>(
        QString path, QByteArray method, std::optional<QMap<QString, QString>> body, std::stop_token stop)>;
    // (identity epoch, root public key) → this computer's request code, or none. Throws.
    using MakeRequest =
        std::function<std::optional<QString>(std::uint64_t identityEpoch, const QString& rootPublicKey)>;
    // A request code → its approval code, or none when no approval was made. Never throws.
    using Authorize = std::function<QCoro::Task<std::optional<QString>>(QString requestCode)>;

    // `clock` gives "now" for expiry and outlives the relay.
    explicit ChatPairingRelay(const Clock& clock, QObject* parent = nullptr);
    ~ChatPairingRelay() override;

    [[nodiscard]] const QList<Item>& requests() const { return m_requests; }
    [[nodiscard]] const std::optional<Item>& outgoing() const { return m_outgoing; }
    [[nodiscard]] bool isBusy() const { return m_isBusy; }
    [[nodiscard]] const std::optional<QString>& error() const { return m_error; }
    [[nodiscard]] bool isExpired(const Item& item) const;

    // Starts over for `accountID` (none refuses every operation until the next reset).
    void reset(std::optional<QString> accountID);
    // Forgets this computer's own request and the error.
    void clearOutgoing();
    // The flow reports its own failures here too.
    void setError(std::optional<QString> error);

    // One tick; never throws.
    QCoro::Task<void> tick(QString accountID, MakeRequest makeRequest, Network network,
                           std::stop_token stop = {});
    // True only when the approval is confirmed delivered; never throws.
    QCoro::Task<bool> approve(Item item, QString accountID, Network network, Authorize authorize,
                              std::stop_token stop = {});
    // True only when the rejection is confirmed; never throws.
    QCoro::Task<bool> reject(Item item, QString accountID, Network network, std::stop_token stop = {});

Q_SIGNALS:
    void requestsChanged();
    void outgoingChanged();
    void busyChanged();
    void errorChanged();

private:
    // The observed fields a step changed; their signals go out together at the end of the step's
    // batch, so a directly connected observer never sees a half-updated relay.
    enum Change : unsigned {
        RequestsChange = 1u << 0,
        OutgoingChange = 1u << 1,
        BusyChange = 1u << 2,
        ErrorChange = 1u << 3,
    };
    void emitChanges(unsigned changes);
    void changeRequests(QList<Item> requests);
    void changeOutgoing(std::optional<Item> outgoing);
    void changeBusy(bool busy);
    void changeError(std::optional<QString> error);
    // The common failure path: the error (current and not cancelled), then the operation's own flag
    // (polling for a tick, isBusy for an approval or rejection).
    void fail(const std::exception_ptr& failure, const async::Staleness& staleness, bool tick);
    // The frame of an approval or a rejection: the request checked against the account, then `steps`
    // (false: they ended the operation without a confirmation), then the request settled; a failure
    // goes to fail().
    QCoro::Task<bool> settling(Item item, QString accountID, async::Staleness staleness,
                               std::function<QCoro::Task<bool>()> steps);
    // An approval's exchange: the re-read, the authorization unless cached, the delivery.
    QCoro::Task<bool> approvalSteps(Item item, Network network, Authorize authorize,
                                    async::Staleness staleness);
    // After a wait: false when the relay is gone, or when the operation went stale, which ends it.
    // Static because `relay` may be gone: it is used only while `staleness` says its owner lives.
    static bool stillCurrent(ChatPairingRelay* relay, const async::Staleness& staleness, bool tick);
    // A dropped result: only the operation's own flag, and only under the current generation.
    void endStale(std::uint64_t generation, bool tick);
    // A confirmed approval or rejection: the request leaves the list and the cache.
    void settle(const QString& id);

    const Clock& m_clock;
    QList<Item> m_requests;
    std::optional<Item> m_outgoing;
    bool m_isBusy = false;
    std::optional<QString> m_error;
    std::optional<QString> m_account;
    // Advanced by every reset.
    async::Generation m_generation;
    async::PendingChanges m_changes{[this](unsigned changes) { emitChanges(changes); }};
    bool m_polling = false;
    QMap<QString, QString> m_cachedApprovals; // request id → approval code not yet confirmed delivered
};
