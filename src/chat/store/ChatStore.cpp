/*
 * Builds the chat store, holds the fields the screens observe, and empties them on a purge. A
 * setter compares where its type allows it, stores the value, then marks a bit in m_changes; the
 * marks of a step are gathered by a ChangeBatch and reach emitChanges(), which turns each bit into
 * one signal. A purge moves m_generation, so operations that took a Staleness earlier end at their
 * next check, and then clears the parts in an order that saves the trust state before dropping it.
 * Opening an attachment is left to the attachment cache and the environment's openFile.
 */
#include "chat/store/ChatStore.h"

#include "core/Errors.h"
#include "live/LiveModel.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QSysInfo>

#include <utility>

// Leaves newUUID, openFile and beforeEncryption empty: ids then come from QUuid::createUuid(), and
// openAttachment() opens nothing until the caller sets openFile. The clock is kept as a plain
// pointer and must outlive every store that uses this environment.
ChatStore::Environment ChatStore::Environment::standard(std::shared_ptr<Keychain> keychain, Clock& clock) {
    Environment environment;
    environment.keychain = std::move(keychain);
    environment.clock = &clock;
    environment.uploadChunkRoot = QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
                                      .filePath(QStringLiteral("VelarinChatEncrypted"));
    environment.openedMediaRoot = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                      .filePath(QStringLiteral("VelarinChatOpened"));
    // Asked at each call, not once here. An empty machine name becomes "none", so callers have a
    // single case for a missing name.
    environment.hostName = []() -> std::optional<QString> {
        const QString name = QSysInfo::machineHostName();
        if (name.isEmpty()) {
            return std::nullopt;
        }
        return name;
    };
    return environment;
}

// Members are built in the order the header declares them, not as listed here. Later ones read
// m_environment, because the parameter has been moved from by then. m_channel and m_sends get
// references to members declared before them, so moving a declaration can hand out an unbuilt
// object. The callbacks capture `this` and the setters need m_changes, which is built last, so
// they must not run during construction.
ChatStore::ChatStore(ChatSession& session, Environment environment, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_environment(std::move(environment))
    , m_keychain(m_environment.keychain)
    , m_replayGuard(std::make_unique<ChatE2EE::ReplayGuard>())
    , m_trust(m_keychain)
    , m_channel(*this, m_generation, m_session, m_trust,
                [this](ChatTrust::Notes notes) { publishTrustNotes(std::move(notes)); })
    , m_authorizer(m_channel)
    , m_attachments(*this, m_session, m_environment.openedMediaRoot)
    , m_safety(m_channel, m_trust, m_attachments)
    , m_sends(*this, std::make_unique<ChatMessageSender>(m_channel, m_environment.uploadChunkRoot,
                                                         m_environment.beforeEncryption))
    , m_changes([this](unsigned changes) { emitChanges(changes); }) {}

// The task handles stop their tasks here; those tasks hold the store weakly and leave at their next
// check. No file is touched; the trust writes already accepted go out before the store goes (see
// ChatTrust), so a store made next for the same account reads them back.
ChatStore::~ChatStore() = default;

// A default token can never be stopped; then only a purge or the end of the store makes the result
// stale.
ChatStore::Staleness ChatStore::staleness(std::stop_token stop) const {
    return Staleness(this, m_generation, std::move(stop));
}

QUuid ChatStore::newUUID() const {
    return m_environment.newUUID ? m_environment.newUUID() : QUuid::createUuid();
}

void ChatStore::purgePlaintext() {
    // Comes first, so everything started earlier is already stale when the fields change. An
    // operation that an observer starts from the signals at the end takes the new generation and
    // is current.
    m_generation.advance();
    // Announced only at the end, so no observer sees a half-purged store.
    const async::ChangeBatch batch(m_changes);

    // The delayed save of the read markers is no longer needed: persistNow() below stores them at
    // once.
    m_readPersistTask.cancel();
    m_readPersistTask = {};

    // The last save of the read state and kept plaintexts before they leave memory, stored before
    // the purge returns: a quit may follow at once.
    try {
        // A failed save is swallowed because the purge has to finish; whatever was not stored
        // before is then gone from memory.
        m_trust.persistNow();
    } catch (...) {
    }

    m_sends.purge();

    m_shownIndex.clear();
    // Cleared by hand instead of through setMessages({}), which marks a change even when there was
    // nothing to drop.
    if (!m_messages.isEmpty()) {
        m_messages.clear();
        m_changes.mark(Change::messages);
    }
    m_messageSync.reset();
    setPeersWithOlderMessages({});

    // Must run before m_trust.clear(): files of kept one-time messages are spared, and the cache
    // learns which they are through keptSafetyMedia(), from m_safety, which works over m_trust.
    m_attachments.purge();

    const PersistedState& persisted = m_trust.persisted();
    // Read before clear() empties the state, so only fields that held something are announced.
    // With a device and two pins but no reactions or read markers this marks 8 | 32 = 40:
    // localDeviceChanged, then pinnedMessagesChanged.
    m_changes.mark((m_trust.localDevice() ? Change::localDevice : 0u) |
                   (persisted.messageReactions.isEmpty() ? 0u : Change::reactions) |
                   (persisted.pinnedMessageIDs.isEmpty() ? 0u : Change::pins) |
                   (persisted.readSequences.isEmpty() ? 0u : Change::readSequences));
    m_trust.clear();

    // Reset here because a load that the purge made stale no longer reaches its own reset of the
    // flag.
    setLoading(false);
    m_refreshInProgress = false;
    setPeers({});
    setUnreadCounts({});

    // Destroys the old guard, so no reference to it may be kept across a wait, where a purge can
    // run.
    m_replayGuard = std::make_unique<ChatE2EE::ReplayGuard>();

    setSelectedPeerID(std::nullopt);
    setRootWarning(std::nullopt);
    setSafetyNumbers({});
    setPairingRequired(false);
    setPairingRequest(std::nullopt, std::nullopt);
    setPairing(false);
    setError(std::nullopt);
    // Marked even if the store was already empty; its signal comes after those of the fields.
    m_changes.mark(Change::plaintextPurged);
}

// Not a coroutine: the cache's task is handed on as it is.
QCoro::Task<std::optional<QUrl>> ChatStore::attachmentURL(ChatE2EE::AttachmentManifest manifest) {
    return m_attachments.attachmentURL(std::move(manifest));
}

QCoro::Task<void> ChatStore::openAttachment(ChatE2EE::AttachmentManifest manifest) {
    // Taken before the wait, since the store may be gone on resumption; it is checked before
    // m_environment is touched. A missing file ends the task silently.
    const async::Staleness alive(this, {});
    auto locating = m_attachments.attachmentURL(std::move(manifest));
    const std::optional<QUrl> url = co_await std::move(locating);
    if (!alive.isCurrent() || !url || !m_environment.openFile) {
        co_return;
    }
    m_environment.openFile(*url);
}

// One signal per changed field, in this fixed order.
void ChatStore::emitChanges(unsigned changes) {
    using Signal = void (ChatStore::*)();
    // The table sets the order, not the order of marking: messages | error = 2 + 65536 gives
    // messagesChanged, then errorChanged. The Signal type also picks the sendingChanged() without
    // arguments over the send queue's callback of that name. A new Change bit needs a row here, or
    // it is never announced.
    static constexpr std::pair<unsigned, Signal> kSignals[] = {
        {Change::sending, &ChatStore::sendingChanged},
        {Change::messages, &ChatStore::messagesChanged},
        {Change::peersWithOlderMessages, &ChatStore::peersWithOlderMessagesChanged},
        {Change::localDevice, &ChatStore::localDeviceChanged},
        {Change::reactions, &ChatStore::reactionsChanged},
        {Change::pins, &ChatStore::pinnedMessagesChanged},
        {Change::readSequences, &ChatStore::readSequencesChanged},
        {Change::loading, &ChatStore::loadingChanged},
        {Change::peers, &ChatStore::peersChanged},
        {Change::unreadCounts, &ChatStore::unreadCountsChanged},
        {Change::selectedPeerID, &ChatStore::selectedPeerIDChanged},
        {Change::rootWarning, &ChatStore::rootWarningChanged},
        {Change::safetyNumbers, &ChatStore::safetyNumbersChanged},
        {Change::pairingRequired, &ChatStore::pairingRequiredChanged},
        {Change::pairingRequest, &ChatStore::pairingRequestChanged},
        {Change::pairing, &ChatStore::pairingChanged},
        {Change::error, &ChatStore::errorChanged},
        {Change::plaintextPurged, &ChatStore::plaintextPurged},
    };
    // A signal may destroy the store: nothing of it is read after the last one it survives.
    const QPointer<ChatStore> self(this);
    // The loop itself uses only the static table and the parameter, so it can still reach the
    // check of `self` after a handler deleted the store.
    for (const auto& [change, signal] : kSignals) {
        if ((changes & change) != 0) {
            if (!self) {
                return;
            }
            (this->*signal)();
        }
    }
}

void ChatStore::setPeers(ChatPeerList peers) {
    if (m_peers == peers) {
        return;
    }
    m_peers = std::move(peers);
    // Marked last: outside a batch the signal goes out at once, so the new value must be in place
    // and nothing may touch the store afterwards.
    m_changes.mark(Change::peers);
}

void ChatStore::setMessages(ChatMessagesByPeer messages) {
    m_messages = std::move(messages);
    // Indexed now, once: the page loads that follow then read only their pages.
    m_shownIndex.clear();
    for (auto it = m_messages.cbegin(); it != m_messages.cend(); ++it) {
        // Called only for the index it builds; the result is not needed.
        static_cast<void>(m_shownIndex.current(it.key(), it.value()));
    }
    m_changes.mark(Change::messages);
}

void ChatStore::setUnreadCounts(ChatUnreadCounts counts) {
    // Compares entries, not their order. A peer with count 0 still differs from a peer without an
    // entry, so that change is announced.
    if (m_unreadCounts == counts) {
        return;
    }
    m_unreadCounts = std::move(counts);
    m_changes.mark(Change::unreadCounts);
}

void ChatStore::setPeersWithOlderMessages(ChatPeerIDSet peers) {
    if (m_peersWithOlderMessages == peers) {
        return;
    }
    m_peersWithOlderMessages = std::move(peers);
    m_changes.mark(Change::peersWithOlderMessages);
}

void ChatStore::setLoading(bool loading) {
    if (m_isLoading == loading) {
        return;
    }
    m_isLoading = loading;
    m_changes.mark(Change::loading);
}

void ChatStore::setSending(bool sending) {
    if (m_isSending == sending) {
        return;
    }
    m_isSending = sending;
    m_changes.mark(Change::sending);
}

void ChatStore::setRootWarning(std::optional<QString> warning) {
    if (m_rootWarning == warning) {
        return;
    }
    m_rootWarning = std::move(warning);
    m_changes.mark(Change::rootWarning);
}

void ChatStore::setSafetyNumbers(ChatSafetyNumbers numbers) {
    if (m_safetyNumbers == numbers) {
        return;
    }
    m_safetyNumbers = std::move(numbers);
    m_changes.mark(Change::safetyNumbers);
}

void ChatStore::setPairingRequired(bool required) {
    if (m_pairingRequired == required) {
        return;
    }
    m_pairingRequired = required;
    m_changes.mark(Change::pairingRequired);
}

void ChatStore::setPairingRequest(std::optional<QString> code, std::optional<QString> fingerprint) {
    // Both values share one bit, so a new fingerprint under the same code still gives one
    // pairingRequestChanged.
    if (m_pairingRequestCode == code && m_pairingFingerprint == fingerprint) {
        return;
    }
    m_pairingRequestCode = std::move(code);
    m_pairingFingerprint = std::move(fingerprint);
    m_changes.mark(Change::pairingRequest);
}

void ChatStore::setPairing(bool pairing) {
    if (m_isPairing == pairing) {
        return;
    }
    m_isPairing = pairing;
    m_changes.mark(Change::pairing);
}

void ChatStore::setSelectedPeerID(std::optional<QUuid> peerID) {
    if (m_selectedPeerID == peerID) {
        return;
    }
    m_selectedPeerID = peerID;
    m_changes.mark(Change::selectedPeerID);
}

void ChatStore::setError(std::optional<QString> error) {
    // A second failure with the same text as the one shown gives no new signal.
    if (m_error == error) {
        return;
    }
    m_error = std::move(error);
    m_changes.mark(Change::error);
}

void ChatStore::setLocalDevice(std::optional<ChatE2EE::LocalDevice> device) {
    m_trust.setLocalDevice(std::move(device));
    m_changes.mark(Change::localDevice);
}
