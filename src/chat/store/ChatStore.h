#pragma once

#include "chat/e2ee/ChatAttachmentManifest.h"
#include "chat/e2ee/ChatDeviceIdentity.h"
#include "chat/e2ee/ChatRegistry.h"
#include "chat/e2ee/ChatReplayGuard.h"
#include "chat/media/ChatPendingAttachment.h"
#include "chat/store/ChatAttachmentCache.h"
#include "chat/store/ChatDeviceAuthorizer.h"
#include "chat/store/ChatDisplayedMessage.h"
#include "chat/store/ChatPageIntake.h"
#include "chat/store/ChatKeychain.h"
#include "chat/store/ChatMessageSender.h"
#include "chat/store/ChatMessageSync.h"
#include "chat/store/ChatPersistedState.h"
#include "chat/store/ChatSafetyMessages.h"
#include "chat/store/ChatSendQueue.h"
#include "chat/store/ChatServiceChannel.h"
#include "live/ChatSession.h"
#include "chat/store/ChatServiceRecords.h"
#include "chat/store/ChatShownIndex.h"
#include "chat/store/ChatTrust.h"
#include "core/Async.h"
#include "core/ChangeBatch.h"
#include "core/Staleness.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class Clock;
class Keychain;
namespace ChatPairing {
struct Approval;
struct Request;
} // namespace ChatPairing
struct LiveSnapshot;

// One conversation of the list.
struct ChatPeer {
    QUuid id;
    QString title;
    QString subtitle; // "#" + the contact's short id
    qint64 lastSequence = 0;

    friend bool operator==(const ChatPeer&, const ChatPeer&) = default;
};

using ChatPeerList = QList<ChatPeer>;
using ChatUnreadCounts = QHash<QUuid, qint64>;
using ChatSafetyNumbers = QHash<QUuid, QString>;
using ChatPeerIDSet = QSet<QUuid>;

// The encrypted chat of one account tab: this computer's device identity, the verified registries,
// the trust state kept in the keychain, the conversations and messages, the send queue and the
// attachments. Everything runs on the main thread and interleaves only at waits, except the trust
// state's encoding and keychain write, which ChatTrust's writer does on the thread pool, in order.
//
// Every asynchronous operation takes a Staleness when it starts and calls check() after each wait:
// the store gone, the task cancelled or a purge in between (pairingAccessGeneration moved) ends it
// with CancellationError and nothing is published. Only purgePlaintext() advances the generation.
//
// Observable fields are Q_PROPERTYs; their setters are private, emit only on a real change and are
// called at the end of a step, so an observer never sees half an update.
class ChatStore final : public QObject, private ChatSendQueue::Host, private ChatAttachmentCache::Host {
    Q_OBJECT
    Q_PROPERTY(ChatPeerList peers READ peers NOTIFY peersChanged)
    Q_PROPERTY(ChatUnreadCounts unreadCounts READ unreadCounts NOTIFY unreadCountsChanged)
    Q_PROPERTY(
        ChatPeerIDSet peersWithOlderMessages READ peersWithOlderMessages NOTIFY peersWithOlderMessagesChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY loadingChanged)
    Q_PROPERTY(bool isSending READ isSending NOTIFY sendingChanged)
    Q_PROPERTY(std::optional<QString> rootWarning READ rootWarning NOTIFY rootWarningChanged)
    Q_PROPERTY(ChatSafetyNumbers safetyNumbers READ safetyNumbers NOTIFY safetyNumbersChanged)
    Q_PROPERTY(bool pairingRequired READ pairingRequired NOTIFY pairingRequiredChanged)
    Q_PROPERTY(std::optional<QString> pairingRequestCode READ pairingRequestCode NOTIFY pairingRequestChanged)
    Q_PROPERTY(std::optional<QString> pairingFingerprint READ pairingFingerprint NOTIFY pairingRequestChanged)
    Q_PROPERTY(bool isPairing READ isPairing NOTIFY pairingChanged)
    Q_PROPERTY(std::optional<QUuid> selectedPeerID READ selectedPeerID NOTIFY selectedPeerIDChanged)
    Q_PROPERTY(std::optional<QString> error READ error NOTIFY errorChanged)

public:
    // What the store runs on besides the session.
    struct Environment {
        std::shared_ptr<Keychain> keychain;
        // The injected clock: the delayed save of read markers and the time stamp of a send.
        Clock* clock = nullptr;
        // Folder of sealed chunks awaiting upload (under the user's cache folder).
        QString uploadChunkRoot;
        // Folder of opened (decrypted) media, one sub-folder per account (under the app data folder).
        QString openedMediaRoot;
        // The computer's user-visible name for device labels; none or empty gives "Компьютер".
        std::function<std::optional<QString>()> hostName;
        // Fresh random identifiers (message ids); tests may fix them. Empty: QUuid::createUuid.
        std::function<QUuid()> newUUID;
        // Opens a file with the application registered for it; empty: nothing is opened.
        std::function<void(const QUrl&)> openFile;
        // Tests only: runs on the pool thread right before an attachment is encrypted.
        std::function<void()> beforeEncryption;

        // The real folders ("VelarinChatEncrypted" in the cache folder, "VelarinChatOpened" in the
        // application data folder) and the machine's host name, over the given keychain and clock.
        [[nodiscard]] static Environment standard(std::shared_ptr<Keychain> keychain, Clock& clock);
    };

    // One queued outgoing message; the queue owns its attachment files.
    using PendingSend = ChatSendQueue::PendingSend;
    // One attachment between encryption and upload.
    using PreparedUpload = ChatMessageSender::PreparedUpload;

    // What every asynchronous operation compares after a wait: the store gone, the token stopped or
    // the generation moved.
    using Staleness = async::Staleness;

    // --- State and lifecycle (ChatStore.cpp) --------------------------------------------------------
    // Every field at its initial value; no network, keychain, file access or task.
    ChatStore(ChatSession& session, Environment environment, QObject* parent = nullptr);
    // Releases the fields; deletes no file and no keychain item.
    ~ChatStore() override;

    [[nodiscard]] ChatSession& session() const { return m_session; }
    [[nodiscard]] const Environment& environment() const { return m_environment; }

    // Drops everything decrypted and private in memory and the prepared media files (except those of
    // kept one-time messages), saves the trust state once first, and makes every running operation
    // stale. Keychain items stay. Cannot fail.
    void purgePlaintext();

    [[nodiscard]] const ChatPeerList& peers() const { return m_peers; }
    [[nodiscard]] const ChatMessagesByPeer& messages() const { return m_messages; }
    [[nodiscard]] const ChatUnreadCounts& unreadCounts() const { return m_unreadCounts; }
    [[nodiscard]] const ChatPeerIDSet& peersWithOlderMessages() const { return m_peersWithOlderMessages; }
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    [[nodiscard]] bool isSending() const { return m_isSending; }
    [[nodiscard]] const std::optional<QString>& rootWarning() const { return m_rootWarning; }
    [[nodiscard]] const ChatSafetyNumbers& safetyNumbers() const { return m_safetyNumbers; }
    [[nodiscard]] bool pairingRequired() const { return m_pairingRequired; }
    [[nodiscard]] const std::optional<QString>& pairingRequestCode() const { return m_pairingRequestCode; }
    [[nodiscard]] const std::optional<QString>& pairingFingerprint() const { return m_pairingFingerprint; }
    [[nodiscard]] bool isPairing() const { return m_isPairing; }
    [[nodiscard]] const std::optional<QUuid>& selectedPeerID() const { return m_selectedPeerID; }
    [[nodiscard]] const std::optional<QString>& error() const { return m_error; }

    // Read-only views of private state, for the call layer and tests.
    [[nodiscard]] const std::optional<ChatE2EE::LocalDevice>& localDevice() const {
        return m_trust.localDevice();
    }
    [[nodiscard]] const PersistedState& persisted() const { return m_trust.persisted(); }
    [[nodiscard]] const std::optional<QUuid>& loadedAccountID() const override {
        return m_trust.loadedAccountID();
    }
    [[nodiscard]] std::uint64_t pairingAccessGeneration() const { return m_generation.value(); }

    // --- Pairing steps (ChatStorePairing.cpp) -------------------------------------------------------
    // The request code of this computer's pending device; none when no request is needed. Throws.
    [[nodiscard]] std::optional<QString>
    automaticPairingRequest(const QUuid& userID, std::uint64_t identityEpoch, const QString& rootPublicKey);
    // The code both users compare. Throws.
    [[nodiscard]] QString automaticPairingVerificationCode(const QUuid& userID, const QString& requestCode);
    // Never throw: failures go to `error` and the result.
    QCoro::Task<bool> completeAutomaticPairing(QString approvalCode, QString requestCode,
                                               QString verifiedCode);
    QCoro::Task<bool> completePairing(QString approvalCode);
    // Discards the pending identity. Throws.
    void restartAutomaticPairing(const QUuid& userID);
    QCoro::Task<std::optional<QString>> authorizePairing(QString requestCode);

    // --- Read markers, unread counts, reactions, pins (ChatStoreMarkers.cpp) ----------------------------
    [[nodiscard]] qint64 unreadCount(const QUuid& peerID) const;
    [[nodiscard]] qint64 readSequence(const QUuid& peerID) const;
    void markRead(const QUuid& peerID, qint64 sequence);
    [[nodiscard]] std::optional<QString> reaction(const QUuid& messageID) const;
    void setReaction(const std::optional<QString>& reaction, const QUuid& messageID);
    [[nodiscard]] bool isPinned(const QUuid& messageID) const;
    void togglePinned(const QUuid& messageID);

    // --- Start-up and refresh (ChatStoreStartup.cpp) ------------------------------------------------
    // Never throw: failures go to `error`.
    QCoro::Task<void> activate();
    QCoro::Task<void> refresh(bool silently);
    QCoro::Task<void> select(QUuid peerID);
    QCoro::Task<void> loadAllMessages();
    QCoro::Task<void> loadOlderMessages(QUuid peerID);

    // --- Send queue (ChatStoreSend.cpp) -------------------------------------------------------------
    // True: the message is shown, queued and owns the attachment files. False: nothing happened.
    bool enqueueSend(const QString& text, const std::optional<QUuid>& replyTo,
                     const QList<ChatPendingAttachment>& attachments, bool safety);
    // Re-queues a failed message; an unknown id is ignored.
    void retrySend(const QUuid& messageID);

    // --- Opened attachments (ChatStore.cpp) ---------------------------------------------------------
    // The verified plaintext file, or none on any failure.
    QCoro::Task<std::optional<QUrl>> attachmentURL(ChatE2EE::AttachmentManifest manifest);
    QCoro::Task<void> openAttachment(ChatE2EE::AttachmentManifest manifest);

    // --- For the call layer (ChatStoreIdentity.cpp) -------------------------------------------------
    // The account's trusted chat device, read from the keychain when the store does not hold it; a
    // pending pairing identity does not count. No request. Throws when the keychain read fails.
    [[nodiscard]] std::optional<ChatE2EE::LocalDevice> trustedDevice(const QUuid& accountID);
    // Sets the call event feed's position and saves the trust state before it returns (the call
    // layer's contract is synchronous); a failed save keeps the previous position in memory too, so
    // the next one is compared with what a restart would read.
    void saveCallEventCursor(std::uint64_t cursor);
    // Taken before an operation's first wait; check() after each wait.
    [[nodiscard]] Staleness staleness(std::stop_token stop = {}) const override;
    QCoro::Task<ChatE2EE::VerifiedRegistry> verifiedRegistry(QUuid userID, bool isOwn,
                                                             std::stop_token stop = {}) {
        return m_channel.registry(userID, isOwn, std::move(stop));
    }

Q_SIGNALS:
    // After every purge, for whoever must know that nothing decrypted is left in memory.
    void plaintextPurged();

    void peersChanged();
    void messagesChanged();
    void unreadCountsChanged();
    void peersWithOlderMessagesChanged();
    void loadingChanged();
    void sendingChanged();
    void rootWarningChanged();
    void safetyNumbersChanged();
    void pairingRequiredChanged();
    // The request code and its fingerprint always move together.
    void pairingRequestChanged();
    void pairingChanged();
    void selectedPeerIDChanged();
    void errorChanged();
    // This computer's device identity was set, confirmed or dropped.
    void localDeviceChanged();
    // Local reactions, pins and read markers (kept in the trust state).
    void reactionsChanged();
    void pinnedMessagesChanged();
    void readSequencesChanged();

private:
    friend class ChatStoreTestPeer;

    // --- State and lifecycle (ChatStore.cpp) --------------------------------------------------------
    [[nodiscard]] QUuid newUUID() const;
    // Setters of the observable fields: each emits its NOTIFY only on a real change.
    void setPeers(ChatPeerList peers);
    void setMessages(ChatMessagesByPeer messages); // always emits (messages have no equality)
    void setUnreadCounts(ChatUnreadCounts counts);
    void setPeersWithOlderMessages(ChatPeerIDSet peers);
    void setLoading(bool loading);
    // The end of a load shown as loading, while it is still current: its failure unless a cancel,
    // then the flag.
    void endLoading(const std::exception_ptr& failure);
    // A load the user asked for: its failure replaces the error shown, its success clears it.
    QCoro::Task<void> loadShowingOutcome(QUuid peerID, bool older);
    void setSending(bool sending);
    void setRootWarning(std::optional<QString> warning);
    void setSafetyNumbers(ChatSafetyNumbers numbers);
    void setPairingRequired(bool required);
    void setPairingRequest(std::optional<QString> code, std::optional<QString> fingerprint);
    void setPairing(bool pairing);
    void setSelectedPeerID(std::optional<QUuid> peerID);
    void setError(std::optional<QString> error);
    // Always emits: observers see a confirmation of the same identity too.
    void setLocalDevice(std::optional<ChatE2EE::LocalDevice> device);

    // The observable fields a step changed; each bit's signal goes out once, at the end of the
    // outermost ChangeBatch (at once outside one).
    struct Change {
        enum : unsigned {
            sending = 1u << 0,
            messages = 1u << 1,
            peersWithOlderMessages = 1u << 2,
            localDevice = 1u << 3,
            reactions = 1u << 4,
            pins = 1u << 5,
            readSequences = 1u << 6,
            loading = 1u << 7,
            peers = 1u << 8,
            unreadCounts = 1u << 9,
            selectedPeerID = 1u << 10,
            rootWarning = 1u << 11,
            safetyNumbers = 1u << 12,
            pairingRequired = 1u << 13,
            pairingRequest = 1u << 14,
            pairing = 1u << 15,
            error = 1u << 16,
            plaintextPurged = 1u << 17,
        };
    };
    void emitChanges(unsigned changes);

    // --- Device identity and registry trust (ChatStoreIdentity.cpp) ---------------------------------
    // Loads "trust" (none: an empty state) and "device" and sets persisted, localDevice and
    // loadedAccountID together; a failing read changes nothing.
    void loadPersistedIdentity(const QUuid& accountID);
    // Confirms this computer's device, registers the account's first one, or sets the pairing state
    // and fails.
    QCoro::Task<void> establishOwnIdentity(QUuid userID, std::stop_token stop = {});
    // The one path of the store's JSON requests; a result that arrives stale becomes CancellationError.
    QCoro::Task<QByteArray> chatRequest(QString path, QByteArray method, std::optional<QByteArray> body,
                                        std::stop_token stop = {}) {
        return m_channel.request(std::move(path), std::move(method), std::move(body), std::move(stop));
    }
    // Shows the root warning and safety number a registry verification left.
    void publishTrustNotes(ChatTrust::Notes notes);
    // The host's name, or "Компьютер" without one.
    [[nodiscard]] QString hostLabel() const;

    // --- Service records (ChatServiceRecords.cpp) ----------------------------------------------------
    // The device body; without a label the host's name (or "Компьютер") is used. Cut to 80 characters.
    [[nodiscard]] QJsonObject deviceJSON(const ChatE2EE::DeviceBundle& bundle,
                                         const std::optional<QString>& label) const;

    // --- Keychain items and trust state (ChatStoreTrust.cpp) ----------------------------------------
    // ChatTrust::persist(): ends when the state as it is now is stored. Throws.
    [[nodiscard]] QCoro::Task<void> persist() { return m_trust.persist(); }
    // persist() that nobody awaits: a failure to name the account throws at once, a failed write
    // shows as `error` later (unless a purge came first).
    void persistInBackground();

    // --- Pairing steps (ChatStorePairing.cpp) -------------------------------------------------------
    // The account's registry fetched and its whole chain verified from the approval's root alone;
    // `deviceID` must be in it.
    QCoro::Task<ChatE2EE::VerifiedRegistry>
    verifyApprovedRegistry(QUuid accountID, ChatPairing::Approval approval, QUuid deviceID);
    // Pins the approved root, makes `device` this computer's and stores both.
    QCoro::Task<void> trustApprovedDevice(QUuid accountID, ChatE2EE::LocalDevice device, PinRecord pin,
                                          CheckpointRecord checkpoint);

    // --- Read markers, unread counts, reactions, pins (ChatStoreMarkers.cpp) ----------------------------
    // `ordered`: the peer's list is in display order (as a merge leaves it), so its newest sequence
    // is found from its end instead of by reading it whole.
    void updateUnreadCount(const QUuid& peerID, bool ordered = false);
    void scheduleReadPersist();

    // --- Conversation list (ChatStoreConversations.cpp) ---------------------------------------------
    QCoro::Task<void> loadPeers(LiveSnapshot snapshot, std::stop_token stop = {});

    // --- Message pages (ChatStoreMessages.cpp) ------------------------------------------------------
    QCoro::Task<void> loadMessages(QUuid peerID, bool older, std::stop_token stop = {});
    // The history page (first load, or `older`) or every new page after the newest delivered one.
    QCoro::Task<ChatMessageSync::FetchedPages> fetchMessagePages(QUuid peerID, QUuid deviceID, bool older,
                                                                 Staleness stale, std::stop_token stop);
    ChatMessageSync m_messageSync;
    ChatShownIndex m_shownIndex;

    // --- One-time messages (ChatStoreSafety.cpp) ----------------------------------------------------
    // Shows the kept messages and consumes those not consumed yet.
    QCoro::Task<void> restoreSafetyMessages(std::stop_token stop = {});
    // The receive rule inside a page load: download ahead, keep, then consume; once only.
    QCoro::Task<void> receiveSafetyMessage(QUuid peerID, ChatPageIntake::Envelope envelope,
                                           ChatE2EE::MessagePlaintext plaintext, QUuid deviceID,
                                           Staleness stale, std::stop_token stop) {
        return m_safety.receive(peerID, std::move(envelope), std::move(plaintext), deviceID, std::move(stale),
                                std::move(stop));
    }

    // --- Send queue (ChatStoreSend.cpp) -------------------------------------------------------------
    // What the queue reports, shown in the conversation, `isSending` and `error`.
    void sendQueued(const PendingSend& send, bool retried) override;
    void sendDelivered(const PendingSend& send, ChatDisplayedMessage sent) override;
    void sendFailed(const PendingSend& send, const QString& text) override;
    void sendingChanged(bool sending) override;
    QCoro::Task<void> keepSentSafetyMessage(PendingSend send, ChatE2EE::MessagePlaintext plaintext,
                                            qint64 sequence, std::stop_token stop) override {
        return m_safety.keepSent(std::move(send), std::move(plaintext), sequence, std::move(stop));
    }
    // Replaces the shown message of that id; nothing when it is not shown.
    void updateMessage(ChatDisplayedMessage message, const QUuid& peerID);
    // Replaces the shown message of that id, or appends it.
    void replaceMessage(ChatDisplayedMessage message, const QUuid& peerID);

    // --- Opened attachments (ChatStore.cpp) ---------------------------------------------------------
    [[nodiscard]] QList<ChatE2EE::AttachmentManifest> keptSafetyMedia() const override {
        return m_safety.keptMedia();
    }

    // --- Fields (declaration order of the state they model) -----------------------------------------
    ChatSession& m_session;
    const Environment m_environment;
    const ChatKeychain m_keychain;
    std::unique_ptr<ChatE2EE::ReplayGuard> m_replayGuard;
    // This computer's device, the loaded account and its trust state, with their writer.
    ChatTrust m_trust;
    async::Generation m_generation;
    ChatServiceChannel m_channel;
    ChatDeviceAuthorizer m_authorizer;
    ChatAttachmentCache m_attachments;
    ChatSafetyMessages m_safety;
    // Owns the sender, which reaches the service over m_channel.
    ChatSendQueue m_sends;
    bool m_refreshInProgress = false;
    async::TaskHandle m_readPersistTask;

    // Observable by the screens.
    ChatPeerList m_peers;
    ChatMessagesByPeer m_messages;
    ChatUnreadCounts m_unreadCounts;
    ChatPeerIDSet m_peersWithOlderMessages;
    bool m_isLoading = false;
    bool m_isSending = false;
    std::optional<QString> m_rootWarning;
    ChatSafetyNumbers m_safetyNumbers;
    bool m_pairingRequired = false;
    std::optional<QString> m_pairingRequestCode;
    std::optional<QString> m_pairingFingerprint;
    bool m_isPairing = false;
    std::optional<QUuid> m_selectedPeerID;
    std::optional<QString> m_error;

    // Declared last: its emitter reads the fields above.
    async::PendingChanges m_changes;
};
