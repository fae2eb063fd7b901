/*
 * Checks how ChatStore seals pending attachments into chunk files and sends them to the upload
 * service. The first part calls Peer::prepare directly and looks at the manifest, the files on
 * disk and the refusals; the second runs whole uploads against the fake server, where a start
 * request is followed by one PUT per chunk and a complete request. Both parts watch the store's
 * map of pending upload manifests, which gains an attachment once its own upload has finished and
 * lets a retry skip it. The recorded requests and the files left under the upload root show how
 * far an upload got and whether it cleaned up.
 */
#include "ChatStoreAttachmentSupport.h"

#include <thread>

// --- encryption ------------------------------------------------------------------------------------

struct ChunkingCase {
    // gtest builds the test's name from this, so it must be unique within the table and made of
    // letters and digits.
    const char* name;
    ChatPendingMediaKind kind;
    qint64 size;
    std::optional<int> duration;
    // Size of each chunk file in order. Sealing adds 28 bytes to a chunk, so a full one is 786432
    // + 28 = 786460, and the length of the list is also the expected chunk count.
    QList<qint64> sealedSizes;
};

class ChatStoreChunkingTest : public ChatStoreAttachmentTest,
                              public ::testing::WithParamInterface<ChunkingCase> {};

// The rows sit on both sides of the chunk boundary. For 2 * kChunk + 5 bytes the split is 786432,
// 786432 and 5, which seal to 786460, 786460 and 33. An empty file still gives one chunk, holding
// nothing but the 28 added bytes.
const ChunkingCase kChunkingCases[] = {
    {"EmptyFileIsOneEmptyChunk", ChatPendingMediaKind::file, 0, std::nullopt, {28}},
    {"OneByte", ChatPendingMediaKind::file, 1, std::nullopt, {29}},
    {"ExactlyOneChunk", ChatPendingMediaKind::file, kChunk, std::nullopt, {786460}},
    {"OneByteMore", ChatPendingMediaKind::file, kChunk + 1, std::nullopt, {786460, 29}},
    {"VoiceOfThreeChunks", ChatPendingMediaKind::voice, 2 * kChunk + 5, 4000, {786460, 786460, 33}},
    {"VideoCircle", ChatPendingMediaKind::videoCircle, 1000, 120000, {1028}},
};

// Reads the chunk files back and opens them with the key and blob ID from the manifest, so what
// prepare reports is checked against what is really on disk.
TEST_P(ChatStoreChunkingTest, SealsEveryChunkIntoAPrivateFileThatOpensToThePlaintext) {
    const ChunkingCase& c = GetParam();
    const QByteArray plaintext = pattern(c.size);
    const ChatPendingAttachment pending = attachment(plaintext, c.kind, std::nullopt, c.duration);
    const ChatStore::PreparedUpload prepared = Peer::prepare(pending, a->uploadRoot());
    const ChatE2EE::AttachmentManifest& manifest = prepared.manifest;

    EXPECT_EQ(manifest.plaintextSize(), std::uint64_t(c.size));
    EXPECT_EQ(manifest.plaintextSHA256(), ChatCrypto::sha256(plaintext));
    EXPECT_EQ(manifest.chunkPlaintextSize(), std::uint32_t(kChunk));
    EXPECT_EQ(manifest.chunkCount(), std::uint32_t(c.sealedSizes.size()));
    EXPECT_EQ(manifest.filename(), QStringLiteral("доклад.pdf"));
    EXPECT_EQ(manifest.mediaType(), QStringLiteral("application/pdf"));
    // The case holds an int and the manifest an unsigned 64-bit value, so the optional is rebuilt
    // by hand. A missing duration has to stay missing and not turn into 0.
    EXPECT_EQ(manifest.durationMS(), c.duration ? std::optional<std::uint64_t>(*c.duration) : std::nullopt);

    // The folder is named after the blob ID, which keeps the chunks of different uploads under the
    // same root apart.
    const QString folder = QDir(a->uploadRoot()).filePath(ChatE2EE::canonicalUUID(manifest.blobID()));
    // Root and folder are open to the owner alone, and the chunk files below may be read and
    // written by the owner alone.
    EXPECT_EQ(modeOf(a->uploadRoot()), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    // Has to stop the test on a mismatch, because the loop runs over chunkPaths but also indexes
    // sealedSizes.
    ASSERT_EQ(prepared.chunkPaths.size(), c.sealedSizes.size());
    QByteArray blob;
    QByteArray opened;
    qint64 total = 0;
    for (qsizetype i = 0; i < prepared.chunkPaths.size(); ++i) {
        EXPECT_EQ(prepared.chunkPaths[i],
                  QDir(folder).filePath(QString::number(i) + QStringLiteral(".chunk")));
        EXPECT_EQ(modeOf(prepared.chunkPaths[i]), 0600u);
        QFile file(prepared.chunkPaths[i]);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray sealed = file.readAll();
        EXPECT_EQ(sealed.size(), c.sealedSizes[i]);
        total += sealed.size();
        blob += sealed;
        // Opening takes the chunk's index and the total count besides the key. The pieces are
        // joined in index order, since the plaintext is compared as a whole.
        opened += ChatE2EE::openAttachmentChunk(sealed, manifest.key(), manifest.blobID(), std::uint32_t(i),
                                                manifest.chunkCount());
    }
    EXPECT_EQ(opened, plaintext);
    // Two different hashes are involved: combinedHash covers the sealed chunks joined in order,
    // while the manifest's plaintextSHA256 covers the content before sealing.
    EXPECT_EQ(prepared.combinedHash, ChatCrypto::sha256(blob));
    EXPECT_EQ(prepared.encryptedSize, total);
    // For the voice case this is 1572869 + 28 * 3 = 1572953, the same as 786460 + 786460 + 33.
    EXPECT_EQ(prepared.encryptedSize, c.size + 28 * c.sealedSizes.size());
    // The size of a full sealed chunk, unless the whole upload is smaller than that: 29 for the
    // one-byte file, but 786460 for the file of kChunk + 1 bytes, whose total is 786489.
    EXPECT_EQ(prepared.encryptedChunkSize, std::min<qint64>(total, 786460));
    // Nothing but the chunk files.
    EXPECT_EQ(filesUnder(folder).size(), c.sealedSizes.size());
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChatStoreChunkingTest, ::testing::ValuesIn(kChunkingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Both sizes are the largest accepted for their kind; one byte more is refused in the table below.
// The voice fills 33 chunks (25952256 bytes) and leaves 262144 bytes for a 34th, while the file
// divides into exactly 100.
TEST_F(ChatStoreAttachmentTest, SizesAtTheCapsAreAcceptedAndTheLargestFileHasAHundredChunks) {
    const auto voice = Peer::prepare(
        attachment(pattern(26214400), ChatPendingMediaKind::voice, std::nullopt, 900000), a->uploadRoot());
    EXPECT_EQ(voice.manifest.chunkCount(), 34u);
    const auto file = Peer::prepare(attachment(pattern(78643200)), a->uploadRoot());
    EXPECT_EQ(file.manifest.chunkCount(), 100u);
    EXPECT_EQ(file.chunkPaths.size(), 100);
    // 100 chunks with 28 added bytes each make the 2800.
    EXPECT_EQ(file.encryptedSize, 78643200 + 2800);
}

struct RefusalCase {
    const char* name;
    ChatPendingMediaKind kind;
    // The size the attachment claims, which may differ from the number of bytes written to its
    // file.
    qint64 declared;
    qint64 actual; // -1: no file at all
    std::optional<int> duration;
    QString expected; // empty: any failure
};

class ChatStorePrepareRefusalTest : public ChatStoreAttachmentTest,
                                    public ::testing::WithParamInterface<RefusalCase> {};

// The cap rows claim one byte more than the limit. The two rows that involve whole chunks are the
// subtle ones: a file grown from kChunk to 2 * kChunk fills the claimed chunk completely, so the
// growth shows only past the claimed end, and a file that shrank from kChunk + 1 to kChunk leaves
// the second chunk without a byte. The duration rows claim the true size, so they get past the
// size checks and fail on duration_ms.
const RefusalCase kRefusalCases[] = {
    // Refused before the file is even opened (there is none).
    {"VoiceOverTheCap", ChatPendingMediaKind::voice, 26214401, -1, 1000, kTooLarge},
    {"VideoCircleOverTheCap", ChatPendingMediaKind::videoCircle, 52428801, -1, 1000, kTooLarge},
    {"FileOverTheCap", ChatPendingMediaKind::file, 78643201, -1, std::nullopt, kTooLarge},
    {"NegativeSizeCountsAsTooLarge", ChatPendingMediaKind::file, -1, -1, std::nullopt, kTooLarge},
    {"MissingFile", ChatPendingMediaKind::file, 5, -1, std::nullopt, QString()},
    {"FileGrew", ChatPendingMediaKind::file, 10, 11, std::nullopt, kFileChanged},
    {"FileGrewByAWholeChunk", ChatPendingMediaKind::file, kChunk, 2 * kChunk, std::nullopt, kFileChanged},
    {"FileShrankInTheLastChunk", ChatPendingMediaKind::file, 10, 9, std::nullopt, kFileChanged},
    {"FileShrankBeforeTheLastChunk", ChatPendingMediaKind::file, kChunk + 1, kChunk, std::nullopt,
     kFileChanged},
    {"FileEmptied", ChatPendingMediaKind::file, 3, 0, std::nullopt, kFileChanged},
    {"VoiceWithoutDurationFailsTheManifest", ChatPendingMediaKind::voice, kChunk + 3, kChunk + 3,
     std::nullopt, ChatE2EE::Failure::invalid(QStringLiteral("duration_ms")).description()},
    {"FileWithDurationFailsTheManifest", ChatPendingMediaKind::file, 3, 3, 1000,
     ChatE2EE::Failure::invalid(QStringLiteral("duration_ms")).description()},
    {"NegativeDurationFailsTheManifest", ChatPendingMediaKind::voice, 3, 3, -5,
     ChatE2EE::Failure::invalid(QStringLiteral("duration_ms")).description()},
};

// The same attachment is tried twice, first with prepare alone and then through the store, and the
// store must pass the error on unchanged.
TEST_P(ChatStorePrepareRefusalTest, FailsWithItsTextAndLeavesNoChunkFolder) {
    const RefusalCase& c = GetParam();
    const ChatPendingAttachment pending = c.actual < 0
                                              ? absent(c.kind, c.declared)
                                              : attachment(pattern(c.actual), c.kind, c.declared, c.duration);
    // absent() is not given a duration, so it is set here for both branches; for attachment() this
    // repeats the value already passed.
    ChatPendingAttachment withDuration = pending;
    withDuration.durationMilliseconds = c.duration;
    const QString thrown = thrownBy([&] { (void)Peer::prepare(withDuration, a->uploadRoot()); });
    if (c.expected.isEmpty()) {
        // thrownBy returns this marker when nothing was thrown. The case fixes no text, so some
        // failure is enough.
        EXPECT_NE(thrown, QStringLiteral("<none>"));
    } else {
        EXPECT_EQ(thrown, c.expected);
    }
    EXPECT_TRUE(filesUnder(a->uploadRoot()).isEmpty());
    // Lists folders as well as files, so a chunk folder that was emptied but left behind fails the
    // test too.
    EXPECT_TRUE(QDir(a->uploadRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    // Through the store: the same error, no request, nothing cached.
    const auto outcome = upload(*a, {withDuration});
    EXPECT_EQ(errorOf(outcome), thrown);
    EXPECT_TRUE(fake.requestsTo("POST", kUploadsPath).isEmpty());
    EXPECT_TRUE(Peer::pendingUploadManifests(*a->store).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Inputs, ChatStorePrepareRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- upload --------------------------------------------------------------------------------------------

TEST_F(ChatStoreAttachmentTest, MoreThanFourAttachmentsFailBeforeAnythingAndNoneReturnsAtOnce) {
    QList<ChatPendingAttachment> five;
    for (int i = 0; i < 5; ++i) {
        // None of these files exists, so if preparing came before the count check, the error would
        // be about a file and not about the number of attachments.
        five.append(absent(ChatPendingMediaKind::file, 1));
    }
    const auto refused = upload(*a, five);
    EXPECT_EQ(errorOf(refused), QStringLiteral("Можно приложить не больше четырёх файлов."));
    const auto none = upload(*a, {});
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.value->isEmpty());
    EXPECT_EQ(fake.requestCount(), 0);
    // Neither the refused call nor the empty one may get as far as creating the upload root.
    EXPECT_FALSE(QFileInfo::exists(a->uploadRoot()));
}

TEST_F(ChatStoreAttachmentTest, UploadsStartChunksAndCompleteThenServesTheCachedManifestWithoutRequests) {
    // One full chunk and one of 100 bytes, so the exchange has a chunk of each sort.
    const QByteArray plaintext = pattern(kChunk + 100);
    const ChatPendingAttachment pending = attachment(plaintext);
    const auto done = upload(*a, {pending});
    ASSERT_TRUE(done.ok()) << errorOf(done).toStdString();
    ASSERT_EQ(done.value->size(), 1);
    const ChatE2EE::AttachmentManifest manifest = done.value->first();
    const QString blob = ChatE2EE::canonicalUUID(manifest.blobID());

    const auto starts = fake.requestsTo("POST", kUploadsPath);
    ASSERT_EQ(starts.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(starts.first().body).object();
    // The blob ID chosen on the client serves as the upload's ID as well, and the chunk and
    // complete paths below are built from it.
    EXPECT_EQ(body.value("client_upload_id").toString(), blob);
    // The 56 is 28 bytes for each of the two chunks, which makes 786588 in all.
    EXPECT_EQ(body.value("encrypted_size").toInteger(), kChunk + 100 + 56);
    EXPECT_EQ(body.value("encrypted_chunk_size").toInteger(), 786460);
    EXPECT_EQ(body.value("chunk_count").toInteger(), 2);
    // Keys sorted, as the service's records are written.
    EXPECT_TRUE(starts.first().body.startsWith("{\"chunk_count\":2,\"client_upload_id\":"));

    // The empty method matches both PUT and POST. Requests come back in the order they were sent,
    // so the two chunks stand first and the complete request last.
    const auto parts = requestsUnder(fake, {}, kUploadPartsPath);
    ASSERT_EQ(parts.size(), 3);
    QByteArray sent;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(parts[i].method, "PUT");
        EXPECT_EQ(parts[i].path,
                  "/mobile/chat/media/uploads/" + blob.toUtf8() + "/chunks/" + QByteArray::number(i));
        // This header covers one sealed chunk, while encrypted_sha256 in the start request covers
        // all of them joined. As the start request already carries that hash, sealing has to be
        // finished before anything is sent.
        EXPECT_EQ(parts[i].header("X-Chunk-SHA256"),
                  ChatE2EE::base64URLEncodedString(ChatCrypto::sha256(parts[i].body)).toUtf8());
        sent += parts[i].body;
    }
    EXPECT_EQ(ChatE2EE::base64URLEncodedString(ChatCrypto::sha256(sent)),
              body.value("encrypted_sha256").toString());
    EXPECT_EQ(parts[2].method, "POST");
    EXPECT_EQ(parts[2].path, "/mobile/chat/media/uploads/" + blob.toUtf8() + "/complete");
    EXPECT_TRUE(parts[2].body.isEmpty());
    EXPECT_EQ(parts[2].header("Content-Type"), QByteArray("application/json"));
    ASSERT_NE(chat.upload(blob), nullptr);
    EXPECT_TRUE(chat.upload(blob)->ready);

    // The chunk files are gone; the manifest is kept for a retry.
    EXPECT_TRUE(filesUnder(a->uploadRoot()).isEmpty());
    ASSERT_TRUE(Peer::pendingUploadManifests(*a->store).contains(pending.id));
    // The map is keyed by the pending attachment's own ID and not by the blob ID, so a retry has
    // to pass an attachment with the same ID to be recognised.
    EXPECT_EQ(*Peer::pendingUploadManifests(*a->store).constFind(pending.id), manifest);
    fake.clearRequests();
    const auto again = upload(*a, {pending});
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again.value, QList<ChatE2EE::AttachmentManifest>{manifest});
    // No request at all, not even a start: the manifest comes straight from the map, though the
    // chunk files no longer exist.
    EXPECT_EQ(fake.requestCount(), 0);
}

// Two attachments, the second refused at its second chunk: the first stays uploaded, and the retry
// sends only the second (as a new blob, whole).
TEST_F(ChatStoreAttachmentTest, AFailureAtAChunkKeepsEarlierAttachmentsAndTheRetrySendsOnlyTheRest) {
    const ChatPendingAttachment first = attachment(pattern(100, 1));
    // Three chunks, so a refusal at the second leaves the third unsent and the later count of PUTs
    // can show that all three went out again.
    const ChatPendingAttachment second = attachment(pattern(2 * kChunk + 1, 2));
    // PUTs: first's chunk 0, second's chunk 0, second's chunk 1 (refused).
    chat.failRequest("PUT", kUploadPartsPath, 3, DevelopmentChatService::error(503, "busy", "Перегрузка"));
    const auto failed = upload(*a, {first, second});
    const auto* http = failed.errorAs<LiveHTTPError>();
    ASSERT_NE(http, nullptr) << errorOf(failed).toStdString();
    EXPECT_EQ(http->status(), 503);
    // A manifest is kept as soon as its own upload completes, not when the whole batch does, so
    // the first attachment survives the second one's failure.
    EXPECT_EQ(Peer::pendingUploadManifests(*a->store).keys(), QList<QUuid>{first.id});
    EXPECT_TRUE(filesUnder(a->uploadRoot()).isEmpty());
    const auto firstStarts = fake.requestsTo("POST", kUploadsPath);
    ASSERT_EQ(firstStarts.size(), 2);
    // The blob ID of the failed upload, kept to compare with the one the retry uses.
    const QString abandoned =
        QJsonDocument::fromJson(firstStarts[1].body).object().value("client_upload_id").toString();

    fake.clearRequests();
    const auto retried = upload(*a, {first, second});
    ASSERT_TRUE(retried.ok()) << errorOf(retried).toStdString();
    // The result still covers both attachments in the order they were passed; the first entry
    // comes from the map and the second from the new upload.
    EXPECT_EQ(retried.value->first(), *Peer::pendingUploadManifests(*a->store).constFind(first.id));
    const auto starts = fake.requestsTo("POST", kUploadsPath);
    ASSERT_EQ(starts.size(), 1);
    const QString fresh =
        QJsonDocument::fromJson(starts.first().body).object().value("client_upload_id").toString();
    // Nothing is kept of the failed upload, so the retry seals the second attachment again under a
    // new blob ID.
    EXPECT_NE(fresh, abandoned);
    EXPECT_EQ(fresh, ChatE2EE::canonicalUUID(retried.value->at(1).blobID()));
    // Chunk 0 had been accepted before the failure, yet it is among the three sent now, because it
    // belongs to a new blob.
    EXPECT_EQ(requestsUnder(fake, "PUT", kUploadPartsPath).size(), 3);
    EXPECT_TRUE(chat.upload(fresh)->ready);
}

TEST_F(ChatStoreAttachmentTest, AReadyAnswerEndsTheUploadWithoutChunksAndCountsAsFinished) {
    const ChatPendingAttachment pending = attachment(pattern(3 * kChunk));
    // The start request is held because the answer must repeat its blob ID, which is made during
    // preparation and can be read only from the request.
    auto held = fake.hold("POST", kUploadsPath);
    auto outcome = testing_support::start(Peer::prepareAndUpload(*a->store, {pending}));
    ASSERT_TRUE(held.waitForArrival());
    const QString blob =
        QJsonDocument::fromJson(held.request().body).object().value("client_upload_id").toString();
    held.release(Response::json(200, "{\"blob_id\":\"" + blob.toUtf8() + "\",\"state\":\"ready\"}"));
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    ASSERT_TRUE(outcome->ok()) << errorOf(*outcome).toStdString();
    EXPECT_EQ(ChatE2EE::canonicalUUID(outcome->value->first().blobID()), blob);
    EXPECT_TRUE(requestsUnder(fake, {}, kUploadPartsPath).isEmpty());
    // A ready answer leaves the same state as a full upload: the manifest is kept and the prepared
    // chunk files are removed without having been sent.
    EXPECT_TRUE(Peer::pendingUploadManifests(*a->store).contains(pending.id));
    EXPECT_TRUE(filesUnder(a->uploadRoot()).isEmpty());
}

struct StartAnswerCase {
    const char* name;
    // The answer's body, given the canonical blob id asked for.
    std::function<QByteArray(const QString&)> body;
    QString expected; // empty: a decoding failure
};

class ChatStoreStartAnswerTest : public ChatStoreAttachmentTest,
                                 public ::testing::WithParamInterface<StartAnswerCase> {};

// The blob ID is compared as text, so the same UUID in upper case is refused, and the state is
// case-sensitive as well. The AnotherBlob row answers ready on purpose: a wrong ID must be refused
// even when the state alone would end the upload with success. A missing or non-text state and a
// body that is no JSON object count as decoding failures.
const StartAnswerCase kStartAnswers[] = {
    {"SameBlobInUpperCase",
     [](const QString& id) {
         return "{\"blob_id\":\"" + id.toUpper().toUtf8() + "\",\"state\":\"uploading\"}";
     },
     kBlobRenamed},
    {"AnotherBlob",
     [](const QString&) {
         return "{\"blob_id\":\"" + ChatE2EE::canonicalUUID(QUuid::createUuid()).toUtf8() +
                "\",\"state\":\"ready\"}";
     },
     kBlobRenamed},
    {"UnknownState",
     [](const QString& id) { return "{\"blob_id\":\"" + id.toUtf8() + "\",\"state\":\"failed\"}"; },
     kNotAccepted},
    {"StateInAnotherCase",
     [](const QString& id) { return "{\"blob_id\":\"" + id.toUtf8() + "\",\"state\":\"READY\"}"; },
     kNotAccepted},
    {"NoState", [](const QString& id) { return "{\"blob_id\":\"" + id.toUtf8() + "\"}"; }, QString()},
    {"StateNotText", [](const QString& id) { return "{\"blob_id\":\"" + id.toUtf8() + "\",\"state\":1}"; },
     QString()},
    {"NotAnObject", [](const QString&) { return QByteArray("[]"); }, QString()},
    {"NotJson", [](const QString&) { return QByteArray("<html>"); }, QString()},
};

TEST_P(ChatStoreStartAnswerTest, IsRefusedBeforeAnyChunkAndLeavesNothing) {
    const StartAnswerCase& c = GetParam();
    const ChatPendingAttachment pending = attachment(pattern(10));
    auto held = fake.hold("POST", kUploadsPath);
    auto outcome = testing_support::start(Peer::prepareAndUpload(*a->store, {pending}));
    ASSERT_TRUE(held.waitForArrival());
    const QString blob =
        QJsonDocument::fromJson(held.request().body).object().value("client_upload_id").toString();
    // The body is built here because it depends on the blob ID taken from the held request.
    held.release(Response::json(200, c.body(blob)));
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    if (c.expected.isEmpty()) {
        // Decoding failures are told by their type, as the table gives no text for them.
        EXPECT_NE(outcome->errorAs<DecodingError>(), nullptr) << errorOf(*outcome).toStdString();
    } else {
        EXPECT_EQ(errorOf(*outcome), c.expected);
    }
    EXPECT_TRUE(requestsUnder(fake, {}, kUploadPartsPath).isEmpty());
    EXPECT_TRUE(Peer::pendingUploadManifests(*a->store).isEmpty());
    EXPECT_TRUE(filesUnder(a->uploadRoot()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Answers, ChatStoreStartAnswerTest, ::testing::ValuesIn(kStartAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

// The encryption runs on; once it ends the purge is noticed, its chunk files go, nothing is sent.
TEST_F(ChatStoreAttachmentTest, APurgeDuringEncryptionEndsTheUploadUnsentAndRemovesTheChunks) {
    // Shared pointers captured by value keep the flags alive for as long as the hook may run. They
    // are atomic because the hook spins on another thread; on the test's own thread the wait below
    // could not end.
    auto entered = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    // The hook is part of the store's environment, so the store has to be rebuilt before the
    // upload starts.
    rebuild(*a, [&](ChatStore::Environment& environment) {
        environment.beforeEncryption = [entered, release] {
            entered->store(true);
            while (!release->load()) {
                std::this_thread::yield();
            }
        };
    });
    const ChatPendingAttachment pending = attachment(pattern(2 * kChunk));
    auto outcome = testing_support::start(Peer::prepareAndUpload(*a->store, {pending}));
    // Waiting for the hook makes sure the purge falls after preparation has begun. The purge must
    // also come before the release, or the encryption could finish and the upload go on first.
    ASSERT_TRUE(waitUntil([&] { return entered->load(); }));
    a->store->purgePlaintext();
    release->store(true);
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    EXPECT_NE(outcome->errorAs<CancellationError>(), nullptr) << errorOf(*outcome).toStdString();
    EXPECT_EQ(fake.requestCount(), 0);
    EXPECT_TRUE(Peer::pendingUploadManifests(*a->store).isEmpty());
    EXPECT_TRUE(filesUnder(a->uploadRoot()).isEmpty());
}

TEST_F(ChatStoreAttachmentTest, APurgeWhileAChunkIsSentEndsTheUploadAfterThatRequestWithNothingCached) {
    // With three chunks, two more PUTs and the complete request would follow the held one if the
    // purge went unnoticed.
    const ChatPendingAttachment pending = attachment(pattern(3 * kChunk));
    auto held = fake.hold("PUT", kUploadPartsPath);
    auto outcome = testing_support::start(Peer::prepareAndUpload(*a->store, {pending}));
    ASSERT_TRUE(held.waitForArrival());
    a->store->purgePlaintext();
    // The held PUT gets the service's normal answer, so the cancellation can come only from the
    // purge and not from a failed request.
    held.release(chat.answer(held.request()));
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    EXPECT_NE(outcome->errorAs<CancellationError>(), nullptr) << errorOf(*outcome).toStdString();
    EXPECT_EQ(requestsUnder(fake, {}, kUploadPartsPath).size(), 1);
    EXPECT_TRUE(Peer::pendingUploadManifests(*a->store).isEmpty());
    EXPECT_TRUE(filesUnder(a->uploadRoot()).isEmpty());
}

// The sender keeps its own copy of a one-time message's media in its opened-media folder, checked
// against the manifest, and its composer file goes once the message is sent.
TEST_F(ChatStoreAttachmentTest, ASentOneTimeMessageKeepsTheSendersOwnCopyOfItsMedia) {
    // The message goes to the selected peer, and the conversation is looked up by the same account
    // ID below.
    Peer::setSelectedPeerID(*a->store, b->accountID);
    // 3 MiB is exactly four chunks of 786432 bytes, so the extra 17 bytes make a short fifth one.
    const QByteArray bytes(3 * 1024 * 1024 + 17, 'q');
    const ChatPendingAttachment pending = attachment(bytes);
    ASSERT_TRUE(a->store->enqueueSend(QString(), std::nullopt, {pending}, true));
    // enqueueSend only queues the message, so the test waits for sending to end, with a higher
    // limit than the default because the media has to be sealed and uploaded first.
    ASSERT_TRUE(testing_support::waitUntil([&] { return !a->store->isSending(); }, 60000));
    const auto shown = a->store->messages().value(b->accountID);
    ASSERT_EQ(shown.size(), 1);
    ASSERT_EQ(shown.first().deliveryState, ChatMessageDeliveryState::sent)
        << shown.first().failureMessage.value_or(QString()).toStdString();
    ASSERT_EQ(shown.first().attachments.size(), 1);

    const QString kept = Peer::openedMediaURL(*a->store, shown.first().attachments.first()).toLocalFile();
    QFile copy(kept);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << kept.toStdString();
    EXPECT_EQ(copy.readAll(), bytes);
    // Masks out all but the read bits of group and others, and neither may be set.
    EXPECT_EQ(copy.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
    EXPECT_FALSE(QFile::exists(pending.url.toLocalFile()));
}
