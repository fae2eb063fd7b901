// The trust state's save: persist() checks the loaded account and hands the whole state to
// ChatKeychain::saveState, which encodes it and replaces the keychain item. Measured here on that
// path with an in-memory keychain, for states of growing size, to show the cost stays linear.

#include "chat/e2ee/ChatE2EE.h"
#include "chat/store/ChatKeychain.h"
#include "chat/store/ChatPersistedState.h"
#include "platform/Keychain.h"

#include <benchmark/benchmark.h>

#include <QUuid>

#include <memory>

namespace {

class MemoryKeychain final : public Keychain {
public:
    Found find(const QString&, const QString&, Interaction) override { return {Status::Success, data}; }
    Status update(const QString&, const QString&, const QByteArray& bytes) override {
        data = bytes;
        return Status::Success;
    }
    Status add(const QString&, const QString&, const QByteArray& bytes) override {
        data = bytes;
        return Status::Success;
    }
    Status remove(const QString&, const QString&) override { return Status::Success; }

    QByteArray data;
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

void BM_PersistTrustState(benchmark::State& bench) {
    const PersistedState state = stateWith(int(bench.range(0)));
    auto keychain = std::make_shared<MemoryKeychain>();
    const ChatKeychain items(keychain);
    const QUuid account = QUuid::createUuid();
    for (auto _ : bench) {
        items.saveState(state, account);
        benchmark::DoNotOptimize(keychain->data.data());
    }
    bench.SetComplexityN(bench.range(0));
    bench.counters["bytes"] = double(keychain->data.size());
}
BENCHMARK(BM_PersistTrustState)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace

BENCHMARK_MAIN();
