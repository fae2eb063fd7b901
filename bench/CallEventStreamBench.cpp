// The call event stream parser against a bare scan for line feeds over the same bytes, delivered in
// 1-byte and 64 KiB pieces. "Restart" makes a fresh parser after every event, as every read of the
// stream does; "Continue" keeps one parser for the whole stream. retained_max is the most the parser
// held at once (allocated bytes): it must not grow with the number of events. EventsOnly builds the
// same events without parsing: what the parser's output alone costs.

#include "live/CallEventStreamParser.h"

#include <QByteArray>
#include <QList>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

constexpr qsizetype kSmallPiece = 1;
constexpr qsizetype kLargePiece = 64 * 1024;

// Deterministic so that runs compare: comments, ids, names and data of one to four lines, with the
// three line ends mixed.
QByteArray makeStream(int events) {
    static const char* const kNames[] = {"call.updated", "call.ringing", "call.ended", "call.key"};
    static const char* const kLineEnds[] = {"\n", "\r\n", "\r"};
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    const auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state >> 33);
    };
    QByteArray stream;
    stream.reserve(qsizetype(events) * 180);
    for (int i = 0; i < events; ++i) {
        const QByteArray end = kLineEnds[next() % 3];
        if (next() % 3 == 0) {
            stream += ": keep-alive" + end;
        }
        stream += "id: " + QByteArray::number(1000000 + i) + end;
        stream += QByteArray("event: ") + kNames[next() % 4] + end;
        const int lines = 1 + int(next() % 4);
        for (int line = 0; line < lines; ++line) {
            stream += R"(data: {"call_id":"6f1c1d2e-3b4a-4c5d-9e8f-)" + QByteArray::number(next(), 16) +
                      R"(","state":"ringing","seq":)" + QByteArray::number(line) + "}" + end;
        }
        stream += end;
    }
    return stream;
}

const QByteArray& streamOf(int events) {
    static const QByteArray small = makeStream(10000);
    static const QByteArray large = makeStream(100000);
    return events == 10000 ? small : large;
}

struct Run {
    qsizetype events = 0;
    qsizetype retainedMax = 0;
};

// Feeds the stream in pieces of `pieceSize`; after each event the rest of the piece goes on, to a
// fresh parser when `restart` is set.
template <bool Measure>
Run parse(const QByteArray& stream, qsizetype pieceSize, bool restart) {
    Run run;
    std::optional<CallEventStreamParser> parser(std::in_place);
    for (qsizetype from = 0; from < stream.size(); from += pieceSize) {
        QByteArrayView piece = QByteArrayView(stream).sliced(from, std::min(pieceSize, stream.size() - from));
        while (!piece.isEmpty()) {
            qsizetype consumed = 0;
            std::optional<CallServerSentEvent> event = parser->feed(piece, &consumed);
            if constexpr (Measure) {
                run.retainedMax = std::max(run.retainedMax, parser->retainedCapacity());
            }
            piece = piece.sliced(consumed);
            if (!event) {
                break;
            }
            ++run.events;
            benchmark::DoNotOptimize(event->data().data());
            if (restart) {
                parser.emplace();
            }
        }
    }
    return run;
}

void BM_Parse(benchmark::State& state, bool restart) {
    const QByteArray& stream = streamOf(int(state.range(1)));
    const qsizetype pieceSize = state.range(0);
    qsizetype events = 0;
    for (auto _ : state) {
        events = parse<false>(stream, pieceSize, restart).events;
    }
    const Run measured = parse<true>(stream, pieceSize, restart);
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["events"] = double(events);
    state.counters["retained_max"] = double(measured.retainedMax);
}

void BM_BareScan(benchmark::State& state) {
    const QByteArray& stream = streamOf(int(state.range(1)));
    const qsizetype pieceSize = state.range(0);
    for (auto _ : state) {
        qsizetype lines = 0;
        for (qsizetype from = 0; from < stream.size(); from += pieceSize) {
            const char* p = stream.constData() + from;
            const char* const end = p + std::min(pieceSize, stream.size() - from);
            while (const void* found = std::memchr(p, '\n', std::size_t(end - p))) {
                ++lines;
                p = static_cast<const char*>(found) + 1;
            }
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
}

// The floor the parser cannot go below: building and dropping the same events from bytes already cut
// out (each event's own allocation and copies), with no parsing at all. The bytes lie one after
// another, as in the stream, so that reading them costs what reading the stream does.
void BM_EventsOnly(benchmark::State& state) {
    struct Cut {
        qsizetype id = 0;
        qsizetype name = 0;
        qsizetype data = 0;
        qsizetype end = 0;
    };
    QByteArray pool;
    QList<Cut> cuts;
    CallEventStreamParser parser;
    QByteArrayView rest(streamOf(int(state.range(1))));
    while (!rest.isEmpty()) {
        qsizetype consumed = 0;
        std::optional<CallServerSentEvent> event = parser.feed(rest, &consumed);
        rest = rest.sliced(consumed);
        if (event) {
            Cut cut;
            cut.id = pool.size();
            pool += event->id().toUtf8();
            cut.name = pool.size();
            pool += event->event().toUtf8();
            cut.data = pool.size();
            pool += event->data();
            cut.end = pool.size();
            cuts.append(cut);
        }
    }
    const char* const bytes = pool.constData();
    for (auto _ : state) {
        for (const Cut& cut : cuts) {
            const CallServerSentEvent event =
                CallServerSentEvent::fromUtf8(QByteArrayView(bytes + cut.id, cut.name - cut.id),
                                              QByteArrayView(bytes + cut.name, cut.data - cut.name),
                                              QByteArrayView(bytes + cut.data, cut.end - cut.data));
            benchmark::DoNotOptimize(event.data().data());
        }
    }
    state.SetBytesProcessed(state.iterations() * streamOf(int(state.range(1))).size());
}

void pieceAndEventArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"piece", "events"});
    for (const qsizetype piece : {kSmallPiece, kLargePiece}) {
        b->Args({piece, 10000});
    }
    b->Args({kLargePiece, 100000});
    b->Args({kSmallPiece, 100000});
    b->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK_CAPTURE(BM_Parse, Restart, true)->Apply(pieceAndEventArgs);
BENCHMARK_CAPTURE(BM_Parse, Continue, false)->Apply(pieceAndEventArgs);
BENCHMARK(BM_BareScan)->Apply(pieceAndEventArgs);
BENCHMARK(BM_EventsOnly)->ArgNames({"piece", "events"})->Args({0, 10000})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
