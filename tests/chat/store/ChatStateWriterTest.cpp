#include "chat/store/ChatStateWriter.h"

#include "support/Coro.h"
#include "core/Errors.h"

#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The keychain side of the writer: records every save, can hold saves until opened and fails the
// saves of chosen states.
class SaveRecorder final {
public:
    void save(const QByteArray& encoded) {
        std::unique_lock lock(m_mutex);
        ++m_inFlight;
        m_maxInFlight = std::max(m_maxInFlight, m_inFlight);
        m_started.push_back(encoded);
        m_threads.push_back(QThread::currentThread());
        // A watchdog only: a test that never opens the gate fails instead of hanging.
        m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_open; });
        --m_inFlight;
        if (m_failing.contains(encoded)) {
            throw LiveError(QStringLiteral("save failed"));
        }
        m_saved.push_back(encoded);
    }

    void hold() {
        const std::lock_guard lock(m_mutex);
        m_open = false;
    }
    void open() {
        {
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    void failFor(const QByteArray& encoded) {
        const std::lock_guard lock(m_mutex);
        m_failing.append(encoded);
    }
    [[nodiscard]] int startedCount() {
        const std::lock_guard lock(m_mutex);
        return int(m_started.size());
    }
    [[nodiscard]] std::vector<QByteArray> saved() {
        const std::lock_guard lock(m_mutex);
        return m_saved;
    }
    [[nodiscard]] int maxInFlight() {
        const std::lock_guard lock(m_mutex);
        return m_maxInFlight;
    }
    [[nodiscard]] std::vector<QThread*> threads() {
        const std::lock_guard lock(m_mutex);
        return m_threads;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
    int m_inFlight = 0;
    int m_maxInFlight = 0;
    QList<QByteArray> m_failing;
    std::vector<QByteArray> m_started;
    std::vector<QByteArray> m_saved;
    std::vector<QThread*> m_threads;
};

PersistedState stateNamed(const char* id) {
    PersistedState state;
    state.seenMessageIDs.insert(QString::fromLatin1(id));
    state.seenEnvelopeHashes.insert(QString::fromLatin1(id), QStringLiteral("hash"));
    return state;
}

class ChatStateWriterTest : public ::testing::Test {
protected:
    ChatStateWriterTest() {
        // More threads than writes, so one-at-a-time is the writer's doing.
        pool.setMaxThreadCount(4);
        writer = std::make_unique<ChatStateWriter>([this](const QByteArray& bytes) { recorder.save(bytes); },
                                                   &pool);
    }
    ~ChatStateWriterTest() override {
        recorder.open();
        EXPECT_TRUE(testing_support::waitUntil([this] { return !writer || !writer->isBusy(); }));
        pool.waitForDone();
    }

    template <class... Outcomes>
    static bool allFinished(const Outcomes&... outcomes) {
        return testing_support::waitUntil([&] { return (outcomes->finished && ...); });
    }

    SaveRecorder recorder;
    QThreadPool pool;
    std::unique_ptr<ChatStateWriter> writer;
    const PersistedState a = stateNamed("a");
    const PersistedState b = stateNamed("b");
    const PersistedState c = stateNamed("c");
};

// A, then B and C while A runs: C replaces B, which never goes out; B's waiter hears C's outcome.
TEST_F(ChatStateWriterTest, WritesLandInOrderAndALaterWriteReplacesOneNotStarted) {
    recorder.hold();
    const auto first = testing_support::start(writer->write(a));
    ASSERT_TRUE(testing_support::waitUntil([&] { return recorder.startedCount() == 1; }));
    const auto second = testing_support::start(writer->write(b));
    const auto third = testing_support::start(writer->write(c));
    EXPECT_FALSE(second->finished);
    recorder.open();
    ASSERT_TRUE(allFinished(first, second, third));
    EXPECT_TRUE(first->ok());
    EXPECT_TRUE(second->ok());
    EXPECT_TRUE(third->ok());
    EXPECT_EQ(recorder.saved(), (std::vector<QByteArray>{a.encoded(), c.encoded()}));
    EXPECT_EQ(recorder.maxInFlight(), 1);
    EXPECT_FALSE(writer->isBusy());
}

TEST_F(ChatStateWriterTest, WriteAskedWhenIdleGoesOutItselfOnAPoolThread) {
    const auto first = testing_support::start(writer->write(a));
    ASSERT_TRUE(allFinished(first));
    const auto second = testing_support::start(writer->write(b));
    ASSERT_TRUE(allFinished(second));
    EXPECT_TRUE(first->ok() && second->ok());
    EXPECT_EQ(recorder.saved(), (std::vector<QByteArray>{a.encoded(), b.encoded()}));
    for (QThread* thread : recorder.threads()) {
        EXPECT_NE(thread, QThread::currentThread());
    }
}

// The state is taken when the write is asked: later changes to the caller's state are not in it.
TEST_F(ChatStateWriterTest, WriteCarriesTheStateAsItWasWhenAsked) {
    recorder.hold();
    PersistedState state = a;
    const auto first = testing_support::start(writer->write(state));
    state.seenMessageIDs.insert(QStringLiteral("later"));
    const auto second = testing_support::start(writer->write(state));
    state.seenMessageIDs.insert(QStringLiteral("latest"));
    recorder.open();
    ASSERT_TRUE(allFinished(first, second));
    PersistedState expected = a;
    EXPECT_EQ(recorder.saved().front(), expected.encoded());
    expected.seenMessageIDs.insert(QStringLiteral("later"));
    EXPECT_EQ(recorder.saved().back(), expected.encoded());
}

struct FailureRow {
    const char* name;
    // Which of the three writes (A running, then B replaced by C) fails its save; none when empty.
    char failing;
    bool firstOk;
    bool laterOk; // B and C, which share C's write
};

class ChatStateWriterFailureTest : public ChatStateWriterTest,
                                   public ::testing::WithParamInterface<FailureRow> {};

// A failure reaches everyone waiting for the write that failed, also through a replaced write, and
// nobody else; the writer goes on with the next write.
TEST_P(ChatStateWriterFailureTest, FailureReachesTheWaitersOfTheWriteThatFailedOnly) {
    const FailureRow& row = GetParam();
    if (row.failing == 'a') {
        recorder.failFor(a.encoded());
    } else if (row.failing == 'c') {
        recorder.failFor(c.encoded());
    }
    recorder.hold();
    const auto first = testing_support::start(writer->write(a));
    ASSERT_TRUE(testing_support::waitUntil([&] { return recorder.startedCount() == 1; }));
    const auto second = testing_support::start(writer->write(b));
    const auto third = testing_support::start(writer->write(c));
    recorder.open();
    ASSERT_TRUE(allFinished(first, second, third));
    EXPECT_EQ(first->ok(), row.firstOk);
    EXPECT_EQ(second->ok(), row.laterOk);
    EXPECT_EQ(third->ok(), row.laterOk);
    for (const auto* outcome : {first.get(), second.get(), third.get()}) {
        if (!outcome->ok()) {
            ASSERT_NE(outcome->errorAs<LiveError>(), nullptr);
        }
    }
    EXPECT_EQ(recorder.startedCount(), 2);

    const PersistedState next = stateNamed("d");
    const auto after = testing_support::start(writer->write(next));
    ASSERT_TRUE(allFinished(after));
    EXPECT_TRUE(after->ok());
    EXPECT_EQ(recorder.saved().back(), next.encoded());
}

INSTANTIATE_TEST_SUITE_P(Rows, ChatStateWriterFailureTest,
                         ::testing::Values(FailureRow{"NoneFails", 0, true, true},
                                           FailureRow{"RunningWriteFails", 'a', false, true},
                                           FailureRow{"ReplacingWriteFails", 'c', true, false}),
                         [](const ::testing::TestParamInfo<FailureRow>& info) {
                             return std::string(info.param.name);
                         });

// Destroying the writer drops nothing it accepted, and the waits still end with the outcomes.
TEST_F(ChatStateWriterTest, DestroyedWhileAWriteRunsStillCarriesOutWhatItAccepted) {
    recorder.hold();
    const auto first = testing_support::start(writer->write(a));
    ASSERT_TRUE(testing_support::waitUntil([&] { return recorder.startedCount() == 1; }));
    const auto second = testing_support::start(writer->write(b));
    writer.reset();
    recorder.open();
    ASSERT_TRUE(allFinished(first, second));
    EXPECT_TRUE(first->ok());
    EXPECT_TRUE(second->ok());
    EXPECT_EQ(recorder.saved(), (std::vector<QByteArray>{a.encoded(), b.encoded()}));
}

// A pool that drops the waiting job unrun ends its wait with a cancel, never with silence.
TEST_F(ChatStateWriterTest, WriteDroppedByThePoolEndsWithCancellation) {
    QThreadPool single;
    single.setMaxThreadCount(1);
    ChatStateWriter own([this](const QByteArray& bytes) { recorder.save(bytes); }, &single);
    recorder.hold();
    // Occupies the pool's only thread, so the writer's job is queued behind it.
    single.start([this] { recorder.save("blocker"); });
    ASSERT_TRUE(testing_support::waitUntil([&] { return recorder.startedCount() == 1; }));
    const auto dropped = testing_support::start(own.write(a));
    single.clear();
    recorder.open();
    ASSERT_TRUE(allFinished(dropped));
    EXPECT_NE(dropped->errorAs<CancellationError>(), nullptr);
    EXPECT_FALSE(own.isBusy());
    single.waitForDone();
}

// --- writing before returning ---------------------------------------------------------------------

// A blocking save comes after the running one and in place of the waiting one, whose waiter hears
// its outcome; it is stored when the call returns, on the calling thread.
TEST_F(ChatStateWriterTest, WriteNowGoesAfterTheRunningWriteAndReplacesTheWaitingOne) {
    recorder.hold();
    const auto first = testing_support::start(writer->write(a));
    ASSERT_TRUE(testing_support::waitUntil([&] { return recorder.startedCount() == 1; }));
    const auto second = testing_support::start(writer->write(b));
    // Opens while the main thread is blocked in writeNow (or before: the order holds either way).
    std::thread opener([this] { recorder.open(); });
    writer->writeNow(c);
    opener.join();
    EXPECT_EQ(recorder.saved(), (std::vector<QByteArray>{a.encoded(), c.encoded()}));
    EXPECT_EQ(recorder.maxInFlight(), 1);
    EXPECT_EQ(recorder.threads().back(), QThread::currentThread());
    ASSERT_TRUE(allFinished(first, second));
    EXPECT_TRUE(first->ok());
    EXPECT_TRUE(second->ok());
    EXPECT_EQ(recorder.saved().size(), 2u);
}

TEST_F(ChatStateWriterTest, WriteNowThrowsItsFailureAndTheReplacedWriteHearsIt) {
    recorder.failFor(c.encoded());
    recorder.hold();
    const auto first = testing_support::start(writer->write(a));
    ASSERT_TRUE(testing_support::waitUntil([&] { return recorder.startedCount() == 1; }));
    const auto second = testing_support::start(writer->write(b));
    std::thread opener([this] { recorder.open(); });
    EXPECT_THROW(writer->writeNow(c), LiveError);
    opener.join();
    ASSERT_TRUE(allFinished(first, second));
    EXPECT_TRUE(first->ok());
    EXPECT_NE(second->errorAs<LiveError>(), nullptr);
}

TEST_F(ChatStateWriterTest, FlushStoresTheWaitingWriteBeforeItReturns) {
    recorder.hold();
    const auto first = testing_support::start(writer->write(a));
    ASSERT_TRUE(testing_support::waitUntil([&] { return recorder.startedCount() == 1; }));
    const auto second = testing_support::start(writer->write(b));
    std::thread opener([this] { recorder.open(); });
    writer->flush();
    opener.join();
    EXPECT_EQ(recorder.saved(), (std::vector<QByteArray>{a.encoded(), b.encoded()}));
    ASSERT_TRUE(allFinished(first, second));
    EXPECT_TRUE(first->ok() && second->ok());
    EXPECT_FALSE(writer->isBusy());
}

// A job the pool dropped unrun holds nothing: a blocking save after it neither hangs nor waits.
TEST_F(ChatStateWriterTest, WriteNowAfterThePoolDroppedTheJobDoesNotWaitForIt) {
    QThreadPool single;
    single.setMaxThreadCount(1);
    ChatStateWriter own([this](const QByteArray& bytes) { recorder.save(bytes); }, &single);
    recorder.hold();
    single.start([this] { recorder.save("blocker"); });
    ASSERT_TRUE(testing_support::waitUntil([&] { return recorder.startedCount() == 1; }));
    const auto dropped = testing_support::start(own.write(a));
    single.clear();
    recorder.open();
    own.writeNow(b);
    // The blocker, released at the same time, may store before or after b.
    const std::vector<QByteArray> savedByNow = recorder.saved();
    EXPECT_EQ(std::count(savedByNow.cbegin(), savedByNow.cend(), b.encoded()), 1);
    ASSERT_TRUE(allFinished(dropped));
    EXPECT_NE(dropped->errorAs<CancellationError>(), nullptr);
    single.waitForDone();
    const std::vector<QByteArray> saved = recorder.saved();
    EXPECT_EQ(std::count(saved.cbegin(), saved.cend(), a.encoded()), 0);
}

} // namespace
