// One pairing relay tick on a trusted computer: an inbox of five valid requests of the account at
// epoch 0 (so no own request), answered at once by an in-memory network, against the work the tick
// cannot avoid, decoding the five codes, building their bundles and verifying their signatures.
//
// After the table it prints the tick's time as a ratio to that baseline; the target is 1.3 or less.
// Both sides are almost all signature checks, so the ratio is taken over CPU time, the fastest of
// any repetitions: --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true steadies it
// on a busy machine.

#include "chat/pairing/ChatPairingRelay.h"

#include "chat/e2ee/ChatDeviceIdentity.h"
#include "chat/e2ee/ChatE2EE.h"
#include "chat/e2ee/ChatPairing.h"
#include "core/Clock.h"

#include "BenchReport.h"

#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <cstdio>
#include <ostream>

namespace {

const QUuid kUser(QStringLiteral("11111111-2222-4333-8444-555555555555"));
constexpr std::uint64_t kEpoch = 7;
constexpr int kRequests = 5;

struct Inbox {
    QStringList codes;
    QByteArray body;
};

const Inbox& inbox() {
    static const Inbox made = [] {
        Inbox out;
        QJsonArray requests;
        for (int i = 0; i < kRequests; ++i) {
            const ChatE2EE::LocalDevice device = ChatE2EE::LocalDevice::create(kUser, kEpoch);
            const QString code = ChatPairing::request(device, QStringLiteral("Компьютер %1").arg(i));
            out.codes.append(code);
            requests.append(QJsonObject{
                {QStringLiteral("id"), ChatE2EE::canonicalUUID(device.deviceID())},
                {QStringLiteral("request_code"), code},
                {QStringLiteral("status"), QStringLiteral("pending")},
                {QStringLiteral("expires_at"), QStringLiteral("2099-01-01T00:00:00.000Z")},
            });
        }
        out.body = QJsonDocument(QJsonObject{{QStringLiteral("requests"), requests},
                                             {QStringLiteral("identity_epoch"), 0}})
                       .toJson(QJsonDocument::Compact);
        return out;
    }();
    return made;
}

QCoro::Task<QByteArray> answer(const QByteArray* body) {
    co_return *body;
}

// The floor of a tick: what validating the five requests must do in any case.
void BM_VerifyFiveCodesAlone(benchmark::State& state) {
    const QStringList& codes = inbox().codes;
    for (auto _ : state) {
        for (const QString& code : codes) {
            const ChatPairing::Request request = ChatPairing::decodeRequest(code);
            ChatPairing::bundle(request.device, ChatE2EE::parseCanonicalUUID(request.userID),
                                request.identityEpoch)
                .verifySelfSignature();
        }
    }
}
BENCHMARK(BM_VerifyFiveCodesAlone)->Unit(benchmark::kMicrosecond);

void BM_RelayTickOfFiveRequests(benchmark::State& state) {
    SystemClock clock;
    ChatPairingRelay relay(clock);
    const QString account = ChatE2EE::canonicalUUID(kUser);
    relay.reset(account);
    const QByteArray* body = &inbox().body;
    // An answer that is ready at once: the tick runs to its end without an event loop.
    const ChatPairingRelay::Network network = [body](QString, QByteArray,
                                                     std::optional<QMap<QString, QString>>,
                                                     std::stop_token) { return answer(body); };
    const ChatPairingRelay::MakeRequest makeRequest = [](std::uint64_t, const QString&) {
        return std::optional<QString>();
    };
    for (auto _ : state) {
        auto ticking = relay.tick(account, makeRequest, network);
        benchmark::DoNotOptimize(ticking);
    }
    if (relay.requests().size() != kRequests || relay.error()) {
        state.SkipWithError("the tick did not publish the five requests");
    }
}
BENCHMARK(BM_RelayTickOfFiveRequests)->Unit(benchmark::kMicrosecond);

// The tick against its floor in CPU time.
class RatioReporter final : public BenchReport::FastestReporter {
public:
    explicit RatioReporter(OutputOptions options)
        : FastestReporter(options, Measure::CpuTime) {}

    void printSummary(std::ostream& out) const override {
        const double floor = fastest("BM_VerifyFiveCodesAlone");
        const double tick = fastest("BM_RelayTickOfFiveRequests");
        if (floor <= 0 || tick <= 0) {
            return;
        }
        char line[160];
        std::snprintf(line, sizeof line,
                      "\nRelay tick of %d requests: %.1f us CPU against %.1f us verifying the codes alone: "
                      "%.2fx (target <= 1.30x)\n",
                      kRequests, tick * 1e6, floor * 1e6, tick / floor);
        out << line;
    }
};

} // namespace

int main(int argc, char** argv) {
    return BenchReport::runWithSummary<RatioReporter>(argc, argv);
}
