// The chat store's page load over loopback against the protocol library's opens of the same 100
// envelopes (measured in the same run), with and without 10,000, 100,000 and 300,000 messages already
// held and seen; and a whole activation with 200 conversations. A page load's "CPU" figure is the main
// thread's own work: the load is run by an event loop that sleeps between events, so the trust write on
// the thread pool and the loopback round trips do not count as main-thread time. "Time" is the load to
// its end, the trust write included; "shown_ms" is the wall time until the page is in the store's
// list (what the user waits for), "shown_x_none" the same over the page with none held, measured
// in the same run.
#include "ChatStoreSyncSupport.h"
#include "BenchReport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMap>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

class Scenario final : public ChatStoreSyncFixture {
public:
    void TestBody() override {}

    void setUpPage() {
        a = &client(alice);
        b = &client(bob);
        ready(*a);
        ready(*b);
        m_peerOfOwnCopies = b->accountID;
        if (!a->store->localDevice() || !b->store->localDevice()) {
            throw std::runtime_error("the two computers did not get their chat devices");
        }
        for (int i = 0; i < 100; ++i) {
            sealedPage.append(seal(*b, *a, QStringLiteral("сообщение %1").arg(i)));
            deliverSealed(sealedPage.last(), *a);
        }
        const auto registry = run(Peer::verifiedRegistry(*a->store, b->accountID, false));
        peerRegistry.emplace(*registry.value);
    }

    // A purged store with the account loaded again and, optionally, `held` messages already shown
    // and recorded. Every reset starts from the same state: the trust state as it was before the
    // first page load (a reload alone would bring back what the previous iteration recorded, so the
    // held set would grow with the iteration count), plus the same `held` messages each time.
    void resetStore(int held) {
        a->store->purgePlaintext();
        Peer::loadPersistedIdentity(*a->store, a->accountID);
        PersistedState& state = Peer::persisted(*a->store);
        if (!m_baseline) {
            m_baseline = state;
        }
        state = *m_baseline;
        if (held == 0) {
            return;
        }
        if (m_held.value(b->accountID).size() != held) {
            m_heldIDs.clear();
            m_held.clear();
            QList<ChatDisplayedMessage>& list = m_held[b->accountID];
            list.reserve(held);
            for (int i = 0; i < held; ++i) {
                const QString id = ChatE2EE::canonicalUUID(QUuid::createUuid());
                m_heldIDs.append(id);
                ChatDisplayedMessage message;
                message.id = QUuid::fromString(id);
                message.text = QStringLiteral("прежнее %1").arg(i);
                message.sentAt = QStringLiteral("2026-11-01T12:00:00.000Z");
                message.sequence = qint64(i) - held;
                list.append(message);
            }
        }
        for (int i = 0; i < m_heldIDs.size(); ++i) {
            state.seenMessageIDs.insert(m_heldIDs.at(i));
            state.seenEnvelopeHashes.insert(m_heldIDs.at(i), QStringLiteral("hash-%1").arg(i));
        }
        // The store's own list, shared with nobody (no observer keeps a copy) and grown one message
        // at a time as page merges grow it, spare room included. A list shared with this scenario
        // would be copied whole by the load's merge, and a list of exactly `held` would be moved
        // whole to grow: neither happens to a list the store built itself.
        ChatMessagesByPeer own;
        QList<ChatDisplayedMessage>& list = own[b->accountID];
        for (const ChatDisplayedMessage& message : std::as_const(m_held[b->accountID])) {
            list.append(message);
        }
        Peer::setMessages(*a->store, std::move(own));
    }

    // Alice already has Bob among her contacts: the list holds count + 1 conversations.
    void setUpConversations(int count) {
        for (int i = 0; i < count; ++i) {
            const Account contact = accounts.addAccount(QStringLiteral("Контакт %1").arg(i));
            accounts.addContact(alice.id, contact.id);
        }
        a = &client(alice);
        ready(*a);
    }

    ChatStoreClient* a = nullptr;
    ChatStoreClient* b = nullptr;
    QList<Sealed> sealedPage;
    std::optional<ChatE2EE::VerifiedRegistry> peerRegistry;

private:
    std::optional<PersistedState> m_baseline;
    QStringList m_heldIDs;
    ChatMessagesByPeer m_held;
};

void BM_LibraryOpens100(benchmark::State& state) {
    Scenario scenario;
    scenario.setUpPage();
    const ChatE2EE::LocalDevice device = *scenario.a->store->localDevice();
    for (auto _ : state) {
        ChatE2EE::ReplayGuard guard;
        for (const auto& sealed : scenario.sealedPage) {
            const QUuid sender = QUuid::fromString(sealed.senderDeviceID);
            const ChatE2EE::Routing routing{scenario.b->accountID, device.userID(),
                                            scenario.b->accountID, sender,
                                            device.deviceID(),     sealed.messageID};
            benchmark::DoNotOptimize(ChatE2EE::open(ChatE2EE::decodeBase64URL(sealed.ciphertext), routing,
                                                    device, scenario.peerRegistry->historicalDevice(sender),
                                                    guard));
        }
    }
}
BENCHMARK(BM_LibraryOpens100)->Unit(benchmark::kMillisecond);

// Runs `task` to its end, sleeping in the event loop until the next event (a watchdog wakes it
// after ten seconds and gives up).
testing_support::Outcome<void> runSleeping(QCoro::Task<void> task) {
    auto outcome = testing_support::start(std::move(task));
    const QDeadlineTimer deadline(10000);
    QTimer watchdog;
    watchdog.start(10000);
    while (!outcome->finished && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return *outcome;
}

// Mean wall time until the page showed, by the number of messages held (for the ratio to none).
QMap<int, double> g_shownMs;

void loadPage(benchmark::State& state, int held) {
    Scenario scenario;
    scenario.setUpPage();
    QElapsedTimer clock;
    double shownTotal = 0;
    const QUuid peer = scenario.b->accountID;
    ChatStore& store = *scenario.a->store;
    const QMetaObject::Connection watching = QObject::connect(&store, &ChatStore::messagesChanged, [&] {
        if (clock.isValid() && store.messages().value(peer).size() == 100 + held) {
            shownTotal += double(clock.nsecsElapsed()) / 1e6;
            clock.invalidate();
        }
    });
    for (auto _ : state) {
        state.PauseTiming();
        scenario.resetStore(held);
        state.ResumeTiming();
        clock.start();
        const auto loaded = runSleeping(ChatStoreTestPeer::loadMessages(store, peer, false));
        if (!loaded.ok() || store.messages().value(peer).size() != 100 + held || clock.isValid()) {
            state.SkipWithError("the page did not load");
            break;
        }
    }
    QObject::disconnect(watching);
    const double shown = state.iterations() > 0 ? shownTotal / double(state.iterations()) : 0;
    g_shownMs[held] = shown;
    state.counters["shown_ms"] = shown;
    if (g_shownMs.value(0) > 0) {
        state.counters["shown_x_none"] = shown / g_shownMs.value(0);
    }
}

void BM_LoadMessagesPageOf100(benchmark::State& state) {
    loadPage(state, 0);
}
BENCHMARK(BM_LoadMessagesPageOf100)->Unit(benchmark::kMillisecond);

void BM_LoadMessagesPageOf100With10000Held(benchmark::State& state) {
    loadPage(state, 10000);
}
BENCHMARK(BM_LoadMessagesPageOf100With10000Held)->Unit(benchmark::kMillisecond);

void BM_LoadMessagesPageOf100With100000Held(benchmark::State& state) {
    loadPage(state, 100000);
}
BENCHMARK(BM_LoadMessagesPageOf100With100000Held)->Unit(benchmark::kMillisecond);

void BM_LoadMessagesPageOf100With300000Held(benchmark::State& state) {
    loadPage(state, 300000);
}
BENCHMARK(BM_LoadMessagesPageOf100With300000Held)->Unit(benchmark::kMillisecond);

void BM_ActivateWith200Conversations(benchmark::State& state) {
    Scenario scenario;
    scenario.setUpConversations(200);
    for (auto _ : state) {
        state.PauseTiming();
        scenario.a->store->purgePlaintext();
        state.ResumeTiming();
        const auto activated = testing_support::run(scenario.a->store->activate());
        if (!activated.ok() || scenario.a->store->peers().size() != 201 || scenario.a->store->error()) {
            state.SkipWithError("the activation failed");
            break;
        }
    }
}
BENCHMARK(BM_ActivateWith200Conversations)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return BenchReport::run(argc, argv);
}
