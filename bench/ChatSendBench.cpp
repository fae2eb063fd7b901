// The send queue over loopback: 100 queued texts from an account with two computers to a peer with
// two, each sealed for all four devices and posted one after another.
#include "ChatStoreFixture.h"
#include "BenchReport.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

// Borrows the store tests' fixture outside a test run. GoogleTest leaves TestBody pure virtual, so
// an empty body is needed to create an object, and the benchmark has to call setUp() itself.
class Scenario final : public ChatStoreFixture {
public:
    void TestBody() override {}

    void setUp() {
        a = &client(alice);
        b = &client(bob);
        ready(*a);
        ready(*b);
        secondDevice(*a);
        secondDevice(*b);
        // enqueueSend() is given no peer, so the selection has to be in place before the first
        // text is queued.
        Peer::setSelectedPeerID(*a->store, b->accountID);
    }

    ChatStoreClient* a = nullptr;
    ChatStoreClient* b = nullptr;
};

void BM_Send100QueuedTextsToTwoPlusTwoDevices(benchmark::State& state) {
    Scenario scenario;
    scenario.setUp();
    ChatStore& store = *scenario.a->store;
    const QUuid peer = scenario.b->accountID;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            store.enqueueSend(QStringLiteral("сообщение %1").arg(i), std::nullopt, {}, false);
        }
        // All 100 texts are queued before this wait, so a pass ends when the queue has drained, or
        // fails after 60 seconds.
        if (!testing_support::waitUntil([&] { return !store.isSending(); }, 60000) || store.error()) {
            state.SkipWithError("the sends did not all succeed");
            break;
        }
        state.PauseTiming();
        const auto& shown = store.messages().value(peer);
        if (shown.isEmpty() || shown.last().deliveryState != ChatMessageDeliveryState::sent) {
            state.SkipWithError("the last message was not sent");
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
// The conversation grows by 100 messages a pass; a fixed count keeps that growth equal between
// runs, with 400 already sent before the fifth.
BENCHMARK(BM_Send100QueuedTextsToTwoPlusTwoDevices)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return BenchReport::run(argc, argv);
}
