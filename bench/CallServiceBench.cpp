// From a "call.ringing" event waiting in the callee's feed to the callee's call state ringing and
// its notifier called: the callee starts listening with its stored cursor just before the event, so
// the measured span is the identity and cursor reads, the feed read over loopback, the transport's
// reads of the call and its key envelope, and the call service's handling. No virtual time passes.
// Placing the call and resetting both sides between iterations are not measured.
#include "CallServiceScenario.h"

#include "support/Coro.h"
#include "BenchReport.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

class Scenario final : public CallServiceScenario {
public:
    void TestBody() override {}

    using CallServiceScenario::a1;

    void setUp() {
        ChatStoreClient& alices = client(alice);
        ready(alices);
        ChatStoreClient& bobs = client(bob);
        ready(bobs);
        a1 = &callComputer(alices);
        b = &callComputer(bobs);
        for (CallComputer* computer : {a1, b}) {
            computer->application.active = false; // the poll stays out of the measured span
        }
        listen(*b);
        catchUp();
    }

    // Alice's cursor at the head of her feed, Alice not listening, both sides without a call.
    void catchUp() {
        listen(*a1);
        a1->service->stopListeningForLogout();
        if (!testing_support::waitUntil([&] { return !a1->service->isUsingMedia(); })) {
            throw std::runtime_error("the callee did not stop");
        }
    }

    // Bob's call waits in Alice's feed.
    void placeWaitingCall() {
        const auto placing = testing_support::start(b->service->startOutgoing(
            a1->client->accountID, QStringLiteral("Алиса"), CallState::Media::Audio));
        if (!testing_support::waitUntil([&] { return placing->finished; }) ||
            !b->state().is<CallState::OutgoingRinging>()) {
            throw std::runtime_error("the call was not placed");
        }
    }

    // Alice stops, Bob ends the call on the service, and Alice reads past it.
    void reset() {
        a1->service->stopListeningForLogout();
        const auto ending = testing_support::start(b->service->end());
        if (!testing_support::waitUntil([&] { return ending->finished; })) {
            throw std::runtime_error("the call did not end");
        }
        b->service->dismissTerminal();
        catchUp();
    }
};

void BM_RingingEventToRingingAndNotified(benchmark::State& state) {
    Scenario scenario;
    scenario.setUp();
    for (auto _ : state) {
        state.PauseTiming();
        scenario.placeWaitingCall();
        const qsizetype notified = scenario.a1->notified.size();
        state.ResumeTiming();
        scenario.a1->service->startListening();
        const bool rang = testing_support::waitUntil([&] {
            return scenario.a1->state().is<CallState::IncomingRinging>() &&
                   scenario.a1->notified.size() == notified + 1;
        });
        state.PauseTiming();
        if (!rang) {
            state.SkipWithError("the callee did not ring");
            break;
        }
        scenario.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RingingEventToRingingAndNotified)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return BenchReport::run(argc, argv);
}
