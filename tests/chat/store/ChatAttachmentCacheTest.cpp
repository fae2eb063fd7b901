// The opened-attachment cache alone, over a session that serves sealed chunks from memory; the fetch
// of one chunk can be held on the virtual clock.
#include "chat/store/ChatAttachmentCache.h"

#include "chat/e2ee/ChatAttachmentCrypto.h"
#include "chat/e2ee/ChatE2EE.h"
#include "core/Errors.h"
#include "live/ChatSession.h"
#include "support/Coro.h"
#include "support/VirtualClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

class ChunkServingSession final : public ChatSession {
public:
    ChunkServingSession(Clock& clock, const QUuid& accountID)
        : m_clock(clock) {
        LiveSnapshot snapshot;
        snapshot.account.id = ChatE2EE::canonicalUUID(accountID);
        m_snapshot = std::move(snapshot);
    }

    [[nodiscard]] const std::optional<LiveSnapshot>& snapshot() const override { return m_snapshot; }
    [[nodiscard]] const std::optional<QUuid>& profileID() const override { return m_profileID; }
    QCoro::Task<QByteArray> chatJSON(QString, QByteArray, std::optional<QByteArray>,
                                     std::stop_token) override {
        throw LiveError(QStringLiteral("no JSON here"));
        co_return QByteArray();
    }
    QCoro::Task<void> chatUploadChunk(QUuid, int, QByteArray, QString, std::stop_token) override {
        throw LiveError(QStringLiteral("no uploads here"));
        co_return;
    }
    QCoro::Task<QByteArray> chatDownloadChunk(QUuid, int index, std::stop_token stop) override {
        fetched.append(index);
        if (heldIndex == index) {
            auto holding = m_clock.sleep(1s, stop);
            co_await std::move(holding);
        }
        co_return chunks.value(index);
    }

    QList<QByteArray> chunks;
    QList<int> fetched;
    int heldIndex = -1;

private:
    Clock& m_clock;
    std::optional<LiveSnapshot> m_snapshot;
    std::optional<QUuid> m_profileID = QUuid::createUuid(); // a named profile: no earlier layout
};

class CacheHost final : public QObject, public ChatAttachmentCache::Host {
public:
    explicit CacheHost(const QUuid& accountID)
        : m_account(accountID) {}

    [[nodiscard]] async::Staleness staleness(std::stop_token stop) const override {
        return async::Staleness(this, generation, std::move(stop));
    }
    [[nodiscard]] const std::optional<QUuid>& loadedAccountID() const override { return m_account; }
    [[nodiscard]] QList<ChatE2EE::AttachmentManifest> keptSafetyMedia() const override { return {}; }

    async::Generation generation;

private:
    std::optional<QUuid> m_account;
};

// Three chunks' worth and a bit: the rest lands in a fourth, shorter chunk.
QByteArray cacheTestBytes() {
    QByteArray bytes(3 * ChatE2EE::attachmentChunkSize + 1000, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        bytes[i] = char((i * 7 + (i >> 11)) & 0xff);
    }
    return bytes;
}

class ChatAttachmentCacheTest : public ::testing::Test {
protected:
    ChatAttachmentCacheTest() { session.chunks = encrypted.chunks; }

    // What the account's folder holds besides the backup mark.
    [[nodiscard]] QStringList accountFolder() const {
        QStringList names = QDir(QDir(root.path()).filePath(ChatE2EE::canonicalUUID(account)))
                                .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        names.removeAll(QStringLiteral("CACHEDIR.TAG"));
        return names;
    }

    VirtualClock clock;
    QUuid account = QUuid::createUuid();
    QByteArray bytes = cacheTestBytes();
    ChatE2EE::EncryptedAttachment encrypted = ChatE2EE::encryptAttachment(
        bytes, std::nullopt, ChatE2EE::AttachmentKind::File, QStringLiteral("a.bin"));
    ChunkServingSession session{clock, account};
    CacheHost host{account};
    QTemporaryDir root;
    ChatAttachmentCache cache{host, session, root.path()};
};

TEST_F(ChatAttachmentCacheTest, ADownloadWritesTheChunksInOrderIntoItsOwnVerifiedFile) {
    const auto url = testing_support::run(cache.download(encrypted.manifest));
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(session.fetched, (QList<int>{0, 1, 2, 3}));
    QFile file(url.value->toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == bytes);
    EXPECT_EQ(accountFolder(), QStringList{QFileInfo(file).fileName()});
}

// Stopped while a middle chunk is on its way: the earlier chunks' plaintext, already written on the
// pool, goes with the partial file.
TEST_F(ChatAttachmentCacheTest, AStopBetweenChunksEndsTheDownloadWithNothingLeftOnDisk) {
    session.heldIndex = 2;
    std::stop_source stop;
    auto outcome = testing_support::start(cache.download(encrypted.manifest, stop.get_token()));
    ASSERT_TRUE(testing_support::waitUntil([&] { return session.fetched.size() == 3; }));
    stop.request_stop();
    ASSERT_TRUE(testing_support::waitUntil([&] { return outcome->finished; }));
    EXPECT_TRUE(isCancellation(outcome->error));
    EXPECT_EQ(session.fetched, (QList<int>{0, 1, 2}));
    EXPECT_TRUE(accountFolder().isEmpty()) << accountFolder().join(", ").toStdString();
}

// Another instance on the same account sweeps the folder while a download is halfway: the partial
// file being written stays, the one a killed run left goes, and the download ends with its file.
TEST_F(ChatAttachmentCacheTest, ASweepLeavesTheDownloadInProgressAndRemovesAnAbandonedOne) {
    session.heldIndex = 2;
    auto outcome = testing_support::start(cache.download(encrypted.manifest));
    ASSERT_TRUE(testing_support::waitUntil([&] { return session.fetched.size() == 3; }));
    ASSERT_EQ(accountFolder().size(), 1);
    const QString inProgress = accountFolder().first();
    const QString folder = QDir(root.path()).filePath(ChatE2EE::canonicalUUID(account));
    QFile abandoned(QDir(folder).filePath(QStringLiteral(".partial-k1LLed")));
    ASSERT_TRUE(abandoned.open(QIODevice::WriteOnly));
    abandoned.write(bytes.left(100));
    abandoned.close();

    ChatAttachmentCache other{host, session, root.path()};
    other.removeAbandonedPartials();
    EXPECT_EQ(accountFolder(), QStringList{inProgress});

    clock.advance(1s);
    ASSERT_TRUE(testing_support::waitUntil([&] { return outcome->finished; }));
    ASSERT_TRUE(outcome->ok());
    QFile file(outcome->value->toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == bytes);
    EXPECT_EQ(accountFolder(), QStringList{QFileInfo(file).fileName()});
}

// A job that holds the thread pool's only thread until opened: work queued behind it waits.
class PoolGate final {
public:
    PoolGate() {
        QThreadPool::globalInstance()->start([state = m_state] {
            state->entered.release();
            state->open.acquire();
        });
    }
    PoolGate(const PoolGate&) = delete;
    PoolGate& operator=(const PoolGate&) = delete;
    ~PoolGate() { open(); }

    void waitEntered() { m_state->entered.acquire(); }
    void open() {
        if (!std::exchange(m_opened, true)) {
            m_state->open.release();
        }
    }

private:
    struct State {
        QSemaphore entered;
        QSemaphore open;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    bool m_opened = false;
};

// Delivers what is already posted, and what that posts in turn, a few rounds deep.
void deliverPosted() {
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
    }
}

// The chats are locked while the last chunk's plaintext is written and the file takes its name on
// the pool: the purge cannot see that file yet, so the download removes it when it resumes, and no
// plaintext outlives the lock.
TEST_F(ChatAttachmentCacheTest, ADownloadThatEndsAfterAPurgeRemovesItsFile) {
    QThreadPool& pool = *QThreadPool::globalInstance();
    const int threads = pool.maxThreadCount();
    const auto restore = qScopeGuard([&] {
        pool.waitForDone();
        pool.setMaxThreadCount(threads);
    });
    pool.waitForDone();
    pool.setMaxThreadCount(1);

    session.heldIndex = int(session.chunks.size()) - 1;
    auto outcome = testing_support::start(cache.download(encrypted.manifest));
    ASSERT_TRUE(testing_support::waitUntil([&] { return session.fetched.size() == session.chunks.size(); }));
    PoolGate beforeWrite;
    beforeWrite.waitEntered();
    clock.advance(1s);
    deliverPosted(); // the last chunk arrives: its write queues behind the first gate
    PoolGate beforeFinish;
    beforeWrite.open(); // the write runs, then the second gate holds the pool
    beforeFinish.waitEntered();
    deliverPosted(); // the write's end reaches the download: the finishing step queues behind it
    host.generation.advance();
    cache.purge();
    beforeFinish.open();
    ASSERT_TRUE(testing_support::waitUntil([&] { return outcome->finished; }));
    EXPECT_TRUE(isCancellation(outcome->error));
    EXPECT_TRUE(accountFolder().isEmpty()) << accountFolder().join(", ").toStdString();
}

struct BrokenChunksRow {
    const char* name;
    void (*breakChunks)(QList<QByteArray>& chunks);
};

class ChatAttachmentCacheBrokenTest : public ChatAttachmentCacheTest,
                                      public ::testing::WithParamInterface<BrokenChunksRow> {};

TEST_P(ChatAttachmentCacheBrokenTest, ChunksThatDoNotOpenToTheManifestLeaveNoFile) {
    GetParam().breakChunks(session.chunks);
    const auto url = testing_support::run(cache.download(encrypted.manifest));
    EXPECT_FALSE(url.ok());
    EXPECT_FALSE(isCancellation(url.error));
    EXPECT_TRUE(accountFolder().isEmpty()) << accountFolder().join(", ").toStdString();
    const auto remembered = testing_support::run(cache.attachmentURL(encrypted.manifest));
    ASSERT_TRUE(remembered.ok());
    EXPECT_FALSE(remembered.value->has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChatAttachmentCacheBrokenTest,
    ::testing::Values(
        BrokenChunksRow{
            "TamperedLastChunk",
            [](QList<QByteArray>& chunks) { chunks.last()[40] = char(chunks.last()[40] ^ 0x01); }},
        BrokenChunksRow{"SwappedMiddleChunks", [](QList<QByteArray>& chunks) { chunks.swapItemsAt(1, 2); }},
        BrokenChunksRow{"MissingLastChunk", [](QList<QByteArray>& chunks) { chunks.last() = QByteArray(); }}),
    [](const ::testing::TestParamInfo<BrokenChunksRow>& info) { return std::string(info.param.name); });

} // namespace
