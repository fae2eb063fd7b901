/*
 * Runs the automatic pairing of chats for the account now signed in. While polling is wanted, a
 * loop asks the relay for requests, and a poll may finish an outgoing request that was approved
 * and whose code the user confirmed. Incoming requests are approved or rejected by separate
 * operations. A confirmation is stored as a transcript of account, request and code, so it stops
 * counting when one of them changes. The coroutines check after their waits that this object, the
 * services and the account still hold, because these can change while a task is suspended.
 */
#include "chat/pairing/AutomaticChatPairingModifier.h"

#include "chat/pairing/ChatPrivacyGate.h"
#include "chat/store/ChatStore.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Staleness.h"
#include "live/LiveModel.h"
#include "live/LiveSession.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <utility>

namespace {

const QString kRestartFailed = QStringLiteral("Не удалось начать привязку заново.");
const QString kApproved = QStringLiteral("approved");
const QString kPending = QStringLiteral("pending");

// A malformed id gives the same result as a missing one, because QUuid::fromString returns the
// null UUID for it.
std::optional<QUuid> parsedAccount(const std::optional<QString>& accountID) {
    if (!accountID) {
        return std::nullopt;
    }
    const QUuid id = QUuid::fromString(*accountID);
    return id.isNull() ? std::nullopt : std::optional(id);
}

// A free coroutine, not a capturing lambda: the closure object may be gone before the answer arrives.
QCoro::Task<QByteArray> sendChatJSON(QPointer<LiveSession> session, QString path, QByteArray method,
                                     std::optional<QMap<QString, QString>> body, std::stop_token stop) {
    if (!session) {
        // Thrown inside a coroutine, so the error reaches the code that awaits the task and not
        // the call that creates it.
        throw CancellationError();
    }
    // No body and an empty body differ: without a map nothing is passed on, while an empty map is
    // sent as {}.
    std::optional<QByteArray> bytes;
    if (body) {
        QJsonObject object;
        for (auto field = body->cbegin(); field != body->cend(); ++field) {
            object.insert(field.key(), field.value());
        }
        bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
    auto sending = session->chatJSON(std::move(path), std::move(method), std::move(bytes), stop);
    co_return co_await std::move(sending);
}

// The parameters are taken by value, so the coroutine's frame owns them while it is suspended. A
// store that is gone gives no code instead of an error.
QCoro::Task<std::optional<QString>> authorizeWith(QPointer<ChatStore> store, QString requestCode) {
    if (!store) {
        co_return std::nullopt;
    }
    auto authorizing = store->authorizePairing(std::move(requestCode));
    co_return co_await std::move(authorizing);
}

// Stores `value` in `field`; true when that changed it.
template <typename T>
bool replaced(T& field, T value) {
    // The setters below emit their signal only on true, so setting an equal value again wakes no
    // listener.
    if (field == value) {
        return false;
    }
    field = std::move(value);
    return true;
}

} // namespace

AutomaticChatPairingModifier::AutomaticChatPairingModifier(LiveSession& session, ChatPrivacyGate& gate,
                                                           ChatStore& store, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_session(&session)
    , m_gate(&gate)
    , m_store(&store)
    , m_clock(clock)
    , m_relay(clock) {
    // A snapshot can change while the account stays the same, so the slot compares accounts before
    // it starts a new run.
    connect(&session, &LiveSession::snapshotChanged, this,
            &AutomaticChatPairingModifier::accountMaybeChanged);
}

// The loop holds the modifier weakly; dropping its handle stops it at its next wait.
AutomaticChatPairingModifier::~AutomaticChatPairingModifier() = default;

// This and the two getters below dereference without a check, so the caller must know that the
// service still exists. The code in this class that may run later checks servicesAlive() or the
// pointer first.
LiveSession& AutomaticChatPairingModifier::session() const {
    return *m_session;
}

ChatPrivacyGate& AutomaticChatPairingModifier::gate() const {
    return *m_gate;
}

ChatStore& AutomaticChatPairingModifier::store() const {
    return *m_store;
}

// --- Derived values -------------------------------------------------------------------------------

std::optional<QString> AutomaticChatPairingModifier::currentAccountID() const {
    // Without a session or a snapshot there is no account, and a run started in that state has no
    // loop.
    if (!m_session || !m_session->snapshot()) {
        return std::nullopt;
    }
    return m_session->snapshot()->account.id;
}

// Keeps the relay's order, which decides the request that review() selects.
QList<ChatPairingRelay::Item> AutomaticChatPairingModifier::pendingIncoming() const {
    QList<ChatPairingRelay::Item> pending;
    for (const ChatPairingRelay::Item& item : m_relay.requests()) {
        if (item.status == kPending) {
            pending.append(item);
        }
    }
    return pending;
}

// Computed on each call and not cached, so a change in the store shows up in the next comparison
// with a confirmed transcript.
std::optional<QString>
AutomaticChatPairingModifier::verificationCode(const ChatPairingRelay::Item& item) const {
    const std::optional<QUuid> account = parsedAccount(currentAccountID());
    if (!account || !m_store) {
        return std::nullopt;
    }
    try {
        return m_store->automaticPairingVerificationCode(*account, item.requestCode);
    } catch (...) {
        // A code that cannot be computed is simply not shown; neither side can confirm it.
        return std::nullopt;
    }
}

// Account A, request R and code 42 give "A|R|42". A confirmation kept in this form does not carry
// over to another account, another request or a code that has changed since.
std::optional<QString> AutomaticChatPairingModifier::transcript(const ChatPairingRelay::Item& item) const {
    const std::optional<QString> account = currentAccountID();
    if (!account) {
        return std::nullopt;
    }
    const std::optional<QString> code = verificationCode(item);
    if (!code) {
        return std::nullopt;
    }
    return *account + QLatin1Char('|') + item.requestCode + QLatin1Char('|') + *code;
}

bool AutomaticChatPairingModifier::requesterConfirmed(const ChatPairingRelay::Item& item) const {
    const std::optional<QString> current = transcript(item);
    // The test for a present transcript is essential: two empty optionals compare equal, so
    // without it a code that cannot be computed would count as confirmed as long as nothing was
    // confirmed.
    return current && m_confirmedRequesterTranscript == current;
}

// The two directions have separate confirmations, so confirming an outgoing request does not allow
// an incoming one to be approved.
bool AutomaticChatPairingModifier::incomingConfirmed(const ChatPairingRelay::Item& item) const {
    const std::optional<QString> current = transcript(item);
    return current && m_confirmedIncomingTranscript == current;
}

// The usual check after a wait. An absent account compares unequal to the given id, so signing out
// makes it false as well.
bool AutomaticChatPairingModifier::isCurrent(const QString& accountID) const {
    return servicesAlive() && currentAccountID() == accountID;
}

bool AutomaticChatPairingModifier::servicesAlive() const {
    return m_session && m_gate && m_store;
}

// --- View state -----------------------------------------------------------------------------------

void AutomaticChatPairingModifier::setSelectedIncoming(std::optional<ChatPairingRelay::Item> item) {
    // The field is assigned before the signal goes out, so a slot that reads it back sees the new
    // value. The three setters below work the same way.
    if (replaced(m_selectedIncoming, std::move(item))) {
        Q_EMIT selectedIncomingChanged();
    }
}

void AutomaticChatPairingModifier::setConfirmedIncomingTranscript(std::optional<QString> transcript) {
    if (replaced(m_confirmedIncomingTranscript, std::move(transcript))) {
        Q_EMIT confirmedIncomingTranscriptChanged();
    }
}

void AutomaticChatPairingModifier::setConfirmedRequesterTranscript(std::optional<QString> transcript) {
    if (replaced(m_confirmedRequesterTranscript, std::move(transcript))) {
        Q_EMIT confirmedRequesterTranscriptChanged();
    }
}

void AutomaticChatPairingModifier::setApprovedIncomingID(std::optional<QString> id) {
    if (replaced(m_approvedIncomingID, std::move(id))) {
        Q_EMIT approvedIncomingIDChanged();
    }
}

void AutomaticChatPairingModifier::review() {
    // Every opening of the sheet starts unconfirmed.
    setConfirmedIncomingTranscript(std::nullopt);
    const QList<ChatPairingRelay::Item> pending = pendingIncoming();
    // With nothing pending the selection is cleared, so an item from an earlier opening does not
    // stay selected.
    setSelectedIncoming(pending.isEmpty() ? std::nullopt : std::optional(pending.first()));
}

// --- Polling --------------------------------------------------------------------------------------

void AutomaticChatPairingModifier::startPolling() {
    // A second start must not reach startRun(), which would reset the relay and drop the
    // requester's confirmation.
    if (m_pollingWanted) {
        return;
    }
    // Records the wish to poll, not a running loop. Without an account the flag stays set while no
    // loop exists, and accountMaybeChanged() starts one when an account appears.
    m_pollingWanted = true;
    startRun();
    Q_EMIT pollingChanged();
}

void AutomaticChatPairingModifier::stopPolling() {
    if (!m_pollingWanted) {
        return;
    }
    m_pollingWanted = false;
    // The relay is not reset here, so the requests it already holds stay available after polling
    // stops.
    m_pollTask.cancel();
    Q_EMIT pollingChanged();
}

void AutomaticChatPairingModifier::accountMaybeChanged() {
    // Signing out counts as a change too: the current account is then empty, and startRun() ends
    // the old run without starting another.
    if (m_pollingWanted && currentAccountID() != m_runAccount) {
        startRun();
    }
}

void AutomaticChatPairingModifier::startRun() {
    m_pollTask.cancel();
    m_runAccount = currentAccountID();
    // The reset comes first, so the previous run's tick in flight is void before the new one starts.
    m_relay.reset(m_runAccount);
    // A new run must be confirmed afresh. Without an account the old confirmation can stay, since
    // transcript() is then empty and matches nothing; the next run clears it.
    if (m_runAccount) {
        setConfirmedRequesterTranscript(std::nullopt);
    } else {
        m_pollTask = {};
        return;
    }
    QPointer<AutomaticChatPairingModifier> self(this);
    // The account is captured as a value, so this run keeps asking for the account it began with
    // even if the session moves on.
    m_pollTask = async::TaskHandle::start([self, account = m_runAccount](std::stop_token stop) {
        return pollLoop(self, account, std::move(stop));
    });
}

// Works through a weak pointer and not through this, because the modifier may be destroyed while
// the loop waits. Whatever follows a wait has to check before it uses self.
QCoro::Task<void> AutomaticChatPairingModifier::pollLoop(QPointer<AutomaticChatPairingModifier> self,
                                                         std::optional<QString> accountID,
                                                         std::stop_token stop) {
    const async::Staleness current(self, stop);
    while (current.isCurrent() && accountID) {
        auto polling = self->poll(*accountID, stop);
        co_await std::move(polling);
        // The modifier may have gone during the poll, so this comes before the clock is reached
        // through self.
        if (!current.isCurrent()) {
            co_return;
        }
        // Counted from the end of the poll, so polls of one run never overlap.
        auto pause = self->m_clock.sleep(kPollInterval, stop);
        // A stop during the pause arrives as CancellationError, which is the normal end of a run.
        // Other errors are not caught here.
        try {
            co_await std::move(pause);
        } catch (const CancellationError&) {
            co_return;
        }
    }
}

QCoro::Task<void> AutomaticChatPairingModifier::poll(QString accountID, std::stop_token stop) {
    // Checks the account as well as the object: an answer fetched for an account that was left
    // meanwhile must not lead to a pairing.
    const async::Staleness current(this, {}, [this, accountID] { return isCurrent(accountID); });
    auto ticking = m_relay.tick(accountID, makeRequest(accountID), network(), stop);
    co_await std::move(ticking);
    if (!current.isCurrent()) {
        co_return;
    }
    // A copy, so the item examined here stays the same while the waits below let the relay change
    // its own.
    const std::optional<ChatPairingRelay::Item> outgoing = m_relay.outgoing();
    // A poll never prompts: it finishes by itself only while the chats are already open.
    if (!outgoing || outgoing->status != kApproved || !requesterConfirmed(*outgoing) ||
        !m_gate->isUnlocked() || m_gate->isAuthenticating() || m_store->isPairing()) {
        co_return;
    }
    // A store that reports no need for pairing is activated first and then asked again below. One
    // that already requires pairing goes straight on.
    if (!m_store->pairingRequired()) {
        auto activating = m_store->activate();
        co_await std::move(activating);
        if (!current.isCurrent()) {
            co_return;
        }
    }
    // Asked again because the wait for the activation may have changed both answers, and a pairing
    // started meanwhile must not be joined by a second one.
    if (!m_store->pairingRequired() || m_store->isPairing()) {
        co_return;
    }
    auto finishing = finishOutgoing(*outgoing, accountID, stop);
    co_await std::move(finishing);
}

// The returned function holds the store and the account but not this object. It gives no request
// when the store is gone or the account id is not a UUID.
ChatPairingRelay::MakeRequest AutomaticChatPairingModifier::makeRequest(const QString& accountID) const {
    return [store = m_store, accountID](std::uint64_t identityEpoch,
                                        const QString& rootPublicKey) -> std::optional<QString> {
        const std::optional<QUuid> account = parsedAccount(accountID);
        if (!account || !store) {
            return std::nullopt;
        }
        return store->automaticPairingRequest(*account, identityEpoch, rootPublicKey);
    };
}

// If the session is gone when the relay sends something, the relay's wait ends with
// CancellationError.
ChatPairingRelay::Network AutomaticChatPairingModifier::network() const {
    return [session = m_session](QString path, QByteArray method, std::optional<QMap<QString, QString>> body,
                                 std::stop_token stop) {
        return sendChatJSON(session, std::move(path), std::move(method), std::move(body), std::move(stop));
    };
}

// --- Operations -----------------------------------------------------------------------------------

QCoro::Task<bool> AutomaticChatPairingModifier::ensureUnlocked(QString accountID, bool activate,
                                                               std::stop_token stop) {
    // Kept apart from the account check, so that after a wait the object's life can be tested
    // before its members are read.
    const async::Staleness alive(this, {});
    // Chats that are already open skip the unlock, and with it a possible prompt.
    if (!m_gate->isUnlocked()) {
        auto unlocking = m_gate->unlock(stop);
        co_await std::move(unlocking);
        // The order matters: the first test guards the members used by the second, and that one
        // guards the gate. A gate that is still locked after the wait means the unlock did not
        // succeed.
        if (!alive.isCurrent() || !servicesAlive() || !m_gate->isUnlocked()) {
            co_return false;
        }
    }
    if (!isCurrent(accountID)) {
        co_return false;
    }
    // Approving and finishing activate the store because they depend on the verification code;
    // rejecting passes false and leaves the store as it is.
    if (activate) {
        auto activating = m_store->activate();
        co_await std::move(activating);
    }
    // True means that the chats were unlocked and the account is still the same. It does not say
    // that the verification code stayed the same, so callers compare that themselves.
    co_return alive.isCurrent() && isCurrent(accountID);
}

// Completes an outgoing request on the requester's side. It needs an approval code, a request that
// has not expired and a confirmation that still matches; otherwise it returns without a message.
QCoro::Task<void> AutomaticChatPairingModifier::finishOutgoing(ChatPairingRelay::Item item,
                                                               std::optional<QString> accountID,
                                                               std::stop_token stop) {
    const async::Staleness alive(this, {});
    if (!servicesAlive() || !item.approvalCode || m_relay.isExpired(item)) {
        co_return;
    }
    // A poll passes the account it ran for; a caller that passes none gets the account of this
    // moment.
    const std::optional<QString> account = accountID ? accountID : currentAccountID();
    if (!account) {
        co_return;
    }
    auto opening = ensureUnlocked(*account, true, stop);
    const bool open = co_await std::move(opening);
    if (!open || !alive.isCurrent() || m_store->isPairing()) {
        co_return;
    }
    // Computed after the activation, which may have changed it. The confirmation is compared with
    // the fresh code, and this same code goes to the store.
    const std::optional<QString> code = verificationCode(item);
    if (!code || !requesterConfirmed(item)) {
        co_return;
    }
    auto completing = m_store->completeAutomaticPairing(*item.approvalCode, item.requestCode, *code);
    const bool completed = co_await std::move(completing);
    // A refusal leaves the request: the store shows its text and the next poll tries again.
    if (completed && alive.isCurrent() && isCurrent(*account)) {
        m_relay.clearOutgoing();
    }
}

void AutomaticChatPairingModifier::restartOutgoing() {
    const std::optional<QUuid> account = parsedAccount(currentAccountID());
    if (!account || !m_store) {
        return;
    }
    try {
        // The store goes first: if it throws, the relay's request and the confirmation stay as
        // they were and just the error is set.
        m_store->restartAutomaticPairing(*account);
    } catch (...) {
        m_relay.setError(kRestartFailed);
        return;
    }
    // The old request is dropped together with its confirmation, so the new one starts
    // unconfirmed.
    m_relay.clearOutgoing();
    setConfirmedRequesterTranscript(std::nullopt);
}

QCoro::Task<void> AutomaticChatPairingModifier::prepareVerification(std::stop_token stop) {
    const std::optional<QString> account = currentAccountID();
    if (!account || !servicesAlive()) {
        co_return;
    }
    auto opening = ensureUnlocked(*account, true, stop);
    // The result is ignored; what counts is the effect, unlocked chats and an activated store.
    co_await std::move(opening);
}

QCoro::Task<void> AutomaticChatPairingModifier::approve(ChatPairingRelay::Item item, std::stop_token stop) {
    const async::Staleness alive(this, {});
    const std::optional<QString> account = currentAccountID();
    if (!account || !servicesAlive()) {
        co_return;
    }
    const std::optional<QString> confirmed = transcript(item);
    // Tested before the unlock, so an unconfirmed request does not lead to a prompt.
    if (!confirmed || m_confirmedIncomingTranscript != confirmed) {
        co_return;
    }
    auto opening = ensureUnlocked(*account, true, stop);
    const bool open = co_await std::move(opening);
    // Activation may pin another root: the code is computed again and must still be the confirmed one.
    if (!open || !alive.isCurrent() || transcript(item) != confirmed ||
        m_confirmedIncomingTranscript != confirmed) {
        co_return;
    }
    // Holds the store weakly, because the relay may call this after a wait. If the store is gone,
    // the relay gets no approval code.
    ChatPairingRelay::Authorize authorize = [store = m_store](QString requestCode) {
        return authorizeWith(store, std::move(requestCode));
    };
    auto approving = m_relay.approve(item, *account, network(), std::move(authorize), stop);
    const bool approved = co_await std::move(approving);
    // After a switch of accounts the approval is not shown, since the id belongs to a request of
    // the previous account.
    if (approved && alive.isCurrent() && isCurrent(*account)) {
        setApprovedIncomingID(item.id);
    }
}

// Needs no confirmed code, unlike approving, but the chats must still be unlocked.
QCoro::Task<void> AutomaticChatPairingModifier::reject(ChatPairingRelay::Item item, std::stop_token stop) {
    const async::Staleness alive(this, {});
    const std::optional<QString> account = currentAccountID();
    if (!account || !servicesAlive()) {
        co_return;
    }
    auto opening = ensureUnlocked(*account, false, stop);
    const bool open = co_await std::move(opening);
    if (!open || !alive.isCurrent()) {
        co_return;
    }
    auto rejecting = m_relay.reject(item, *account, network(), stop);
    const bool rejected = co_await std::move(rejecting);
    if (rejected && alive.isCurrent() && isCurrent(*account)) {
        // Cleared only after a rejection that succeeded, so a request that could not be rejected
        // stays selected and can be tried again.
        setSelectedIncoming(std::nullopt);
    }
}
