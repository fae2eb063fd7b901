/*
 * Exercises the fake chat service's blob uploads: starting one, putting its chunks, completing it,
 * and downloading the chunks once a message lists the blob. The base test class holds one
 * two-chunk blob and a helper for each step, all using the same blob id. A blob has to be started,
 * filled and completed before a message may list it, and the recipient can download only after
 * that message. Refusals run as a table whose rows perform the steps through public wrappers that
 * remember the last answer.
 */
#include "DevelopmentChatServiceFixture.h"

#include <functional>
#include <ostream>
#include <string>

namespace {

using devservice::DevelopmentChatService;

// Comes to 786460 bytes. Each chunk before the last must have exactly this size, and the last
// takes what remains: 786500 - 786460 = 40 in these tests.
constexpr qsizetype kFullChunk = 768 * 1024 + 28;

// Alice uploads a blob of two sealed chunks (one full, one short); the bytes are opaque here.
class DevelopmentChatServiceMediaTest : public DevelopmentChatServiceFixture {
protected:
    // Only Alice and Bob get an identity; Carol stays an outsider for the download checks.
    DevelopmentChatServiceMediaTest() {
        chunks = {QByteArray(kFullChunk, 'a'), QByteArray(40, 'b')};
        chat.installIdentity(kAlice, alice.publicBundle());
        chat.installIdentity(kBob, bob.publicBundle());
    }

    // The figures must agree with chunks: the size is the sum of both, and the digest covers their
    // bytes joined in index order. Rows of the table change one figure at a time.
    QJsonObject startBody() const {
        return {
            {QStringLiteral("client_upload_id"), kBlob},
            {QStringLiteral("encrypted_size"), qint64(kFullChunk + 40)},
            {QStringLiteral("encrypted_sha256"), sha256Text(chunks.at(0) + chunks.at(1))},
            {QStringLiteral("encrypted_chunk_size"), qint64(kFullChunk)},
            {QStringLiteral("chunk_count"), 2},
        };
    }

    Answer startUpload(const QJsonObject& body) {
        return post(kAlice, QStringLiteral("/mobile/chat/media/uploads"), body);
    }

    // Without a digest the correct one is computed. A digest that is given is sent as it stands,
    // even a null string, which becomes an empty header.
    Answer putChunk(int index, const QByteArray& bytes, std::optional<QString> digest = std::nullopt) {
        return call(kAlice, "PUT",
                    QStringLiteral("/mobile/chat/media/uploads/%1/chunks/%2").arg(kBlob).arg(index), bytes,
                    {{"X-Chunk-SHA256", digest.value_or(sha256Text(bytes)).toUtf8()}});
    }

    Answer complete() {
        // The empty byte array is passed as a body, so the request has a content type and zero
        // length instead of having no body.
        return call(kAlice, "POST", QStringLiteral("/mobile/chat/media/uploads/%1/complete").arg(kBlob),
                    QByteArray());
    }

    Answer download(const QString& user, int index) {
        return call(user, "GET",
                    QStringLiteral("/mobile/chat/media/blobs/%1/chunks/%2").arg(kBlob).arg(index));
    }

    // A failed ASSERT returns from this helper only; the calling test carries on and fails at its
    // own next check.
    void uploadAll() {
        ASSERT_EQ(startUpload(startBody()).status, 200);
        ASSERT_EQ(putChunk(0, chunks.at(0)).status, 200);
        ASSERT_EQ(putChunk(1, chunks.at(1)).status, 200);
        ASSERT_EQ(complete().status, 200);
    }

    // Alice sends Bob a message listing the blob.
    Answer sendWithBlob() {
        QJsonArray envelopes;
        // The sender's own device gets an envelope as well as the recipient's.
        for (const QString& id : {idOf(alice), idOf(bob)}) {
            envelopes.append(QJsonObject{{QStringLiteral("recipient_device_id"), id},
                                         {QStringLiteral("ciphertext"), QStringLiteral("c2VhbGVk")}});
        }
        // The message id is fixed, so a second call in the same test would repeat the same message
        // id. Both registry versions are 1, which is accepted for the identities installed by the
        // constructor.
        return post(
            kAlice, QStringLiteral("/mobile/chat/messages"),
            {{QStringLiteral("recipient_user_id"), kBob},
             {QStringLiteral("client_message_id"), QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d")},
             {QStringLiteral("sender_device_id"), idOf(alice)},
             {QStringLiteral("sender_registry_version"), 1},
             {QStringLiteral("recipient_registry_version"), 1},
             {QStringLiteral("protocol_version"), 1},
             {QStringLiteral("envelopes"), envelopes},
             {QStringLiteral("safety"), false},
             {QStringLiteral("blob_ids"), QJsonArray{kBlob}}});
    }

    // The client chooses this id and the service returns it as blob_id, so the helpers can build
    // their paths without reading the start answer.
    const QString kBlob = QStringLiteral("5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    // This initialiser and the next read ids that the base fixture's constructor has already set,
    // because bases are built before members.
    const ChatE2EE::LocalDevice alice = device(1, kAlice);
    const ChatE2EE::LocalDevice bob = device(3, kBob);
    QList<QByteArray> chunks;
};

TEST_F(DevelopmentChatServiceMediaTest, FinishedUploadIsReadyAndItsChunksReachTheRecipientOfAMessage) {
    const Answer started = startUpload(startBody());
    ASSERT_EQ(started.status, 200);
    EXPECT_EQ(started.json().value(QLatin1StringView("blob_id")).toString(), kBlob);
    EXPECT_EQ(started.json().value(QLatin1StringView("state")).toString(), QStringLiteral("uploading"));
    ASSERT_EQ(putChunk(1, chunks.at(1)).status, 200); // any order
    ASSERT_EQ(putChunk(0, chunks.at(0)).status, 200);
    ASSERT_EQ(complete().status, 200);
    EXPECT_TRUE(chat.upload(kBlob)->ready);

    // A start repeated with the same figures finds the finished blob.
    EXPECT_EQ(startUpload(startBody()).json().value(QLatin1StringView("state")).toString(),
              QStringLiteral("ready"));

    EXPECT_EQ(download(kBob, 0).status, 404); // no message lists it yet
    ASSERT_EQ(sendWithBlob().status, 200);
    const Answer first = download(kBob, 0);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, chunks.at(0));
    EXPECT_EQ(download(kBob, 1).body, chunks.at(1));
    EXPECT_EQ(download(kAlice, 1).body, chunks.at(1));
    // Carol is neither sender nor recipient, and index 2 lies past the last chunk; both get the
    // same 404.
    EXPECT_EQ(download(kCarol, 0).status, 404);
    EXPECT_EQ(download(kBob, 2).status, 404);
}

TEST_F(DevelopmentChatServiceMediaTest, CorruptedChunkIsServedWithOneByteChanged) {
    uploadAll();
    ASSERT_EQ(sendWithBlob().status, 200);
    // The change is made on serving: the stored chunk still equals the original at the end, and
    // chunk 0 is served intact. The size stays the same, so a client can notice only by checking
    // the content.
    chat.corruptChunk(kBlob, 1);
    const QByteArray served = download(kBob, 1).body;
    ASSERT_EQ(served.size(), chunks.at(1).size());
    EXPECT_NE(served, chunks.at(1));
    EXPECT_EQ(download(kBob, 0).body, chunks.at(0));
    EXPECT_EQ(chat.upload(kBlob)->chunks.value(1), chunks.at(1));
}

TEST_F(DevelopmentChatServiceMediaTest, MessageWithAnUnfinishedBlobIsRefused) {
    ASSERT_EQ(startUpload(startBody()).status, 200);
    // Only one of the two chunks is put and complete() is not called, so the blob exists but is
    // not ready.
    ASSERT_EQ(putChunk(0, chunks.at(0)).status, 200);
    const Answer send = sendWithBlob();
    EXPECT_EQ(send.status, 409);
    EXPECT_EQ(send.code(), QStringLiteral("blob_not_ready"));
}

// Declared ahead because the struct and the class need each other: the row's function takes the
// test class, whose base is parameterised by the row.
class DevelopmentChatServiceRefusedUploadTest;

// Upload steps ending in one the service refuses; the blob never becomes ready.
struct RefusedUpload {
    const char* name;
    int status;
    const char* code;
    std::function<void(DevelopmentChatServiceRefusedUploadTest& t)> run;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RefusedUpload. Without it a failing row would be printed as raw bytes.
void PrintTo(const RefusedUpload& row, std::ostream* out) {
    *out << row.name;
}

// The row lambdas are not members and cannot reach the protected helpers and chunks, so this class
// exposes them through public wrappers.
class DevelopmentChatServiceRefusedUploadTest : public DevelopmentChatServiceMediaTest,
                                                public testing::WithParamInterface<RefusedUpload> {
public:
    using DevelopmentChatServiceMediaTest::Answer;
    using DevelopmentChatServiceMediaTest::sha256Text;
    Answer lastAnswer;
    // Each step overwrites the previous answer, so the test judges only the last one. A setup step
    // that fails is not reported by itself.
    Answer remember(Answer answer) {
        lastAnswer = answer;
        return answer;
    }
    // The steps, for the table; each remembers its answer.
    Answer doStart(const QJsonObject& body) { return remember(startUpload(body)); }
    Answer doPut(int index, const QByteArray& bytes, std::optional<QString> digest = std::nullopt) {
        return remember(putChunk(index, bytes, std::move(digest)));
    }
    Answer doComplete() { return remember(complete()); }
    QJsonObject body() const { return startBody(); }
    const QList<QByteArray>& parts() const { return chunks; }
};

TEST_P(DevelopmentChatServiceRefusedUploadTest, NeverBecomesReady) {
    GetParam().run(*this);
    EXPECT_EQ(lastAnswer.status, GetParam().status) << lastAnswer.body.toStdString();
    EXPECT_EQ(lastAnswer.code(), QString::fromLatin1(GetParam().code));
    // The pointer is null when the start itself was refused, as in the invalid_request rows; that
    // counts as not ready too.
    const DevelopmentChatService::Upload* upload = chat.upload(kBlob);
    EXPECT_TRUE(!upload || !upload->ready);
}

using T = DevelopmentChatServiceRefusedUploadTest;

INSTANTIATE_TEST_SUITE_P(
    Cases, DevelopmentChatServiceRefusedUploadTest,
    testing::Values(RefusedUpload{"ChunkDigestOfOtherBytes", 400, "chunk_digest_mismatch",
                                  [](T& t) {
                                      t.doStart(t.body());
                                      t.doPut(1, t.parts().at(1), T::sha256Text("other"));
                                  }},
                    RefusedUpload{"EmptyChunkDigest", 400, "chunk_digest_mismatch",
                                  [](T& t) {
                                      t.doStart(t.body());
                                      // A null QString is still a given digest, so an empty header
                                      // is sent and the correct digest is not filled in.
                                      t.doPut(1, t.parts().at(1), QString());
                                  }},
                    RefusedUpload{"ShortChunkBeforeTheLast", 400, "chunk_size_mismatch",
                                  [](T& t) {
                                      t.doStart(t.body());
                                      // Puts the 40-byte chunk at index 0, where a full 786460
                                      // bytes are due.
                                      t.doPut(0, t.parts().at(1));
                                  }},
                    RefusedUpload{"LastChunkOfAnotherSize", 400, "chunk_size_mismatch",
                                  [](T& t) {
                                      t.doStart(t.body());
                                      // One byte too many: 41 where 40 remain. The digest is
                                      // computed over the longer bytes, so the size is the only
                                      // mismatch.
                                      t.doPut(1, t.parts().at(1) + "x");
                                  }},
                    RefusedUpload{"ChunkIndexBeyondTheCount", 404, "upload_not_found",
                                  [](T& t) {
                                      t.doStart(t.body());
                                      // With a count of 2 the valid indexes are 0 and 1. An index
                                      // past them is answered as not found, not as a bad request.
                                      t.doPut(2, t.parts().at(1));
                                  }},
                    RefusedUpload{"CompleteWithAChunkMissing", 409, "upload_incomplete",
                                  [](T& t) {
                                      t.doStart(t.body());
                                      t.doPut(0, t.parts().at(0));
                                      t.doComplete();
                                  }},
                    RefusedUpload{"WholeDigestOfOtherBytes", 409, "upload_digest_mismatch",
                                  [](T& t) {
                                      QJsonObject body = t.body();
                                      // Each chunk matches its own digest, so both puts pass. Only
                                      // completion compares the whole, and it needs both chunks
                                      // present to get that far.
                                      body[QStringLiteral("encrypted_sha256")] = T::sha256Text("other");
                                      t.doStart(body);
                                      t.doPut(0, t.parts().at(0));
                                      t.doPut(1, t.parts().at(1));
                                      t.doComplete();
                                  }},
                    RefusedUpload{"LastChunkLongerThanAFullOne", 400, "invalid_request",
                                  [](T& t) {
                                      QJsonObject body = t.body();
                                      // Gives 1572921 bytes in 2 chunks: after one full chunk
                                      // 786461 remain, one more than a chunk may hold, so the
                                      // start is refused at once.
                                      body[QStringLiteral("encrypted_size")] = qint64(2 * kFullChunk + 1);
                                      t.doStart(body);
                                  }},
                    RefusedUpload{"UpperCaseUploadID", 400, "invalid_request",
                                  [](T& t) {
                                      QJsonObject body = t.body();
                                      // The same id as kBlob apart from case: ids must be in
                                      // canonical lower case and are refused, not converted.
                                      body[QStringLiteral("client_upload_id")] =
                                          QStringLiteral("5A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
                                      t.doStart(body);
                                  }},
                    RefusedUpload{"RestartWithOtherFigures", 409, "upload_conflict",
                                  [](T& t) {
                                      t.doStart(t.body());
                                      QJsonObject body = t.body();
                                      // Only the digest differs from the first start. Repeating
                                      // identical figures would be accepted, so this change alone
                                      // makes the conflict.
                                      body[QStringLiteral("encrypted_sha256")] = T::sha256Text("other");
                                      t.doStart(body);
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
