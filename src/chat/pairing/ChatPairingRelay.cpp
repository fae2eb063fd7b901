/*
 * Client coroutines for the pairing service: a tick lists the account's requests and then posts or
 * re-reads this computer's own, while an approval or rejection sends a decision about one request.
 * A tick or decision does nothing until reset() has named its account. Decisions run their steps
 * inside settling(), which validates the request first and removes it after a confirmed answer.
 * The operations share the m_polling and m_isBusy flags, and the generation tells an old operation
 * that it no longer owns them. Field changes go through the change helpers, which mark the signals
 * for emitChanges().
 */
#include "chat/pairing/ChatPairingRelay.h"

#include "chat/pairing/ChatPairingRelayRecords_p.h"

#include "chat/e2ee/ChatCrypto.h"
#include "chat/e2ee/ChatE2EE.h"
#include "core/Clock.h"
#include "core/Errors.h"

#include <exception>

using namespace ChatPairingRelayRecords;

namespace {

const QString kPairingsPath = QStringLiteral("/mobile/chat/pairings");

QString recordPath(const QString& id) {
    // Only ids that passed validation get here: canonical UUID text, nothing to escape.
    return kPairingsPath + QLatin1Char('/') + id;
}

bool isPending(const ChatPairingRelay::Item& item) {
    return item.status == QLatin1StringView("pending");
}

// The service's answer is about `item` and settled it as `status`.
bool settledAs(const ChatPairingRelay::Item& answer, const ChatPairingRelay::Item& item,
               QLatin1StringView status) {
    // Expiry and approval code are not compared here; approvalSteps() checks those itself.
    return answer.id == item.id && answer.requestCode == item.requestCode && answer.status == status;
}

} // namespace

ChatPairingRelay::ChatPairingRelay(const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock) {}

ChatPairingRelay::~ChatPairingRelay() = default;

bool ChatPairingRelay::isExpired(const Item& item) const {
    return item.isExpired(m_clock.wallNow());
}

void ChatPairingRelay::reset(std::optional<QString> accountID) {
    const async::ChangeBatch batch(m_changes);
    // Operations still waiting become stale here and may no longer touch the flags, so reset() has
    // to clear m_polling and m_isBusy itself.
    m_generation.advance();
    m_account = std::move(accountID);
    changeRequests({});
    changeOutgoing(std::nullopt);
    changeError(std::nullopt);
    changeBusy(false);
    m_polling = false;
    m_cachedApprovals.clear();
}

// With no outgoing record, the next tick takes the POST branch instead of the re-read. The
// generation stays as it is, so operations under way continue.
void ChatPairingRelay::clearOutgoing() {
    const async::ChangeBatch batch(m_changes);
    changeOutgoing(std::nullopt);
    changeError(std::nullopt);
}

// The text stays until something replaces or clears it; a tick that completes clears it too.
void ChatPairingRelay::setError(std::optional<QString> error) {
    changeError(std::move(error));
}

// --- tick -----------------------------------------------------------------------------------------

QCoro::Task<void> ChatPairingRelay::tick(QString accountID, MakeRequest makeRequest, Network network,
                                         std::stop_token stop) {
    // A refused tick is dropped, not queued, and leaves the published state untouched. Approvals
    // do not test m_polling, so one may begin while a tick is waiting, but no tick begins during
    // an approval.
    if (!m_account || *m_account != accountID || m_polling || m_isBusy) {
        co_return;
    }
    m_polling = true;
    const async::Staleness staleness(this, m_generation, stop);
    std::exception_ptr failure;
    try {
        auto reading = network(kPairingsPath, "GET", std::nullopt, stop);
        const QByteArray inboxBytes = co_await std::move(reading);
        if (!stillCurrent(this, staleness, true)) {
            co_return;
        }
        const Inbox inbox = decodeInbox(inboxBytes);
        // Everything is checked before anything is published.
        validateInbox(inbox, accountID);

        std::optional<QString> ownCode;
        std::optional<QString> ownID;
        if (inbox.identityEpoch != 0) {
            if (!inbox.rootPublicKey) {
                throw ChatE2EE::Failure::untrustedRoot();
            }
            (void)ChatE2EE::decodeBase64URL(*inbox.rootPublicKey, ChatCrypto::kKeySize);
            // The decoded key is discarded: the call is made for its check of the encoding and
            // size, before makeRequest() uses the text.
            ownCode = makeRequest(inbox.identityEpoch, *inbox.rootPublicKey);
            if (ownCode) {
                ownID = ChatPairing::decodeRequest(*ownCode).device.deviceID;
            }
        }

        QList<Item> pending;
        // One reading of the clock serves the whole list. A request that expires exactly at this
        // instant is already left out.
        const QDateTime now = m_clock.wallNow();
        for (const Item& item : inbox.requests) {
            // Without an own request ownID is empty and differs from every id, so this last test
            // then excludes nothing.
            if (isPending(item) && !item.isExpired(now) && item.id != ownID) {
                pending.append(item);
            }
        }
        {
            // The incoming list is published before the own request is sent, so a failure in the
            // second exchange does not hold it back. Without an own code the tick ends here, and
            // m_polling is cleared inside the batch so that observers of its signals find the
            // relay ready for another tick.
            const async::ChangeBatch batch(m_changes);
            changeRequests(std::move(pending));
            if (!ownCode) {
                changeOutgoing(std::nullopt);
                changeError(std::nullopt);
                m_polling = false;
            }
        }
        if (!ownCode) {
            co_return;
        }

        // The record is re-read only while the code it was posted with stays the same.
        const bool reread = m_outgoing && m_outgoing->requestCode == *ownCode;
        // The first tick posts the code; later ones with an equal code fetch the record by its id,
        // which is how a change from "pending" to "approved" is seen. A new epoch or root key that
        // yields a different code leads to a new POST.
        auto writing =
            reread ? network(recordPath(m_outgoing->id), "GET", std::nullopt, stop)
                   : network(kPairingsPath, "POST",
                             QMap<QString, QString>{{QStringLiteral("request_code"), *ownCode}}, stop);
        const QByteArray itemBytes = co_await std::move(writing);
        if (!stillCurrent(this, staleness, true)) {
            co_return;
        }
        Item own = decodeItem(itemBytes);
        if (own.requestCode != *ownCode) {
            throw ChatE2EE::Failure::invalid(kSubstitutionField);
        }
        (void)validatedForAccount(own, accountID, kSubstitutionField);

        const async::ChangeBatch batch(m_changes);
        changeOutgoing(std::move(own));
        changeError(std::nullopt);
        m_polling = false;
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure may arrive after the relay was destroyed, so no member may be touched before
    // this check.
    if (staleness.ownerAlive()) {
        fail(failure, staleness, true);
    }
}

// --- approval and rejection -----------------------------------------------------------------------

QCoro::Task<bool> ChatPairingRelay::approve(Item item, QString accountID, Network network,
                                            Authorize authorize, std::stop_token stop) {
    if (!m_account || *m_account != accountID || m_isBusy || !isPending(item) || isExpired(item)) {
        co_return false;
    }
    const async::Staleness staleness(this, m_generation, stop);
    {
        // This batch closes before settling() starts, so observers see the busy state and the
        // cleared error before the first request goes out.
        const async::ChangeBatch batch(m_changes);
        changeBusy(true);
        changeError(std::nullopt);
    }
    auto approving = settling(item, std::move(accountID), staleness,
                              [=, this] { return approvalSteps(item, network, authorize, staleness); });
    co_return co_await std::move(approving);
}

QCoro::Task<bool> ChatPairingRelay::approvalSteps(Item item, Network network, Authorize authorize,
                                                  async::Staleness staleness) {
    const std::stop_token stop = staleness.stop();
    auto rereading = network(recordPath(item.id), "GET", std::nullopt, stop);
    const QByteArray freshBytes = co_await std::move(rereading);
    if (!stillCurrent(this, staleness, false)) {
        co_return false;
    }
    const Item fresh = decodeItem(freshBytes);
    // The iterator is read only before the next wait, because a reset() during a wait would clear
    // the map under it.
    const auto cached = m_cachedApprovals.constFind(item.id);
    const bool hasCached = cached != m_cachedApprovals.cend();

    // A delivery whose answer was lost: the service already holds the code this relay sent.
    const bool delivered = hasCached && settledAs(fresh, item, QLatin1StringView("approved")) &&
                           !isExpired(fresh) && fresh.approvalCode == *cached;
    if (!delivered) {
        // The user compared the codes of `item`: anything else is never approved.
        if (fresh != item || isExpired(fresh)) {
            // The comparison covers all fields, and approve() accepted only a pending item, so a
            // fresh record that now says "rejected" ends up here.
            throw ChatE2EE::Failure::invalid(kChangedField);
        }
        QString approvalCode;
        if (hasCached) {
            approvalCode = *cached;
        } else {
            auto authorizing = authorize(item.requestCode);
            const std::optional<QString> authorized = co_await std::move(authorizing);
            if (!stillCurrent(this, staleness, false)) {
                co_return false;
            }
            if (!authorized) {
                // The authorizing side shows its own failure.
                endStale(staleness.generation(), false);
                co_return false;
            }
            // Stored before the delivery so that a retry sends the same code instead of
            // authorizing again. If the POST succeeds but its answer is lost, the entry survives
            // the failure; the next approve() re-reads the record, finds "approved" with this code
            // and returns true without a second POST.
            m_cachedApprovals.insert(item.id, *authorized);
            approvalCode = *authorized;
        }

        auto delivering =
            network(recordPath(item.id) + QStringLiteral("/approval"), "POST",
                    QMap<QString, QString>{{QStringLiteral("approval_code"), approvalCode}}, stop);
        const QByteArray answerBytes = co_await std::move(delivering);
        if (!stillCurrent(this, staleness, false)) {
            co_return false;
        }
        const Item answer = decodeItem(answerBytes);
        if (!settledAs(answer, item, QLatin1StringView("approved")) || answer.approvalCode != approvalCode ||
            isExpired(answer)) {
            throw ChatE2EE::Failure::invalid(kDeliveryField);
        }
    }
    co_return true;
}

QCoro::Task<bool> ChatPairingRelay::reject(Item item, QString accountID, Network network,
                                           std::stop_token stop) {
    // Unlike approve(), this accepts an item that is expired or no longer pending, and it keeps an
    // earlier error on display.
    if (!m_account || *m_account != accountID || m_isBusy) {
        co_return false;
    }
    const async::Staleness staleness(this, m_generation, stop);
    changeBusy(true);
    // This lambda is itself a coroutine, so its captures live in the lambda object and not in its
    // frame. settling() holds that object in its `steps` parameter until the steps finish;
    // destroying it sooner would leave `item` and `staleness` dangling after a wait.
    auto rejecting = settling(item, std::move(accountID), staleness, [=, this]() -> QCoro::Task<bool> {
        auto answering = network(recordPath(item.id) + QStringLiteral("/reject"), "POST",
                                 QMap<QString, QString>{}, staleness.stop());
        const QByteArray answerBytes = co_await std::move(answering);
        if (!stillCurrent(this, staleness, false)) {
            co_return false;
        }
        const Item answer = decodeItem(answerBytes);
        if (!settledAs(answer, item, QLatin1StringView("rejected"))) {
            throw ChatE2EE::Failure::invalid(kRejectionField);
        }
        co_return true;
    });
    co_return co_await std::move(rejecting);
}

// Validation runs before `steps` because they build the service path from item.id, and it sits
// inside the try so that a bad record is reported through fail().
QCoro::Task<bool> ChatPairingRelay::settling(Item item, QString accountID, async::Staleness staleness,
                                             std::function<QCoro::Task<bool>()> steps) {
    std::exception_ptr failure;
    try {
        (void)validatedForAccount(item, accountID, kAccountField);
        auto stepping = steps();
        const bool confirmed = co_await std::move(stepping);
        // Only the owner is asked for here: a stale step already ended itself through `staleness`.
        if (!confirmed || !staleness.ownerAlive()) {
            co_return false;
        }
        settle(item.id);
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (staleness.ownerAlive()) {
        fail(failure, staleness, false);
    }
    co_return false;
}

// --- state ----------------------------------------------------------------------------------------

void ChatPairingRelay::fail(const std::exception_ptr& failure, const async::Staleness& staleness, bool tick) {
    // A cancel (a stopped task, a session that ended meanwhile) shows nothing.
    if (staleness.isCurrent() && !isCancellation(failure)) {
        changeError(describeError(failure));
    }
    endStale(staleness.generation(), tick);
}

bool ChatPairingRelay::stillCurrent(ChatPairingRelay* relay, const async::Staleness& staleness, bool tick) {
    // This test must come first, since the stale branch below dereferences `relay`.
    if (!staleness.ownerAlive()) {
        return false;
    }
    if (!staleness.isCurrent()) {
        relay->endStale(staleness.generation(), tick);
        return false;
    }
    return true;
}

// A stopped token leaves the generation unchanged, so the flag is released here. After a reset()
// the flag may belong to a newer operation: a tick begun under generation 4 must not clear
// m_polling for one running under 5.
void ChatPairingRelay::endStale(std::uint64_t generation, bool tick) {
    if (generation != m_generation.value()) {
        return;
    }
    if (tick) {
        m_polling = false;
        return;
    }
    changeBusy(false);
}

void ChatPairingRelay::settle(const QString& id) {
    QList<Item> remaining = m_requests;
    remaining.removeIf([&](const Item& item) { return item.id == id; });
    m_cachedApprovals.remove(id);
    // The shorter list and the idle state are announced together, so no observer sees the request
    // gone while the relay still reports busy.
    const async::ChangeBatch batch(m_changes);
    changeRequests(std::move(remaining));
    changeBusy(false);
}

// `changes` is a mask of Change bits: 5 is RequestsChange (1) plus BusyChange (4) and emits those
// two signals, in the order below.
void ChatPairingRelay::emitChanges(unsigned changes) {
    if (changes & RequestsChange) {
        Q_EMIT requestsChanged();
    }
    if (changes & OutgoingChange) {
        Q_EMIT outgoingChanged();
    }
    if (changes & BusyChange) {
        Q_EMIT busyChanged();
    }
    if (changes & ErrorChange) {
        Q_EMIT errorChanged();
    }
}

// Like the other change helpers, this marks a signal only for a real difference, so repeated ticks
// with the same inbox do not notify observers.
void ChatPairingRelay::changeRequests(QList<Item> requests) {
    if (m_requests != requests) {
        m_requests = std::move(requests);
        m_changes.mark(RequestsChange);
    }
}

void ChatPairingRelay::changeOutgoing(std::optional<Item> outgoing) {
    if (m_outgoing != outgoing) {
        m_outgoing = std::move(outgoing);
        m_changes.mark(OutgoingChange);
    }
}

void ChatPairingRelay::changeBusy(bool busy) {
    if (m_isBusy != busy) {
        m_isBusy = busy;
        m_changes.mark(BusyChange);
    }
}

void ChatPairingRelay::changeError(std::optional<QString> error) {
    if (m_error != error) {
        m_error = std::move(error);
        m_changes.mark(ErrorChange);
    }
}
