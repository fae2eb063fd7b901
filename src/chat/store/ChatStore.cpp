#include "chat/store/ChatStore.h"

#include "core/Errors.h"
#include "live/LiveSession.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QSysInfo>

#include <utility>

namespace {

void removeFileQuietly(const QUrl& url) {
    if (url.isLocalFile()) {
        QFile::remove(url.toLocalFile());
    }
}

} // namespace

ChatStore::Environment ChatStore::Environment::standard(std::shared_ptr<Keychain> keychain, Clock& clock) {
    Environment environment;
    environment.keychain = std::move(keychain);
    environment.clock = &clock;
    environment.uploadChunkRoot = QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
                                      .filePath(QStringLiteral("VelarinChatEncrypted"));
    environment.openedMediaRoot = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                      .filePath(QStringLiteral("VelarinChatOpened"));
    environment.hostName = []() -> std::optional<QString> {
        const QString name = QSysInfo::machineHostName();
        if (name.isEmpty()) {
            return std::nullopt;
        }
        return name;
    };
    return environment;
}

void ChatStore::Staleness::check() const {
    if (!store || stop.stop_requested() || store->m_pairingAccessGeneration != generation) {
        throw CancellationError();
    }
}

ChatStore::ChatStore(LiveSession& session, Environment environment, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_environment(std::move(environment))
    , m_keychain(m_environment.keychain)
    , m_replayGuard(std::make_unique<ChatE2EE::ReplayGuard>()) {}

// The task handles stop their tasks here; those tasks hold the store weakly and leave at their next
// check. No file and no keychain item is touched.
ChatStore::~ChatStore() = default;

ChatStore::Staleness ChatStore::staleness(std::stop_token stop) const {
    return Staleness{QPointer<ChatStore>(const_cast<ChatStore*>(this)), m_pairingAccessGeneration,
                     std::move(stop)};
}

QUuid ChatStore::newUUID() const {
    return m_environment.newUUID ? m_environment.newUUID() : QUuid::createUuid();
}

void ChatStore::purgePlaintext() {
    // Wrapping is harmless: only inequality with a started operation's value matters.
    ++m_pairingAccessGeneration;

    m_readPersistTask.cancel();
    m_readPersistTask = {};

    // The last save of the read state and kept plaintexts before they leave memory.
    try {
        persist();
    } catch (...) {
    }

    m_sendWorker.cancel();
    m_sendWorker = {};

    for (const PendingSend& send : std::as_const(m_sendQueue)) {
        for (const ChatPendingAttachment& attachment : send.attachments) {
            removeFileQuietly(attachment.url);
        }
    }
    for (const PendingSend& send : std::as_const(m_failedSends)) {
        for (const ChatPendingAttachment& attachment : send.attachments) {
            removeFileQuietly(attachment.url);
        }
    }
    if (m_activeSend) {
        for (const ChatPendingAttachment& attachment : m_activeSend->attachments) {
            removeFileQuietly(attachment.url);
        }
    }

    const bool wasSending = m_isSending;
    m_sendQueue.clear();
    m_failedSends.clear();
    m_activeSend.reset();
    m_isSending = false;

    const bool hadMessages = !m_messages.isEmpty();
    const bool hadOlder = !m_peersWithOlderMessages.isEmpty();
    m_messages.clear();
    m_initializedMessagePeers.clear();
    m_peersWithOlderMessages.clear();

    // Media of kept one-time messages stay on disk: the next start shows those messages again.
    QSet<QUuid> keep;
    for (const PersistedSafetyMessage& kept : std::as_const(m_persisted.safetyPlaintexts)) {
        for (const ChatE2EE::AttachmentManifest& manifest : kept.plaintext.attachments()) {
            keep.insert(manifest.blobID());
        }
    }
    for (auto it = m_preparedDownloads.cbegin(); it != m_preparedDownloads.cend(); ++it) {
        if (!keep.contains(it.key())) {
            removeFileQuietly(it.value());
        }
    }
    m_preparedDownloads.clear();
    m_pendingUploadManifests.clear();

    const bool hadDevice = m_localDevice.has_value();
    const bool hadReactions = !m_persisted.messageReactions.isEmpty();
    const bool hadPins = !m_persisted.pinnedMessageIDs.isEmpty();
    const bool hadReadSequences = !m_persisted.readSequences.isEmpty();
    m_localDevice.reset();
    m_loadedAccountID.reset();
    m_persisted = PersistedState();

    const bool wasLoading = m_isLoading;
    const bool hadPeers = !m_peers.isEmpty();
    const bool hadUnread = !m_unreadCounts.isEmpty();
    m_isLoading = false;
    m_refreshInProgress = false;
    m_messageLoadsInProgress.clear();
    m_peers.clear();
    m_unreadCounts.clear();

    m_replayGuard = std::make_unique<ChatE2EE::ReplayGuard>();

    const bool hadSelection = m_selectedPeerID.has_value();
    const bool hadWarning = m_rootWarning.has_value();
    const bool hadNumbers = !m_safetyNumbers.isEmpty();
    const bool wasRequired = m_pairingRequired;
    const bool hadRequest = m_pairingRequestCode.has_value() || m_pairingFingerprint.has_value();
    const bool wasPairing = m_isPairing;
    const bool hadError = m_error.has_value();
    m_selectedPeerID.reset();
    m_rootWarning.reset();
    m_safetyNumbers.clear();
    m_pairingRequired = false;
    m_pairingRequestCode.reset();
    m_pairingFingerprint.reset();
    m_isPairing = false;
    m_error.reset();

    // Announced only now, so no observer sees a half-purged store.
    if (wasSending) {
        Q_EMIT sendingChanged();
    }
    if (hadMessages) {
        Q_EMIT messagesChanged();
    }
    if (hadOlder) {
        Q_EMIT peersWithOlderMessagesChanged();
    }
    if (hadDevice) {
        Q_EMIT localDeviceChanged();
    }
    if (hadReactions) {
        Q_EMIT reactionsChanged();
    }
    if (hadPins) {
        Q_EMIT pinnedMessagesChanged();
    }
    if (hadReadSequences) {
        Q_EMIT readSequencesChanged();
    }
    if (wasLoading) {
        Q_EMIT loadingChanged();
    }
    if (hadPeers) {
        Q_EMIT peersChanged();
    }
    if (hadUnread) {
        Q_EMIT unreadCountsChanged();
    }
    if (hadSelection) {
        Q_EMIT selectedPeerIDChanged();
    }
    if (hadWarning) {
        Q_EMIT rootWarningChanged();
    }
    if (hadNumbers) {
        Q_EMIT safetyNumbersChanged();
    }
    if (wasRequired) {
        Q_EMIT pairingRequiredChanged();
    }
    if (hadRequest) {
        Q_EMIT pairingRequestChanged();
    }
    if (wasPairing) {
        Q_EMIT pairingChanged();
    }
    if (hadError) {
        Q_EMIT errorChanged();
    }
    Q_EMIT plaintextPurged();
}

void ChatStore::setPeers(ChatPeerList peers) {
    if (m_peers == peers) {
        return;
    }
    m_peers = std::move(peers);
    Q_EMIT peersChanged();
}

void ChatStore::setMessages(ChatMessagesByPeer messages) {
    m_messages = std::move(messages);
    Q_EMIT messagesChanged();
}

void ChatStore::setUnreadCounts(ChatUnreadCounts counts) {
    if (m_unreadCounts == counts) {
        return;
    }
    m_unreadCounts = std::move(counts);
    Q_EMIT unreadCountsChanged();
}

void ChatStore::setPeersWithOlderMessages(ChatPeerIDSet peers) {
    if (m_peersWithOlderMessages == peers) {
        return;
    }
    m_peersWithOlderMessages = std::move(peers);
    Q_EMIT peersWithOlderMessagesChanged();
}

void ChatStore::setLoading(bool loading) {
    if (m_isLoading == loading) {
        return;
    }
    m_isLoading = loading;
    Q_EMIT loadingChanged();
}

void ChatStore::setSending(bool sending) {
    if (m_isSending == sending) {
        return;
    }
    m_isSending = sending;
    Q_EMIT sendingChanged();
}

void ChatStore::setRootWarning(std::optional<QString> warning) {
    if (m_rootWarning == warning) {
        return;
    }
    m_rootWarning = std::move(warning);
    Q_EMIT rootWarningChanged();
}

void ChatStore::setSafetyNumbers(ChatSafetyNumbers numbers) {
    if (m_safetyNumbers == numbers) {
        return;
    }
    m_safetyNumbers = std::move(numbers);
    Q_EMIT safetyNumbersChanged();
}

void ChatStore::setPairingRequired(bool required) {
    if (m_pairingRequired == required) {
        return;
    }
    m_pairingRequired = required;
    Q_EMIT pairingRequiredChanged();
}

void ChatStore::setPairingRequest(std::optional<QString> code, std::optional<QString> fingerprint) {
    if (m_pairingRequestCode == code && m_pairingFingerprint == fingerprint) {
        return;
    }
    m_pairingRequestCode = std::move(code);
    m_pairingFingerprint = std::move(fingerprint);
    Q_EMIT pairingRequestChanged();
}

void ChatStore::setPairing(bool pairing) {
    if (m_isPairing == pairing) {
        return;
    }
    m_isPairing = pairing;
    Q_EMIT pairingChanged();
}

void ChatStore::setSelectedPeerID(std::optional<QUuid> peerID) {
    if (m_selectedPeerID == peerID) {
        return;
    }
    m_selectedPeerID = peerID;
    Q_EMIT selectedPeerIDChanged();
}

void ChatStore::setError(std::optional<QString> error) {
    if (m_error == error) {
        return;
    }
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

void ChatStore::setLocalDevice(std::optional<ChatE2EE::LocalDevice> device) {
    m_localDevice = std::move(device);
    Q_EMIT localDeviceChanged();
}
