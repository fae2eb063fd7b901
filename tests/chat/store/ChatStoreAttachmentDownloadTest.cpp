/*
 * Checks how a chat store downloads, decrypts, verifies, names and remembers attachments, against
 * a fake service that can corrupt, hold and count requests. Tests usually upload a blob through
 * the fixture, which clears the request log, then fetch it either with the download call, which
 * throws on failure, or with attachmentURL, which turns the failures tried here into an empty
 * optional. Results are judged by three things: the files left in the account's folder, the
 * store's map of prepared downloads, and the number of blob requests. Since that log is shared by
 * both clients, a count means something only relative to the last clearRequests.
 */
#include "ChatStoreAttachmentSupport.h"

#include "chat/e2ee/ChatPlaintext.h"

namespace {

// `m` with some fields replaced.
struct ManifestChange {
    // An empty field keeps the original value, so a row names only what it falsifies.
    std::optional<QUuid> blobID;
    std::optional<ChatCrypto::SecretBytes> key;
    std::optional<QByteArray> digest;
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> count;
    // An empty value means "keep", so this can replace a name but cannot remove one.
    std::optional<QString> filename;
};

// Builds a new manifest through its constructor. Kind, chunk size, media type and duration are
// always carried over. The filename needs a conditional instead of value_or because the manifest's
// own filename is optional too.
ChatE2EE::AttachmentManifest changed(const ChatE2EE::AttachmentManifest& m, const ManifestChange& c) {
    return ChatE2EE::AttachmentManifest(
        c.blobID.value_or(m.blobID()), m.kind(), c.key.value_or(m.key()),
        c.digest.value_or(m.plaintextSHA256()), c.size.value_or(m.plaintextSize()), m.chunkPlaintextSize(),
        c.count.value_or(m.chunkCount()), c.filename ? c.filename : m.filename(), m.mediaType(),
        m.durationMS());
}

class ChatStoreDownloadTest : public ChatStoreAttachmentTest {
protected:
    // Counts GETs under the blob path since the log was last cleared, by either client. Clear the
    // log just before the step being measured, or earlier downloads are added in.
    [[nodiscard]] int chunkFetches() const { return int(requestsUnder(fake, "GET", kBlobsPath).size()); }

    // Lists what a download left behind. The cache marker is taken out because it belongs to the
    // folder itself, so an empty list means no media. Hidden files and subfolders are included, so
    // a leftover partial file would show up as well.
    [[nodiscard]] QStringList accountFiles(const ChatStoreClient& c) const {
        QStringList files = filesUnder(accountFolder(c));
        files.removeAll(QStringLiteral("CACHEDIR.TAG"));
        return files;
    }
};

// The whole road: Alice sends a message with a file, Bob loads the page and opens the file.
TEST_F(ChatStoreDownloadTest, AFileSentByOneAccountOpensWithTheSameBytesForTheOther) {
    QList<QUrl> opened;
    // Bob's store must be rebuilt before anything is loaded into it, since the rebuild discards
    // the old store and its memory. The replaced openFile records URLs instead of launching a
    // viewer.
    rebuild(*b, [&](ChatStore::Environment& environment) {
        environment.openFile = [&opened](const QUrl& url) { opened.append(url); };
    });
    // Two full chunks and a last one of 12345 bytes, 1585209 bytes in all, which is why three
    // chunk fetches are expected below.
    const QByteArray plaintext = pattern(2 * kChunk + 12345, 9);
    const ChatPendingAttachment pending = attachment(plaintext);
    // enqueueSend takes no recipient, so the peer has to be selected first. It also returns before
    // the send is over, hence the wait on isSending.
    Peer::setSelectedPeerID(*a->store, b->accountID);
    ASSERT_TRUE(a->store->enqueueSend(QStringLiteral("смотри"), std::nullopt, {pending}, false));
    ASSERT_TRUE(waitUntil([&] { return !a->store->isSending(); }));
    ASSERT_EQ(a->store->messages().value(b->accountID).size(), 1);
    EXPECT_EQ(a->store->messages().value(b->accountID).first().deliveryState, ChatMessageDeliveryState::sent);
    // The encrypted chunks staged for the upload must be gone once the message is sent.
    EXPECT_TRUE(filesUnder(a->uploadRoot()).isEmpty());

    const auto loaded = run(Peer::loadMessages(*b->store, a->accountID, false));
    ASSERT_TRUE(loaded.ok()) << errorOf(loaded).toStdString();
    const QList<ChatDisplayedMessage> received = b->store->messages().value(a->accountID);
    ASSERT_EQ(received.size(), 1);
    ASSERT_EQ(received.first().attachments.size(), 1);
    const ChatE2EE::AttachmentManifest manifest = received.first().attachments.first();
    EXPECT_EQ(manifest.filename(), QStringLiteral("доклад.pdf"));

    // Drops the requests made by sending and loading, so the count below covers this download
    // alone.
    fake.clearRequests();
    const auto url = run(b->store->attachmentURL(manifest));
    ASSERT_TRUE(url.ok());
    ASSERT_TRUE(url.value->has_value());
    const QString path = (*url.value)->toLocalFile();
    // The blob ID in front keeps two attachments with the same filename apart.
    EXPECT_EQ(path,
              QDir(accountFolder(*b))
                  .filePath(ChatE2EE::canonicalUUID(manifest.blobID()) + QStringLiteral("-доклад.pdf")));
    EXPECT_EQ(ChatAttachmentFiles::readWholeFile(path), plaintext);
    EXPECT_EQ(chunkFetches(), 3);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(accountFolder(*b)), 0700u);
    EXPECT_TRUE(QFileInfo::exists(QDir(accountFolder(*b)).filePath(QStringLiteral("CACHEDIR.TAG"))));
    EXPECT_EQ(Peer::preparedDownloads(*b->store).value(manifest.blobID()), **url.value);

    // Opening serves the remembered file without a request.
    fake.clearRequests();
    ASSERT_TRUE(run(b->store->openAttachment(manifest)).ok());
    EXPECT_EQ(opened, QList<QUrl>{**url.value});
    EXPECT_EQ(fake.requestCount(), 0);
}

TEST_F(ChatStoreDownloadTest, ATamperedChunkFailsTheDownloadWithNothingWritten) {
    const ChatE2EE::AttachmentManifest manifest = uploaded(pattern(3 * kChunk));
    // Chunk indexes start at 0, so this spoils the second of three. Chunk 0 is fetched and
    // accepted, chunk 1 is fetched and rejected, and chunk 2 is never asked for: two fetches.
    chat.corruptChunk(ChatE2EE::canonicalUUID(manifest.blobID()), 1);
    const auto outcome = run(Peer::download(*a->store, manifest));
    EXPECT_TRUE(isDecryptionFailure(outcome.error)) << errorOf(outcome).toStdString();
    EXPECT_EQ(chunkFetches(), 2);
    EXPECT_TRUE(accountFiles(*a).isEmpty());

    // The same failure seen through attachmentURL: the call itself succeeds but carries no URL,
    // and the failed blob must not be remembered.
    const auto url = run(a->store->attachmentURL(manifest));
    ASSERT_TRUE(url.ok());
    EXPECT_FALSE(url.value->has_value());
    EXPECT_TRUE(Peer::preparedDownloads(*a->store).isEmpty());
    EXPECT_TRUE(accountFiles(*a).isEmpty());
}

struct LyingManifestCase {
    const char* name;
    // Receives the second blob's manifest so that a row can borrow from it; most rows ignore it.
    std::function<ManifestChange(const ChatE2EE::AttachmentManifest& other)> change;
};

class ChatStoreLyingManifestTest : public ChatStoreDownloadTest,
                                   public ::testing::WithParamInterface<LyingManifestCase> {};

// The blob holds 2 chunks and 10 bytes (3 chunks); `other` is another blob of the same size.
const LyingManifestCase kLyingManifests[] = {
    {"SizeBelowTheBlob", [](const auto&) { return ManifestChange{.size = 2 * kChunk + 9}; }},
    {"SizeAboveTheBlob", [](const auto&) { return ManifestChange{.size = 2 * kChunk + 11}; }},
    {"OtherDigest", [](const auto&) { return ManifestChange{.digest = ChatCrypto::sha256("other")}; }},
    {"OtherKey", [](const auto&) { return ManifestChange{.key = ChatCrypto::randomSecret(32)}; }},
    {"FewerChunks", [](const auto&) { return ManifestChange{.size = 2 * kChunk, .count = 2}; }},
    {"ChunksOfAnotherBlob", [](const auto& other) { return ManifestChange{.blobID = other.blobID()}; }},
};

// The real size is 2 * 786432 + 10 = 1572874 bytes. Sizes one byte off still need 3 chunks, and
// the row with 2 chunks claims exactly 1572864 bytes, so size and count agree in each row and the
// lie has to be caught against the blob itself.
TEST_P(ChatStoreLyingManifestTest, FailsToDecryptAndLeavesNoFile) {
    const ChatE2EE::AttachmentManifest real = uploaded(pattern(2 * kChunk + 10));
    // Same length but another salt, so swapping the blob ID leaves size and chunk count plausible
    // while the content is wrong.
    const ChatE2EE::AttachmentManifest other = uploaded(pattern(2 * kChunk + 10, 3));
    const ChatE2EE::AttachmentManifest lying = changed(real, GetParam().change(other));
    const auto outcome = run(Peer::download(*a->store, lying));
    EXPECT_TRUE(isDecryptionFailure(outcome.error)) << errorOf(outcome).toStdString();
    EXPECT_TRUE(accountFiles(*a).isEmpty());
}

// Row names become part of the test names, so they must be unique and made only of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Manifests, ChatStoreLyingManifestTest, ::testing::ValuesIn(kLyingManifests),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatStoreDownloadTest, AVerifiedFileIsServedAfterARestartAndAWrongOneIsReplaced) {
    const QByteArray plaintext = pattern(kChunk + 7);
    const ChatE2EE::AttachmentManifest manifest = uploaded(plaintext);
    const auto first = run(Peer::download(*a->store, manifest));
    ASSERT_TRUE(first.ok()) << errorOf(first).toStdString();
    EXPECT_EQ(chunkFetches(), 2);

    // The restart stands between the two downloads so that the second has to find the file on
    // disk; zero requests then show that it was checked and reused.
    restart(*a);
    ready(*a);
    fake.clearRequests();
    const auto again = run(Peer::download(*a->store, manifest));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again.value, *first.value);
    EXPECT_EQ(fake.requestCount(), 0);

    // Same size, other bytes: downloaded again.
    const QString path = first.value->toLocalFile();
    // Changing the salt but not the length shows that a size check is not enough: the bytes must
    // be compared with the manifest. The two fetches are the two chunks of kChunk + 7 bytes, as
    // the log was cleared before the reuse above.
    ChatAttachmentFiles::writePrivateFileAtomically(path, pattern(kChunk + 7, 1));
    const auto replaced = run(Peer::download(*a->store, manifest));
    ASSERT_TRUE(replaced.ok());
    EXPECT_EQ(chunkFetches(), 2);
    EXPECT_EQ(ChatAttachmentFiles::readWholeFile(path), plaintext);
}

TEST_F(ChatStoreDownloadTest, AnotherSignedInAccountGetsOnlyWhatIsStillRemembered) {
    const ChatE2EE::AttachmentManifest remembered = uploaded(pattern(100));
    const ChatE2EE::AttachmentManifest fresh = uploaded(pattern(100, 1));
    const auto url = run(a->store->attachmentURL(remembered));
    ASSERT_TRUE(url.ok() && url.value->has_value());

    // Switches the loaded account under a running store. The remembered URL is still handed out,
    // while a blob not yet prepared is refused before any request goes out.
    Peer::loadedAccountID(*a->store) = b->accountID;
    fake.clearRequests();
    EXPECT_EQ(errorOf(run(Peer::download(*a->store, fresh))), kOwnerGone);
    EXPECT_EQ(thrownBy([&] { (void)Peer::openedMediaURL(*a->store, fresh); }), kOwnerGone);
    EXPECT_EQ(*run(a->store->attachmentURL(remembered)).value, *url.value);
    EXPECT_FALSE(run(a->store->attachmentURL(fresh)).value->has_value());
    // Having no account loaded is refused in the same way as having another one.
    Peer::loadedAccountID(*a->store).reset();
    EXPECT_EQ(errorOf(run(Peer::download(*a->store, fresh))), kOwnerGone);
    EXPECT_EQ(fake.requestCount(), 0);
}

TEST_F(ChatStoreDownloadTest, APurgeDuringADownloadLeavesNoFileAndNothingRemembered) {
    const ChatE2EE::AttachmentManifest manifest = uploaded(pattern(3 * kChunk));
    auto held = fake.hold("GET", kBlobsPath);
    auto outcome = testing_support::start(a->store->attachmentURL(manifest));
    // The purge has to land in the middle of the download, so the test waits until the first chunk
    // request has reached the service.
    ASSERT_TRUE(held.waitForArrival());
    a->store->purgePlaintext();
    // Releases the genuine answer, so the empty result comes from the purge and not from bad data.
    // The other two of the three chunks are never requested, leaving one fetch.
    held.release(chat.answer(held.request()));
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    ASSERT_TRUE(outcome->ok());
    EXPECT_FALSE(outcome->value->has_value());
    EXPECT_EQ(chunkFetches(), 1);
    EXPECT_TRUE(Peer::preparedDownloads(*a->store).isEmpty());
    EXPECT_TRUE(accountFiles(*a).isEmpty());
}

// A name far over the file system's limit once written as bytes (250 letters of two bytes each).
TEST_F(ChatStoreDownloadTest, AnAttachmentWithAnOverlongNameStillOpens) {
    // 246 two-byte letters and a four-byte extension make 496 bytes in UTF-8, even before the blob
    // ID is put in front.
    const QString longName = QStringLiteral("ж").repeated(246) + QStringLiteral(".txt");
    ChatPendingAttachment pending = attachment(pattern(50));
    pending.filename = longName;
    const auto done = upload(*a, {pending});
    ASSERT_TRUE(done.ok()) << errorOf(done).toStdString();
    const auto url = run(a->store->attachmentURL(done.value->first()));
    ASSERT_TRUE(url.ok() && url.value->has_value());
    const QString name = QFileInfo((*url.value)->toLocalFile()).fileName();
    EXPECT_LE(name.toUtf8().size(), 255);
    // Shortening must keep the extension and cut between whole letters, never inside a two-byte
    // one.
    EXPECT_TRUE(name.endsWith(QStringLiteral("жж.txt")));
    EXPECT_EQ(ChatAttachmentFiles::readWholeFile((*url.value)->toLocalFile()), pattern(50));
}

TEST_F(ChatStoreDownloadTest, DefaultNamesByKindLiveInThePrivateAccountFolder) {
    const ChatE2EE::AttachmentManifest file = uploaded(pattern(10));
    // Reuses the uploaded blob's fields with no filename, so the name can only come from the kind.
    // Nothing is downloaded in this test: openedMediaURL just works out the path.
    const ChatE2EE::AttachmentManifest unnamedVoice(
        file.blobID(), ChatE2EE::AttachmentKind::Voice, file.key(), file.plaintextSHA256(),
        file.plaintextSize(), file.chunkPlaintextSize(), file.chunkCount(), std::nullopt, std::nullopt, 1000);
    const ChatE2EE::AttachmentManifest unnamedCircle(
        file.blobID(), ChatE2EE::AttachmentKind::VideoCircle, file.key(), file.plaintextSHA256(),
        file.plaintextSize(), file.chunkPlaintextSize(), file.chunkCount(), std::nullopt, std::nullopt, 1000);
    const QString blob = ChatE2EE::canonicalUUID(file.blobID());
    EXPECT_EQ(Peer::openedMediaURL(*a->store, unnamedVoice).toLocalFile(),
              QDir(accountFolder(*a)).filePath(blob + QStringLiteral("-voice.m4a")));
    EXPECT_EQ(Peer::openedMediaURL(*a->store, unnamedCircle).toLocalFile(),
              QDir(accountFolder(*a)).filePath(blob + QStringLiteral("-video-circle.mov")));
    EXPECT_EQ(Peer::openedMediaURL(*a->store, file).toLocalFile(),
              QDir(accountFolder(*a)).filePath(blob + QStringLiteral("-доклад.pdf")));
    // The private folder and its marker are expected although no media file has been written yet.
    EXPECT_EQ(modeOf(accountFolder(*a)), 0700u);
    EXPECT_EQ(modeOf(a->openedRoot()), 0700u);
    EXPECT_TRUE(QFileInfo::exists(QDir(accountFolder(*a)).filePath(QStringLiteral("CACHEDIR.TAG"))));
}

struct LegacyCase {
    const char* name;
    bool keptOneTime; // the manifest belongs to a kept one-time message
    bool sameBytes;   // the earlier layout's file matches the manifest
    // Whether chunks must be fetched: two for kChunk + 3 bytes, otherwise none.
    bool downloaded;
};

class ChatStoreLegacyMediaTest : public ChatStoreDownloadTest,
                                 public ::testing::WithParamInterface<LegacyCase> {};

// These computers' tabs are not the single-account one, so only kept one-time media is taken over.
const LegacyCase kLegacyCases[] = {
    {"KeptAndMatchingIsCopied", true, true, false},
    {"MatchingButNotKeptIsDownloaded", false, true, true},
    {"KeptButOtherBytesIsDownloaded", true, false, true},
};

TEST_P(ChatStoreLegacyMediaTest, TakesOverOnlyWhatItMayAndWhatMatches) {
    const LegacyCase& c = GetParam();
    const QByteArray plaintext = pattern(kChunk + 3);
    const ChatE2EE::AttachmentManifest manifest = uploaded(plaintext);
    const QString name =
        ChatAttachmentFiles::openedMediaFileName(manifest.blobID(), manifest.kind(), manifest.filename());
    // The earlier layout keeps files directly in the opened-media root, under the same name but
    // without an account folder.
    const QString legacy = QDir(a->openedRoot()).filePath(name);
    ChatAttachmentFiles::makePrivateFolders(a->openedRoot());
    // The wrong bytes have the right length, so only a content check can turn them down.
    const QByteArray legacyBytes = c.sameBytes ? plaintext : pattern(kChunk + 3, 5);
    ChatAttachmentFiles::writePrivateFileAtomically(legacy, legacyBytes);
    if (c.keptOneTime) {
        const ChatE2EE::MessagePlaintext message(QUuid::createUuid(),
                                                 QStringLiteral("2026-01-01T00:00:00.000Z"), std::nullopt,
                                                 std::nullopt, {manifest}, true);
        // This persisted entry is what ties the manifest to a kept message. Without it, even a
        // matching earlier file is passed over and the blob is downloaded.
        Peer::persisted(*a->store).safetyPlaintexts.insert(
            QStringLiteral("7"), PersistedSafetyMessage{b->accountID, 7, false, message, true});
    }
    const auto url = run(a->store->attachmentURL(manifest));
    ASSERT_TRUE(url.ok() && url.value->has_value());
    // The caller gets the right bytes whichever source was used; only the fetch count tells a copy
    // from a download.
    EXPECT_EQ(ChatAttachmentFiles::readWholeFile((*url.value)->toLocalFile()), plaintext);
    EXPECT_EQ(chunkFetches(), c.downloaded ? 2 : 0);
    // The earlier layout's file is never moved or changed.
    EXPECT_EQ(ChatAttachmentFiles::readWholeFile(legacy), legacyBytes);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ChatStoreLegacyMediaTest, ::testing::ValuesIn(kLegacyCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
