// The foreground poll's snapshot read, `currentEvents`, over a list of 50 calls answered from
// memory (no network), against a bare QJsonDocument::fromJson of the same list bytes. Of the 50
// calls, 44 are settled (20 accepted, 12 ended, 6 declined, 6 expired) and 6 ring for this user, so
// each read also fetches and checks 6 key envelopes (answered from memory as well). One transport
// serves every iteration, as in the poll: the call pairs are recorded once and then only confirmed.
// The "ratio" counter of BM_CurrentEvents is its time over the bare parse's (measured here too).

#include "calls/HTTPCallTransport.h"
#include "core/Base64Url.h"
#include "core/Clock.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

namespace {

// The transport under test gets two functions in place of a network: one looks up prepared replies
// by path, the other refuses to read the feed. Because the replies and the clock's sleep complete
// without suspending, a coroutine read can be run to its end from an ordinary benchmark loop. The
// replies are built once, on first use, and shared by the snapshot read and the bare parse, so
// both work on the same bytes.
const QDateTime kNow(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC);
const QString kMe = QStringLiteral("a0000000-0000-4000-8000-000000000001");
const QString kMyDevice = QStringLiteral("a0000000-0000-4000-8000-0000000000d1");
const QString kPeer = QStringLiteral("b0000000-0000-4000-8000-000000000002");
const QString kPeerDevice = QStringLiteral("b0000000-0000-4000-8000-0000000000d2");

class FixedClock final : public Clock {
public:
    [[nodiscard]] Duration now() const override { return {}; }
    // Noon lies after the calls' created_at (11:59:50.123) and a minute before their
    // ringing_expires_at, so ringing calls stay unexpired however long the benchmark runs.
    [[nodiscard]] QDateTime wallNow() const override { return kNow; }
    // Returns at once whatever the duration, so a wait on this clock can neither slow a read nor
    // leave it suspended.
    [[nodiscard]] QCoro::Task<void> sleep(Duration, std::stop_token) override { co_return; }
};

// The number is padded to twelve decimal digits: prefix c0000000 and 7 give
// c0000000-0000-4000-8000-000000000007.
QString numbered(const char* prefix, int n) {
    return QStringLiteral("%1-0000-4000-8000-%2").arg(QLatin1String(prefix)).arg(n, 12, 10, QLatin1Char('0'));
}

// The map's keys are whole request paths, query included.
struct Answers {
    QByteArray list;
    QHash<QString, QByteArray> byPath;
};

Answers makeAnswers() {
    static const char* const kStates[] = {"accepted", "ended", "declined", "expired", "ringing"};
    // Runs parallel to kStates, and the sum must stay within the limit of 50 in the list's path.
    static const int kCounts[] = {20, 12, 6, 6, 6};
    Answers answers;
    QJsonArray calls;
    int n = 0;
    for (int kind = 0; kind < 5; ++kind) {
        // n keeps counting across the states, so ids are unique and the ringing calls are numbers
        // 44 to 49.
        for (int i = 0; i < kCounts[kind]; ++i, ++n) {
            const QString server = numbered("c0000000", n);
            QJsonObject call{{"id", server},
                             {"client_call_id", numbered("e0000000", n)},
                             {"caller_user_id", n % 2 ? kPeer : kMe},
                             {"callee_user_id", n % 2 ? kMe : kPeer},
                             {"media_kind", n % 3 ? "audio" : "video"},
                             {"state", QLatin1String(kStates[kind])},
                             {"caller_device_id", n % 2 ? kPeerDevice : kMyDevice},
                             {"created_at", "2026-12-01T11:59:50.123Z"},
                             {"ringing_expires_at", "2026-12-01T12:01:00Z"}};
            if (kind == 0) {
                // The accepting device belongs to the callee: this user's for odd n, the peer's
                // for even n.
                call["accepted_by_device_id"] = n % 2 ? kMyDevice : kPeerDevice;
                call["accepted_at"] = "2026-12-01T11:59:55.500Z";
            }
            if (kind == 4) {
                // Overrides the parity so that all six ringing calls are incoming; otherwise 44,
                // 46 and 48 would be this user's own.
                call["caller_user_id"] = kPeer;
                call["callee_user_id"] = kMe;
                call["caller_device_id"] = kPeerDevice;
                // 606 is a multiple of 3, so the ciphertext encodes to exactly 808 characters with
                // no padding question.
                const QJsonObject envelope{{"call_id", server},
                                           {"recipient_device_id", kMyDevice},
                                           {"ciphertext", base64UrlEncode(QByteArray(606, 'e'))}};
                // Must equal the path the transport asks for, character for character, or the
                // lookup finds nothing.
                answers.byPath.insert(QStringLiteral("/mobile/calls/") + server +
                                          QStringLiteral("/key-envelope?device_id=") + kMyDevice,
                                      QJsonDocument(envelope).toJson(QJsonDocument::Compact));
            }
            calls.append(call);
        }
    }
    answers.list = QJsonDocument(QJsonObject{{"calls", calls}}).toJson(QJsonDocument::Compact);
    answers.byPath.insert(QStringLiteral("/mobile/calls?limit=50"), answers.list);
    return answers;
}

const Answers& answers() {
    static const Answers made = makeAnswers();
    return made;
}

// The path is taken by value so the coroutine owns it. An unknown path gives an empty reply, not
// an error.
QCoro::Task<QByteArray> answer(QString path) {
    co_return answers().byPath.value(path);
}

QCoro::Task<CallServerSentEvent> noEvents() {
    throw std::logic_error("the feed is not read here");
    // Never reached, but a co_return is what makes this function a coroutine, so the exception
    // travels in the task to whoever awaits it.
    co_return CallServerSentEvent{};
}

// Every wait is answered at once, so the task has ended when this returns.
QCoro::Task<void> capture(QCoro::Task<QList<CallTransportEvent>> task, std::optional<qsizetype>* count,
                          std::exception_ptr* error) {
    try {
        *count = (co_await std::move(task)).size();
    } catch (...) {
        *error = std::current_exception();
    }
}

qsizetype readSnapshot(HTTPCallTransport& transport) {
    std::optional<qsizetype> count;
    std::exception_ptr error;
    // Ended by the time it returns (see capture): held only until then.
    const QCoro::Task<void> captured = capture(
        transport.currentEvents(CallLocalIdentity{QUuid::fromString(kMe), QUuid::fromString(kMyDevice)}),
        &count, &error);
    // An exception cannot leave capture by itself, so it is carried out through the pointer and
    // thrown again here.
    if (error) {
        std::rethrow_exception(error);
    }
    // Had the read been left suspended, count would be empty and value() would throw instead of
    // returning a false number.
    return count.value();
}

double bareParseNanoseconds() {
    const QByteArray& list = answers().list;
    // Averaging over many parses evens out the noise of a single short one.
    constexpr int kRounds = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        const QJsonDocument document = QJsonDocument::fromJson(list);
        benchmark::DoNotOptimize(document.isObject());
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
           kRounds;
}

void BM_CurrentEvents(benchmark::State& state) {
    FixedClock clock;
    HTTPCallTransport transport([](QString path, QByteArray, std::optional<QByteArray>,
                                   std::stop_token) { return answer(std::move(path)); },
                                [](QString, std::optional<QString>, std::stop_token) { return noEvents(); },
                                clock);
    // It also builds the shared replies, so neither cost falls inside the timed loop.
    qsizetype events = readSnapshot(transport); // records the pairs
    // Timed separately because the ratio needs the loop's duration inside this function.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        events = readSnapshot(transport);
        benchmark::DoNotOptimize(events);
    }
    const double perRead =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
        double(state.iterations());
    state.counters["events"] = double(events);
    // The parse is measured after the loop has ended, so it adds nothing to the read's time. A
    // read of 300 us over a parse of 100 us gives 3.
    state.counters["ratio"] = perRead / bareParseNanoseconds();
    // Counts the list's bytes alone, without the envelopes, so the throughput compares directly
    // with BM_BareParse.
    state.SetBytesProcessed(state.iterations() * answers().list.size());
}

void BM_BareParse(benchmark::State& state) {
    const QByteArray& list = answers().list;
    for (auto _ : state) {
        const QJsonDocument document = QJsonDocument::fromJson(list);
        benchmark::DoNotOptimize(document.isObject());
    }
    state.SetBytesProcessed(state.iterations() * list.size());
}

} // namespace

BENCHMARK(BM_CurrentEvents)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareParse)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
