#pragma once

#include "chat/store/ChatStore.h"

#include "chat/e2ee/ChatDeviceIdentity.h"
#include "chat/e2ee/ChatE2EE.h"
#include "core/Errors.h"
#include "dev/service/DevelopmentAccountService.h"
#include "dev/service/DevelopmentChatService.h"
#include "dev/service/DevelopmentService.h"
#include "live/LiveSession.h"

#include "support/Coro.h"
#include "support/InMemoryKeychain.h"
#include "support/VirtualClock.h"

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

class HttpSession;
class InMemoryCredentialStore;

// Reaches the store's private state and operations, which only the store itself changes.
class ChatStoreTestPeer {
public:
    // Fields.
    static ChatMessageSender& sender(ChatStore& s) {
        return static_cast<ChatMessageSender&>(*s.m_sends.m_sender);
    }
    static auto& replayGuard(ChatStore& s) { return s.m_replayGuard; }
    static auto& localDevice(ChatStore& s) { return s.m_trust.m_localDevice; }
    static PersistedState& persisted(ChatStore& s) { return s.m_trust.m_persisted; }
    static auto& loadedAccountID(ChatStore& s) { return s.m_trust.m_loadedAccountID; }
    static auto& preparedDownloads(ChatStore& s) { return s.m_attachments.m_prepared; }
    static auto& pendingUploadManifests(ChatStore& s) { return sender(s).m_uploaded; }
    static auto& sendQueue(ChatStore& s) { return s.m_sends.m_queue; }
    static auto& failedSends(ChatStore& s) { return s.m_sends.m_failed; }
    static auto& activeSend(ChatStore& s) { return s.m_sends.m_active; }
    static auto& sendWorker(ChatStore& s) { return s.m_sends.m_worker; }
    static bool& refreshInProgress(ChatStore& s) { return s.m_refreshInProgress; }
    static auto& messageLoadsInProgress(ChatStore& s) { return s.m_messageSync.m_loadsInProgress; }
    static auto& initializedMessagePeers(ChatStore& s) { return s.m_messageSync.m_initialized; }
    static auto& readPersistTask(ChatStore& s) { return s.m_readPersistTask; }
    static const ChatKeychain& keychain(ChatStore& s) { return s.m_keychain; }
    // A trust write is running or waiting.
    static bool stateWriterBusy(ChatStore& s) { return s.m_trust.isWriting(); }

    // Observable fields, set as the store's own steps would (with their signals).
    static void setPeers(ChatStore& s, ChatPeerList peers) { s.setPeers(std::move(peers)); }
    static void setMessages(ChatStore& s, ChatMessagesByPeer messages) { s.setMessages(std::move(messages)); }
    static void setUnreadCounts(ChatStore& s, ChatUnreadCounts counts) {
        s.setUnreadCounts(std::move(counts));
    }
    static void setPeersWithOlderMessages(ChatStore& s, ChatPeerIDSet peers) {
        s.setPeersWithOlderMessages(std::move(peers));
    }
    static void setLoading(ChatStore& s, bool on) { s.setLoading(on); }
    static void setSending(ChatStore& s, bool on) { s.setSending(on); }
    static void setRootWarning(ChatStore& s, std::optional<QString> w) { s.setRootWarning(std::move(w)); }
    static void setSafetyNumbers(ChatStore& s, ChatSafetyNumbers n) { s.setSafetyNumbers(std::move(n)); }
    static void setPairingRequired(ChatStore& s, bool on) { s.setPairingRequired(on); }
    static void setPairingRequest(ChatStore& s, std::optional<QString> code,
                                  std::optional<QString> fingerprint) {
        s.setPairingRequest(std::move(code), std::move(fingerprint));
    }
    static void setPairing(ChatStore& s, bool on) { s.setPairing(on); }
    static void setSelectedPeerID(ChatStore& s, std::optional<QUuid> id) { s.setSelectedPeerID(id); }
    static void setError(ChatStore& s, std::optional<QString> e) { s.setError(std::move(e)); }

    // Operations.
    static ChatStore::Staleness staleness(ChatStore& s, std::stop_token stop = {}) {
        return s.staleness(stop);
    }
    static void loadPersistedIdentity(ChatStore& s, const QUuid& accountID) {
        s.loadPersistedIdentity(accountID);
    }
    static QCoro::Task<void> establishOwnIdentity(ChatStore& s, QUuid userID, std::stop_token stop = {}) {
        return s.establishOwnIdentity(userID, stop);
    }
    static QCoro::Task<ChatE2EE::VerifiedRegistry> verifiedRegistry(ChatStore& s, QUuid userID, bool isOwn,
                                                                    std::stop_token stop = {}) {
        return s.verifiedRegistry(userID, isOwn, stop);
    }
    static QCoro::Task<ChatRecords::BundleResponse> fetchBundle(ChatStore& s, QUuid userID) {
        return s.m_channel.fetchBundle(userID);
    }
    static QCoro::Task<QByteArray> chatRequest(ChatStore& s, QString path, QByteArray method,
                                               std::optional<QByteArray> body = std::nullopt,
                                               std::stop_token stop = {}) {
        return s.chatRequest(std::move(path), std::move(method), std::move(body), stop);
    }
    static ChatE2EE::RegistryDevice registryDevice(const ChatRecords::PublicDeviceResponse& d,
                                                   const QUuid& user, std::uint64_t epoch) {
        return ChatTrust::registryDevice(d, user, epoch);
    }
    static ChatE2EE::VerifiedRegistry verify(ChatStore& s, const ChatRecords::BundleResponse& b, bool isOwn) {
        return s.m_channel.verify(b, isOwn).registry;
    }
    static QString hostLabel(const ChatStore& s) { return s.hostLabel(); }
    static QJsonObject deviceJSON(const ChatStore& s, const ChatE2EE::DeviceBundle& b,
                                  const std::optional<QString>& label) {
        return s.deviceJSON(b, label);
    }
    // Until the write is stored; its failure is thrown.
    static void persist(ChatStore& s) {
        const auto written = testing_support::run(s.persist());
        if (written.error) {
            std::rethrow_exception(written.error);
        }
    }
    static void updateUnreadCount(ChatStore& s, const QUuid& peerID) { s.updateUnreadCount(peerID); }
    static void scheduleReadPersist(ChatStore& s) { s.scheduleReadPersist(); }
    static QCoro::Task<void> loadPeers(ChatStore& s, LiveSnapshot snapshot, std::stop_token stop = {}) {
        return s.loadPeers(std::move(snapshot), stop);
    }
    static QCoro::Task<void> loadMessages(ChatStore& s, QUuid peerID, bool older, std::stop_token stop = {}) {
        return s.loadMessages(peerID, older, stop);
    }
    static QCoro::Task<void> restoreSafetyMessages(ChatStore& s, std::stop_token stop = {}) {
        return s.restoreSafetyMessages(stop);
    }
    static QCoro::Task<void> installSentSafetyMedia(ChatStore& s, const QUrl& from,
                                                    const ChatE2EE::AttachmentManifest& m) {
        return s.m_safety.installSentMedia(from, m);
    }
    static void startSendWorker(ChatStore& s) { s.m_sends.startWorker(); }
    static QCoro::Task<ChatDisplayedMessage> performSend(ChatStore& s, ChatStore::PendingSend send,
                                                         std::stop_token stop = {}) {
        return s.m_sends.deliver(std::move(send), stop);
    }
    static QString userFacingSendFailure(const std::exception_ptr& e) {
        return ChatSendQueue::userFacingFailure(e);
    }
    static QCoro::Task<QList<ChatE2EE::AttachmentManifest>>
    prepareAndUpload(ChatStore& s, QList<ChatPendingAttachment> attachments, std::stop_token stop = {}) {
        return sender(s).prepareAndUpload(std::move(attachments), stop);
    }
    static ChatStore::PreparedUpload prepare(const ChatPendingAttachment& a, const QString& chunkRoot) {
        return ChatMessageSender::prepare(a, chunkRoot);
    }
    static QCoro::Task<void> upload(ChatStore& s, ChatStore::PreparedUpload p, std::stop_token stop = {}) {
        return sender(s).upload(std::move(p), stop);
    }
    static QCoro::Task<QUrl> download(ChatStore& s, ChatE2EE::AttachmentManifest m,
                                      std::stop_token stop = {}) {
        return s.m_attachments.download(std::move(m), stop);
    }
    static QUrl openedMediaURL(const ChatStore& s, const ChatE2EE::AttachmentManifest& m) {
        return s.m_attachments.openedMediaURL(m);
    }
};

// One computer signed in to one account: its session over the fake service, its own keychain, its
// own folders and its chat store.
struct ChatStoreClient {
    QUuid accountID;
    std::shared_ptr<testing_support::InMemoryKeychain> keychain;
    std::unique_ptr<QTemporaryDir> folders;
    std::shared_ptr<HttpSession> networking;
    InMemoryCredentialStore* credentials = nullptr; // owned by the session
    std::unique_ptr<LiveSession> session;
    std::unique_ptr<ChatStore> store;
    // What the host reports as its name; none makes the label "Компьютер".
    std::shared_ptr<std::optional<QString>> hostName;

    [[nodiscard]] QString uploadRoot() const;
    [[nodiscard]] QString openedRoot() const;
    // The item of `kind` in this computer's keychain, if any.
    [[nodiscard]] std::optional<QByteArray> item(const QString& kind) const;
    [[nodiscard]] ChatKeychain chatKeychain() const { return ChatKeychain(keychain); }
};

// Two accounts, Alice (a) and Bob (b), friends of each other, each on a computer of their own, and
// optionally a second computer of Alice (a2), all over one fake service in virtual time.
//
//   auto& a = client(alice);                 // a computer, signed in, store untouched
//   ready(a);                                // + identity loaded and established (first device)
//   auto& a2 = secondDevice(a);              // Alice's second computer, trusted by a, ready
class ChatStoreFixture : public ::testing::Test {
protected:
    using Peer = ChatStoreTestPeer;
    using Account = devservice::DevelopmentAccountService::Account;

    ChatStoreFixture();
    ~ChatStoreFixture() override;

    // A new computer signed in to `account`, account data loaded, no request recorded afterwards.
    ChatStoreClient& client(const Account& account);
    // A client of that account whose keychain is `keychain` (a restart of the same computer).
    ChatStoreClient& clientWithKeychain(const Account& account,
                                        std::shared_ptr<testing_support::InMemoryKeychain> keychain);
    // Loads the keychain state and establishes the identity (first device when the service has none).
    void ready(ChatStoreClient& c);
    // A second computer of `first`'s account, authorised by `first` and registered with the service,
    // its device and trust (the account's pin) stored in its keychain, then made ready.
    ChatStoreClient& secondDevice(ChatStoreClient& first);
    // A new store over the same session and keychain (the program started again).
    void restart(ChatStoreClient& c);

    // Runs a coroutine to its end.
    template <class T>
    static testing_support::Outcome<T> run(QCoro::Task<T> task) {
        return testing_support::run(std::move(task));
    }

    // The registry answer of `userID` as the service would send it now.
    [[nodiscard]] ChatRecords::BundleResponse registryAnswer(const QString& userID) const;

    VirtualClock clock;
    devservice::DevelopmentService fake;
    devservice::DevelopmentAccountService accounts{fake};
    devservice::DevelopmentChatService chat{fake, accounts};
    Account alice;
    Account bob;
    std::vector<std::unique_ptr<ChatStoreClient>> clients;
};

// The description of the error an outcome ended with, or "<none>".
template <class T>
QString errorOf(const testing_support::Outcome<T>& outcome) {
    if (!outcome.error) {
        return QStringLiteral("<none>");
    }
    try {
        std::rethrow_exception(outcome.error);
    } catch (const VelarinError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("<unknown>");
    }
}

// The description of what `f` throws, or "<none>".
template <class F>
QString thrownBy(F&& f) {
    try {
        f();
    } catch (const VelarinError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<none>");
}
