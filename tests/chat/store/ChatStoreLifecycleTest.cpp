/*
 * Checks what a store forgets and what it keeps when purgePlaintext runs, and what becomes of work
 * that is in flight at that moment. SetUp readies a client for alice, fillEverything moves its
 * state away from the defaults, and expectInitial compares the result field by field after the
 * purge. Further cases plant queued messages, opened downloads or partial files and then look at
 * the disk. The request cases hold an answer at the fake service, purge or destroy the store, and
 * release the answer to see how the waiting coroutine ends.
 */
#include "ChatStoreFixture.h"

#include "chat/e2ee/ChatCrypto.h"
#include "chat/store/ChatPartialFile.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

namespace {

// The blob id is the one argument that varies. The rest is fixed filler, so a test ties a manifest
// to a downloaded file through that id alone.
ChatE2EE::AttachmentManifest manifestOf(const QUuid& blobID) {
    return ChatE2EE::AttachmentManifest(
        blobID, ChatE2EE::AttachmentKind::File, ChatCrypto::SecretBytes(QByteArray(32, '\x01')),
        QByteArray(32, '\x02'), 3, 3, 1, QStringLiteral("a.txt"), QStringLiteral("text/plain"));
}

// Missing parent folders are created first, since opening a file for writing does not create them.
// The QFile closes when it goes out of scope, so the three bytes are on disk by the time the
// caller gets the URL.
QUrl writeFile(const QString& folder, const QString& name) {
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("abc");
    return QUrl::fromLocalFile(path);
}

bool exists(const QUrl& url) {
    return QFile::exists(url.toLocalFile());
}

} // namespace

class ChatStoreLifecycleTest : public ChatStoreFixture {
protected:
    // The client must be ready before a test body runs: pending() dereferences the local device,
    // and the purge cases need an account whose state can be saved.
    void SetUp() override {
        a = &client(alice);
        ready(*a);
    }

    // Builds a message to Bob as the composer would hand it over. It copies the store's current
    // device, so it has to be called before a purge clears that device.
    ChatStore::PendingSend pending(const QList<ChatPendingAttachment>& attachments) {
        return ChatStore::PendingSend{QUuid::createUuid(),
                                      QUuid::fromString(bob.id),
                                      *a->store->localDevice(),
                                      QStringLiteral("hi"),
                                      QStringLiteral("2026-12-01T12:00:00.000Z"),
                                      std::nullopt,
                                      attachments,
                                      false};
    }

    // Creates a real file in the client's drafts folder, so that its deletion can be observed. The
    // size of 3 matches the bytes that writeFile puts there.
    ChatPendingAttachment draft(const QString& name) {
        return ChatPendingAttachment{QUuid::createUuid(),
                                     ChatPendingMediaKind::file,
                                     writeFile(a->folders->filePath(QStringLiteral("drafts")), name),
                                     name,
                                     QStringLiteral("text/plain"),
                                     3,
                                     std::nullopt};
    }

    // Fills every field the purge resets with a value other than its initial one.
    void fillEverything() {
        ChatStore& s = *a->store;
        const QUuid peer = QUuid::fromString(bob.id);
        ChatStoreTestPeer::setPeers(s, {ChatPeer{peer, QStringLiteral("Борис"), QStringLiteral("#1"), 4}});
        ChatDisplayedMessage message;
        message.id = QUuid::createUuid();
        message.text = QStringLiteral("секрет");
        ChatStoreTestPeer::setMessages(s, {{peer, {message}}});
        ChatStoreTestPeer::setUnreadCounts(s, {{peer, 2}});
        ChatStoreTestPeer::setPeersWithOlderMessages(s, {peer});
        ChatStoreTestPeer::setLoading(s, true);
        ChatStoreTestPeer::setSending(s, true);
        ChatStoreTestPeer::setRootWarning(s, QStringLiteral("warning"));
        ChatStoreTestPeer::setPairingRequired(s, true);
        ChatStoreTestPeer::setPairingRequest(s, QStringLiteral("code"), QStringLiteral("AA"));
        ChatStoreTestPeer::setPairing(s, true);
        ChatStoreTestPeer::setSelectedPeerID(s, peer);
        ChatStoreTestPeer::setError(s, QStringLiteral("error"));
        // These accessors return references, so the assignment and inserts that follow change the
        // store's own members and send no change signals.
        Peer::refreshInProgress(s) = true;
        Peer::messageLoadsInProgress(s).insert(peer);
        Peer::initializedMessagePeers(s).insert(peer);
        Peer::pendingUploadManifests(s).insert(QUuid::createUuid(), manifestOf(QUuid::createUuid()));
        // The marker is put into memory without being saved. It is the unsaved change that a purge
        // has to write out, and the purge test looks for this 3 in the keychain afterwards.
        Peer::persisted(s).readSequences.insert(bob.id, 3);
        static_cast<void>(Peer::replayGuard(s)->insert("envelope"));
    }

    // Lists the state of a store that holds no account. The pairing access generation is left out
    // because a purge advances it, so tests that care about it check it themselves.
    void expectInitial(ChatStore& s) {
        EXPECT_TRUE(s.peers().isEmpty());
        EXPECT_TRUE(s.messages().isEmpty());
        EXPECT_TRUE(s.unreadCounts().isEmpty());
        EXPECT_TRUE(s.peersWithOlderMessages().isEmpty());
        EXPECT_FALSE(s.isLoading());
        EXPECT_FALSE(s.isSending());
        EXPECT_FALSE(s.rootWarning().has_value());
        EXPECT_TRUE(s.safetyNumbers().isEmpty());
        EXPECT_FALSE(s.pairingRequired());
        EXPECT_FALSE(s.pairingRequestCode().has_value());
        EXPECT_FALSE(s.pairingFingerprint().has_value());
        EXPECT_FALSE(s.isPairing());
        EXPECT_FALSE(s.selectedPeerID().has_value());
        EXPECT_FALSE(s.error().has_value());
        EXPECT_FALSE(s.localDevice().has_value());
        EXPECT_FALSE(s.loadedAccountID().has_value());
        // Comparing with the encoding of a fresh PersistedState checks the encoded fields
        // together, so they need no lines of their own here.
        EXPECT_EQ(s.persisted().encoded(), PersistedState().encoded());
        EXPECT_TRUE(Peer::preparedDownloads(s).isEmpty());
        EXPECT_TRUE(Peer::pendingUploadManifests(s).isEmpty());
        EXPECT_TRUE(Peer::sendQueue(s).isEmpty());
        EXPECT_TRUE(Peer::failedSends(s).isEmpty());
        EXPECT_FALSE(Peer::activeSend(s).has_value());
        EXPECT_FALSE(Peer::sendWorker(s).isRunning());
        EXPECT_FALSE(Peer::readPersistTask(s).isRunning());
        EXPECT_FALSE(Peer::refreshInProgress(s));
        EXPECT_TRUE(Peer::messageLoadsInProgress(s).isEmpty());
        EXPECT_TRUE(Peer::initializedMessagePeers(s).isEmpty());
        // The guard object itself must still exist after a purge, since it is dereferenced here;
        // what has to go is its content.
        EXPECT_EQ(Peer::replayGuard(s)->size(), 0);
    }

    // Borrowed from the fixture, which hands out clients by reference; SetUp assigns it before
    // each test.
    ChatStoreClient* a = nullptr;
};

TEST_F(ChatStoreLifecycleTest, PurgeLeavesEveryFieldInitialExceptTheGenerationAndRemovesNoItem) {
    fillEverything();
    a->keychain->calls.clear();
    const auto itemsBefore = a->keychain->items.keys();
    QSignalSpy purged(a->store.get(), &ChatStore::plaintextPurged);
    QSignalSpy peers(a->store.get(), &ChatStore::peersChanged);
    QSignalSpy errors(a->store.get(), &ChatStore::errorChanged);
    // An observer called during the signals sees the store already purged.
    bool sawHalfPurged = false;
    // fillEverything set an error text. If the store cleared and announced its peers before
    // resetting the error, this observer would still find that text and set the flag.
    QObject::connect(a->store.get(), &ChatStore::peersChanged, a->store.get(),
                     [&] { sawHalfPurged = sawHalfPurged || a->store->error().has_value(); });

    a->store->purgePlaintext();

    expectInitial(*a->store);
    // One purge gives 1. The number changes so that work begun before the purge can be told from
    // work begun after it.
    EXPECT_EQ(a->store->pairingAccessGeneration(), 1u);
    EXPECT_EQ(purged.count(), 1);
    EXPECT_EQ(peers.count(), 1);
    EXPECT_EQ(errors.count(), 1);
    EXPECT_FALSE(sawHalfPurged);
    EXPECT_EQ(a->keychain->items.keys(), itemsBefore);
    for (const QString& call : std::as_const(a->keychain->calls)) {
        EXPECT_FALSE(call.startsWith(QStringLiteral("remove"))) << call.toStdString();
    }
    // The read markers were saved once before they left memory.
    EXPECT_EQ(a->keychain->calls.filter(QStringLiteral("update velarinwire.macos.chat.trust")).size(), 1);
    EXPECT_EQ(a->chatKeychain().readState(a->accountID)->readSequences.value(bob.id), 3);
}

TEST_F(ChatStoreLifecycleTest, TwoPurgesAdvanceTheGenerationByTwoAndLeaveTheSameState) {
    fillEverything();
    a->store->purgePlaintext();
    // The second purge finds nothing left to clear and still has to advance the generation, which
    // counts purges and not changes.
    a->store->purgePlaintext();
    EXPECT_EQ(a->store->pairingAccessGeneration(), 2u);
    expectInitial(*a->store);
}

TEST_F(ChatStoreLifecycleTest, PurgeWhoseSaveFailsStillCompletes) {
    fillEverything();
    // The trust item already exists, so saving goes through an update, which now fails. Clearing
    // memory must not depend on that save, or plaintext would stay behind whenever the keychain
    // refuses.
    a->keychain->forcedUpdate = Keychain::Status::Failed;
    a->store->purgePlaintext();
    expectInitial(*a->store);
}

TEST_F(ChatStoreLifecycleTest, PurgeDeletesTheComposerFilesOfQueuedFailedAndActiveMessages) {
    const ChatPendingAttachment queued = draft(QStringLiteral("queued.txt"));
    const ChatPendingAttachment failed = draft(QStringLiteral("failed.txt"));
    const ChatPendingAttachment active = draft(QStringLiteral("active.txt"));
    Peer::sendQueue(*a->store).append(pending({queued}));
    // The message is kept in a variable because its own id is also the key under which failed
    // sends are stored.
    const auto failedSend = pending({failed});
    Peer::failedSends(*a->store).insert(failedSend.messageID, failedSend);
    Peer::activeSend(*a->store).emplace(pending({active}));
    // No worker runs for the planted active message, so the sending flag is set by hand; otherwise
    // the check that the purge resets it would prove nothing.
    ChatStoreTestPeer::setSending(*a->store, true);

    a->store->purgePlaintext();

    EXPECT_FALSE(exists(queued.url));
    EXPECT_FALSE(exists(failed.url));
    EXPECT_FALSE(exists(active.url));
    EXPECT_TRUE(Peer::sendQueue(*a->store).isEmpty());
    EXPECT_FALSE(a->store->isSending());
}

TEST_F(ChatStoreLifecycleTest, PurgeKeepsTheMediaOfKeptOneTimeMessagesAndDeletesTheRest) {
    const QUuid keptBlob = QUuid::createUuid();
    const QUuid otherBlob = QUuid::createUuid();
    const QString opened = a->openedRoot();
    const QUrl keptFile = writeFile(opened, QStringLiteral("kept"));
    const QUrl otherFile = writeFile(opened, QStringLiteral("other"));
    const QUrl unlisted = writeFile(opened, QStringLiteral("unlisted"));
    // Two of the three files are entered in the map from blob id to opened file. The third stays
    // unlisted and survives, because the purge works from this map and does not sweep the folder.
    Peer::preparedDownloads(*a->store).insert(keptBlob, keptFile);
    Peer::preparedDownloads(*a->store).insert(otherBlob, otherFile);
    const QUuid messageID = QUuid::createUuid();
    // The manifest inside this kept message names keptBlob, and that is the link which spares its
    // file. otherBlob is listed as downloaded too, but no kept message refers to it.
    Peer::persisted(*a->store).safetyPlaintexts.insert(
        QStringLiteral("9"),
        PersistedSafetyMessage{QUuid::fromString(bob.id), 9, false,
                               ChatE2EE::MessagePlaintext(messageID, QStringLiteral("2026-12-01T12:00:00Z"),
                                                          std::nullopt, std::nullopt, {manifestOf(keptBlob)},
                                                          true),
                               false});

    a->store->purgePlaintext();

    EXPECT_TRUE(exists(keptFile));
    EXPECT_FALSE(exists(otherFile));
    EXPECT_TRUE(exists(unlisted));
    // The map is emptied even for the file that stays on disk: the purge forgets the path but
    // leaves the content for the message that still needs it.
    EXPECT_TRUE(Peer::preparedDownloads(*a->store).isEmpty());
    // The kept message itself was saved before it left memory.
    EXPECT_EQ(a->chatKeychain().readState(a->accountID)->safetyPlaintexts.size(), 1);
}

// A run that crashed or was killed mid-download left its decrypted partial file; loading the account
// removes it. What the earlier run opened and verified stays for the next request, and so does a
// partial file that a download still writes (another instance's on the same account).
TEST_F(ChatStoreLifecycleTest, LoadingTheAccountRemovesOnlyPartialDownloadsWhoseWriterIsGone) {
    // Opened files lie in one folder per account, named by the canonical account id. Clean-up on
    // loading is confined to that folder.
    const QString folder = QDir(a->openedRoot()).filePath(ChatE2EE::canonicalUUID(a->accountID));
    const QUrl opened =
        writeFile(folder, ChatE2EE::canonicalUUID(QUuid::createUuid()) + QStringLiteral("-photo.jpg"));
    const QUrl abandoned = writeFile(folder, QStringLiteral(".partial-Ab12Cd"));
    // This object plays the download that is still being written. It has to live until the checks
    // are done, because its partial file counts as abandoned once the writer is gone.
    const ChatPartialFile running(folder);
    const QString otherFolder = QDir(a->openedRoot()).filePath(ChatE2EE::canonicalUUID(QUuid::createUuid()));
    const QUrl otherAccount = writeFile(otherFolder, QStringLiteral(".partial-Ef34Gh"));

    // The account is already loaded after SetUp. Purging unloads it, so the trustedDevice call on
    // the next line loads it again and runs the clean-up under test.
    a->store->purgePlaintext();
    ASSERT_TRUE(a->store->trustedDevice(a->accountID).has_value());

    EXPECT_FALSE(exists(abandoned));
    EXPECT_TRUE(exists(opened));
    EXPECT_TRUE(QFile::exists(running.path()));
    EXPECT_TRUE(exists(otherAccount)) << "another account's folder waits for that account";
}

TEST_F(ChatStoreLifecycleTest, PurgeStopsTheTasksAndMakesStartedOperationsStale) {
    ChatStore& s = *a->store;
    const ChatStore::Staleness before = Peer::staleness(s);
    // The hour of sleep on the test clock keeps the task running until something stops it, so a
    // stop request seen later must come from the purge.
    Peer::readPersistTask(s) = async::TaskHandle::start([this](std::stop_token stop) -> QCoro::Task<void> {
        auto sleeping = clock.sleep(std::chrono::hours(1), stop);
        co_await std::move(sleeping);
    });
    // The token is taken now because the purge leaves the store without this task; the copy still
    // shows whether a stop was requested.
    const std::stop_token taskToken = Peer::readPersistTask(s).token();
    // Checking before the purge as well shows that the purge is what makes the operation stale.
    EXPECT_NO_THROW(before.check());
    s.purgePlaintext();
    EXPECT_TRUE(taskToken.stop_requested());
    EXPECT_THROW(before.check(), CancellationError);
    // Staleness is measured from the moment it is taken, so an operation started after the purge
    // is current again.
    EXPECT_NO_THROW(Peer::staleness(s).check());
}

TEST_F(ChatStoreLifecycleTest, StaleRequestAnswerBecomesACancellation) {
    auto held = fake.hold("GET", "/mobile/chat/conversations");
    auto requesting = testing_support::start(
        Peer::chatRequest(*a->store, QStringLiteral("/mobile/chat/conversations?limit=100"), "GET"));
    ASSERT_TRUE(held.waitForArrival());
    a->store->purgePlaintext();
    // The answer is itself an error. Without the staleness check the caller would receive that
    // HTTP failure; the cancellation has to take precedence, so that a late error is not reported
    // to a store that has moved on.
    held.release(devservice::Response::json(500, R"({"error":{"code":"x","message":"сбой"}})"));
    ASSERT_TRUE(testing_support::waitUntil([&] { return requesting->finished; }));
    EXPECT_NE(requesting->errorAs<CancellationError>(), nullptr);
}

TEST_F(ChatStoreLifecycleTest, RequestOfADestroyedStoreEndsAsACancellation) {
    auto held = fake.hold("GET", "/mobile/chat/conversations");
    auto requesting = testing_support::start(
        Peer::chatRequest(*a->store, QStringLiteral("/mobile/chat/conversations?limit=100"), "GET"));
    ASSERT_TRUE(held.waitForArrival());
    // The coroutine outlives the store it was started on. When the successful answer arrives it
    // must notice this and end without touching the destroyed object.
    a->store.reset();
    held.release(devservice::Response::json(200, R"({"conversations":[],"has_more":false})"));
    ASSERT_TRUE(testing_support::waitUntil([&] { return requesting->finished; }));
    EXPECT_NE(requesting->errorAs<CancellationError>(), nullptr);
}

TEST_F(ChatStoreLifecycleTest, RequestErrorsPassThroughUnchanged) {
    // The counterpart of the two cases above: with no purge in between, the status and the code
    // from the response body have to reach the caller, which may need to tell one refusal from
    // another.
    fake.enqueue(
        "GET", "/mobile/chat/conversations",
        devservice::Response::json(409, R"({"error":{"code":"recipient_unavailable","message":"нет"}})"));
    const auto outcome =
        run(Peer::chatRequest(*a->store, QStringLiteral("/mobile/chat/conversations?limit=100"), "GET"));
    const auto* error = outcome.errorAs<LiveHTTPError>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->status(), 409);
    EXPECT_EQ(error->code(), QStringLiteral("recipient_unavailable"));
}
