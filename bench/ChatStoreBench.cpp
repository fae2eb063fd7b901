// The trust state's save. persist() takes a snapshot of the state and hands it to the state writer,
// which encodes it and replaces the keychain item on the thread pool (ChatKeychain::save with the
// writer's own encoding cache). Measured here with an in-memory keychain, for states of growing size,
// to show the cost stays linear ("per_entry" is the time per seen message). BM_PersistTrustState:
// the whole save of an unchanged state, as a save of the read markers finds it, on one thread.
// BM_PersistThroughWriter: a read marker moved and persisted through the writer, to its end; "CPU"
// is the main thread's part (the snapshot and the hand-over), "Time" the save as a whole. The whole
// state written from nothing, as the first save after a load. Then the parts of a save as the state
// writer runs them: the write after one more message or after a change beside the seen sets (the
// pool side, reusing the pieces written before), and on the main thread the snapshot and a change
// made while a snapshot is still held (which copies the changed set).

#include "chat/e2ee/ChatE2EE.h"
#include "chat/store/ChatKeychain.h"
#include "chat/store/ChatPersistedState.h"
#include "chat/store/ChatStateWriter.h"
#include "platform/Keychain.h"
#include "BenchReport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QTimer>
#include <QUuid>

#include <memory>
#include <optional>

namespace {

// Keeps only the size: a real keychain copies the bytes away, so the document's buffer is free for
// the next save again.
class MemoryKeychain final : public Keychain {
public:
    Found find(const QString&, const QString&, Interaction) override { return {Status::ItemNotFound, {}}; }
    Status update(const QString&, const QString&, const QByteArray& bytes) override {
        size = bytes.size();
        return Status::Success;
    }
    Status add(const QString&, const QString&, const QByteArray& bytes) override {
        size = bytes.size();
        return Status::Success;
    }
    Status remove(const QString&, const QString&) override { return Status::Success; }

    qsizetype size = 0;
};

// A conversation-heavy state: `seen` accepted messages (id and envelope digest each), one cursor and
// read marker per 100 messages, a pin and checkpoint per peer.
PersistedState stateWith(int seen) {
    PersistedState state;
    const QString digest = ChatE2EE::base64URLEncodedString(QByteArray(32, '\x5a'));
    for (int i = 0; i < seen; ++i) {
        const QString id = ChatE2EE::canonicalUUID(QUuid::createUuid());
        state.seenMessageIDs.insert(id);
        state.seenEnvelopeHashes.insert(id, digest);
        if (i % 100 == 0) {
            const QString peer = ChatE2EE::canonicalUUID(QUuid::createUuid());
            state.cursors.insert(peer, i);
            state.readSequences.insert(peer, i);
            state.pins.insert(peer, PinRecord{1, digest});
            state.checkpoints.insert(peer, CheckpointRecord{3, {}});
        }
    }
    return state;
}

void perEntry(benchmark::State& bench);

void BM_PersistTrustState(benchmark::State& bench) {
    const PersistedState state = stateWith(int(bench.range(0)));
    auto keychain = std::make_shared<MemoryKeychain>();
    const ChatKeychain items(keychain);
    const QUuid account = QUuid::createUuid();
    items.saveState(state, account); // the first save writes every piece (BM_EncodeWholeState)
    for (auto _ : bench) {
        items.saveState(state, account);
        benchmark::DoNotOptimize(keychain->size);
    }
    bench.SetComplexityN(bench.range(0));
    bench.counters["bytes"] = double(keychain->size);
    perEntry(bench);
}

void perEntry(benchmark::State& bench) {
    bench.counters["per_entry"] = benchmark::Counter(
        double(bench.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void sizes(benchmark::internal::Benchmark* b) {
    for (const int n : {1000, 3000, 10000, 30000, 100000, 300000}) {
        b->Arg(n);
    }
}

BENCHMARK(BM_PersistTrustState)->Apply(sizes)->Unit(benchmark::kMillisecond)->Complexity();

// One write through the writer, waited for by an event loop that sleeps between events, so the main
// thread's CPU time is its own part only.
bool writeAndWait(ChatStateWriter& writer, const PersistedState& state) {
    bool finished = false;
    bool failed = false;
    auto waiting = [](QCoro::Task<void> writing, bool& finished, bool& failed) -> QCoro::Task<void> {
        try {
            co_await std::move(writing);
        } catch (...) {
            failed = true;
        }
        finished = true;
    };
    auto write = writer.write(state);
    const auto waited = waiting(std::move(write), finished, failed);
    const QDeadlineTimer deadline(10000);
    QTimer watchdog;
    watchdog.start(10000);
    while (!finished && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return finished && !failed;
}

void BM_PersistThroughWriter(benchmark::State& bench) {
    PersistedState state = stateWith(int(bench.range(0)));
    auto keychain = std::make_shared<MemoryKeychain>();
    const ChatKeychain items(keychain);
    const QUuid account = QUuid::createUuid();
    ChatStateWriter writer(
        [items, account](const QByteArray& encoded) { items.save(encoded, account, ChatKeychain::kTrust); });
    if (!writeAndWait(writer, state)) { // the first save writes every piece (BM_EncodeWholeState)
        bench.SkipWithError("the first write failed");
        return;
    }
    qint64 sequence = 0;
    for (auto _ : bench) {
        state.readSequences.insert(QStringLiteral("peer"), ++sequence);
        if (!writeAndWait(writer, state)) {
            bench.SkipWithError("a write failed");
            break;
        }
    }
    bench.SetComplexityN(bench.range(0));
    bench.counters["bytes"] = double(keychain->size);
    perEntry(bench);
}
BENCHMARK(BM_PersistThroughWriter)->Apply(sizes)->Unit(benchmark::kMillisecond)->Complexity();

// The first save after a load: every chunk writes its piece, nothing to reuse.
void BM_EncodeWholeState(benchmark::State& bench) {
    const QByteArray stored = stateWith(int(bench.range(0))).encoded();
    PersistedState::EncodingCache cache;
    for (auto _ : bench) {
        bench.PauseTiming();
        std::optional<PersistedState> loaded(PersistedState::decode(stored));
        bench.ResumeTiming();
        benchmark::DoNotOptimize(loaded->encoded(cache));
        bench.PauseTiming();
        loaded.reset();
        bench.ResumeTiming();
    }
    perEntry(bench);
}
BENCHMARK(BM_EncodeWholeState)->Apply(sizes)->Unit(benchmark::kMillisecond);

// One more accepted message, then its save: the seen sets are written again, the rest is reused.
void BM_WriteAfterOneNewMessage(benchmark::State& bench) {
    PersistedState state = stateWith(int(bench.range(0)));
    PersistedState::EncodingCache cache;
    benchmark::DoNotOptimize(state.encoded(cache));
    const QString digest = ChatE2EE::base64URLEncodedString(QByteArray(32, '\x5a'));
    for (auto _ : bench) {
        bench.PauseTiming();
        const QString id = ChatE2EE::canonicalUUID(QUuid::createUuid());
        state.seenMessageIDs.insert(id);
        state.seenEnvelopeHashes.insert(id, digest);
        bench.ResumeTiming();
        benchmark::DoNotOptimize(state.encoded(cache));
    }
    perEntry(bench);
}
BENCHMARK(BM_WriteAfterOneNewMessage)->Apply(sizes)->Unit(benchmark::kMillisecond);

// A read marker moves: the seen sets come from the pieces written before.
void BM_WriteAfterReadMarker(benchmark::State& bench) {
    PersistedState state = stateWith(int(bench.range(0)));
    PersistedState::EncodingCache cache;
    benchmark::DoNotOptimize(state.encoded(cache));
    qint64 sequence = 0;
    for (auto _ : bench) {
        state.readSequences.insert(QStringLiteral("peer"), ++sequence);
        benchmark::DoNotOptimize(state.encoded(cache));
    }
    perEntry(bench);
}
BENCHMARK(BM_WriteAfterReadMarker)->Apply(sizes)->Unit(benchmark::kMillisecond);

// Main thread: taking the snapshot a write carries.
void BM_TakeSnapshot(benchmark::State& bench) {
    const PersistedState state = stateWith(int(bench.range(0)));
    for (auto _ : bench) {
        PersistedState snapshot = state;
        benchmark::DoNotOptimize(snapshot);
    }
}
BENCHMARK(BM_TakeSnapshot)->Arg(1000)->Arg(300000)->Unit(benchmark::kMicrosecond);

// Main thread, worst case: a message accepted while a snapshot is still being encoded copies the
// seen sets once.
void BM_NewMessageWhileSnapshotHeld(benchmark::State& bench) {
    PersistedState state = stateWith(int(bench.range(0)));
    const QString digest = ChatE2EE::base64URLEncodedString(QByteArray(32, '\x5a'));
    std::optional<PersistedState> held;
    for (auto _ : bench) {
        bench.PauseTiming();
        held.reset();
        held.emplace(state);
        const QString id = ChatE2EE::canonicalUUID(QUuid::createUuid());
        bench.ResumeTiming();
        state.seenMessageIDs.insert(id);
        state.seenEnvelopeHashes.insert(id, digest);
    }
    perEntry(bench);
}
BENCHMARK(BM_NewMessageWhileSnapshotHeld)->Apply(sizes)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return BenchReport::run(argc, argv);
}
