#pragma once

#include "chat/pairing/ChatPairingRelay.h"
#include "core/Async.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <optional>
#include <stop_token>

class ChatPrivacyGate;
class ChatStore;
class Clock;
class LiveSession;

// The automatic pairing of one account tab, without widgets: its relay, the user's confirmations,
// the polling loop and the operations its cards and comparison sheet start. The same object plays
// both roles: a new computer follows its own request (relay.outgoing()); a trusted one decides on the
// requests of other devices (pendingIncoming()).
//
//   new computer                              trusted computer
//   poll: post request ─────── relay ───────▶ poll: lists it; review(); user compares the code
//   user confirms its code                     user confirms; approve(): unlock, activate, authorize
//   poll sees "approved" ◀──── relay ───────── approval delivered
//   poll/finishOutgoing(): complete the pairing over the confirmed code
//
// A confirmation is stored as a transcript (account id | request code | comparison code) and counts
// only while it equals the transcript computed at the moment of acting. Every operation re-reads the
// signed-in account after each wait and stops when it changed.
class AutomaticChatPairingModifier final : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<ChatPairingRelay::Item> selectedIncoming READ selectedIncoming NOTIFY
                   selectedIncomingChanged)
    Q_PROPERTY(std::optional<QString> confirmedIncomingTranscript READ confirmedIncomingTranscript NOTIFY
                   confirmedIncomingTranscriptChanged)
    Q_PROPERTY(std::optional<QString> confirmedRequesterTranscript READ confirmedRequesterTranscript NOTIFY
                   confirmedRequesterTranscriptChanged)
    Q_PROPERTY(
        std::optional<QString> approvedIncomingID READ approvedIncomingID NOTIFY approvedIncomingIDChanged)
    Q_PROPERTY(bool isPolling READ isPolling NOTIFY pollingChanged)

public:
    // The pause between the end of one poll and the start of the next.
    static constexpr std::chrono::seconds kPollInterval{5};

    // The tab's objects and the clock outlive the modifier.
    AutomaticChatPairingModifier(LiveSession& session, ChatPrivacyGate& gate, ChatStore& store, Clock& clock,
                                 QObject* parent = nullptr);
    ~AutomaticChatPairingModifier() override;

    [[nodiscard]] ChatPairingRelay& relay() { return m_relay; }
    [[nodiscard]] const ChatPairingRelay& relay() const { return m_relay; }
    // The tab's objects; only while they exist.
    [[nodiscard]] LiveSession& session() const;
    [[nodiscard]] ChatPrivacyGate& gate() const;
    [[nodiscard]] ChatStore& store() const;

    [[nodiscard]] const std::optional<ChatPairingRelay::Item>& selectedIncoming() const {
        return m_selectedIncoming;
    }
    [[nodiscard]] const std::optional<QString>& confirmedIncomingTranscript() const {
        return m_confirmedIncomingTranscript;
    }
    [[nodiscard]] const std::optional<QString>& confirmedRequesterTranscript() const {
        return m_confirmedRequesterTranscript;
    }
    [[nodiscard]] const std::optional<QString>& approvedIncomingID() const { return m_approvedIncomingID; }
    // The signed-in view is on screen and the loop is wanted.
    [[nodiscard]] bool isPolling() const { return m_pollingWanted; }

    // The signed-in account's id as the session's snapshot holds it; none without a snapshot.
    [[nodiscard]] std::optional<QString> currentAccountID() const;
    // The relay's requests whose status is exactly "pending", in the relay's order.
    [[nodiscard]] QList<ChatPairingRelay::Item> pendingIncoming() const;
    // The code both devices show for `item` under the current account; none when it cannot be computed.
    [[nodiscard]] std::optional<QString> verificationCode(const ChatPairingRelay::Item& item) const;
    // account id | request code | comparison code; none without either.
    [[nodiscard]] std::optional<QString> transcript(const ChatPairingRelay::Item& item) const;
    // The new computer's confirmation holds for the item's current transcript.
    [[nodiscard]] bool requesterConfirmed(const ChatPairingRelay::Item& item) const;
    // The trusted computer's confirmation holds for the item's current transcript.
    [[nodiscard]] bool incomingConfirmed(const ChatPairingRelay::Item& item) const;

    // View state the cards and the sheet write.
    void setSelectedIncoming(std::optional<ChatPairingRelay::Item> item);
    void setConfirmedIncomingTranscript(std::optional<QString> transcript);
    void setConfirmedRequesterTranscript(std::optional<QString> transcript);
    // Opens the first pending request unconfirmed (none when the list became empty).
    void review();

    // The loop runs while the signed-in view is on screen: one poll, then kPollInterval from its end.
    // It starts anew (relay reset, the new computer's confirmation dropped) whenever the account id
    // changes while it runs.
    void startPolling();
    void stopPolling();

    // One relay tick, then on the new computer the finish of an approved, confirmed request while the
    // chats are open. Never throws.
    QCoro::Task<void> poll(QString accountID, std::stop_token stop = {});
    // The new computer completes an approved request (may open the chats first). Never throws.
    QCoro::Task<void> finishOutgoing(ChatPairingRelay::Item item, std::optional<QString> accountID,
                                     std::stop_token stop = {});
    // Drops this computer's pending device and request; the next poll posts a new one.
    void restartOutgoing();
    // The trusted computer opens the chats and loads its identity so that the code can be shown.
    QCoro::Task<void> prepareVerification(std::stop_token stop = {});
    // The trusted computer approves a request the user confirmed. Never throws.
    QCoro::Task<void> approve(ChatPairingRelay::Item item, std::stop_token stop = {});
    // The trusted computer rejects a request; closes the sheet on success. Never throws.
    QCoro::Task<void> reject(ChatPairingRelay::Item item, std::stop_token stop = {});

    // The relay's way to the service: the body as a compact JSON object over the session's chat path.
    [[nodiscard]] ChatPairingRelay::Network network() const;

Q_SIGNALS:
    void selectedIncomingChanged();
    void confirmedIncomingTranscriptChanged();
    void confirmedRequesterTranscriptChanged();
    void approvedIncomingIDChanged();
    void pollingChanged();

private:
    // The tab's objects still exist and the signed-in account is `accountID`.
    [[nodiscard]] bool isCurrent(const QString& accountID) const;
    [[nodiscard]] bool servicesAlive() const;
    [[nodiscard]] ChatPairingRelay::MakeRequest makeRequest(const QString& accountID) const;
    void setApprovedIncomingID(std::optional<QString> id);
    void accountMaybeChanged();
    void startRun();
    // Opens the chats when they are closed, then with `activate` activates the store; true when the
    // chats are open and `accountID` is still current afterwards (nothing is activated otherwise).
    QCoro::Task<bool> ensureUnlocked(QString accountID, bool activate, std::stop_token stop);
    static QCoro::Task<void> pollLoop(QPointer<AutomaticChatPairingModifier> self,
                                      std::optional<QString> accountID, std::stop_token stop);

    const QPointer<LiveSession> m_session;
    const QPointer<ChatPrivacyGate> m_gate;
    const QPointer<ChatStore> m_store;
    Clock& m_clock;
    ChatPairingRelay m_relay;

    std::optional<ChatPairingRelay::Item> m_selectedIncoming;
    std::optional<QString> m_confirmedIncomingTranscript;
    std::optional<QString> m_confirmedRequesterTranscript;
    std::optional<QString> m_approvedIncomingID;

    bool m_pollingWanted = false;
    // The account the running loop serves (none: reset without an account, no polls).
    std::optional<QString> m_runAccount;
    async::TaskHandle m_pollTask;
};
