#include "net/HttpBodyReader.h"
#include "net/HttpResponseHead.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Input: the first byte seeds how the rest is cut into pieces; the rest is an answer as it comes off
// the wire, head then body. The head is read whole and in pieces: every cut gives the same verdict,
// the same head and the same split between head and body, and the parser never takes more than its
// bound. A complete head then frames the rest, which is read whole and in pieces alike.
namespace {

using net::HttpBodyReader;
using net::HttpHeadParser;

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

class Cuts {
public:
    explicit Cuts(std::uint8_t seed)
        : m_state(0x9e3779b9u ^ (std::uint32_t(seed) * 0x01000193u)) {}

    qsizetype pieceSize() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return 1 + qsizetype(m_state % ((m_state & 1) != 0 ? 8 : 2048));
    }

private:
    std::uint32_t m_state;
};

struct HeadRun {
    HttpHeadParser parser;
    qsizetype consumed = 0;
};

void readHead(HeadRun& run, QByteArrayView bytes, Cuts* cuts) {
    qsizetype at = 0;
    while (at < bytes.size() && run.parser.state() == HttpHeadParser::State::Incomplete) {
        const qsizetype size = cuts ? std::min(cuts->pieceSize(), bytes.size() - at) : bytes.size() - at;
        const qsizetype taken = run.parser.feed(bytes.sliced(at, size));
        check(taken <= size);
        run.consumed += taken;
        check(run.parser.consumedBytes() == run.consumed);
        check(run.consumed <= HttpHeadParser::kMaxHeadBytes);
        at += taken;
        if (taken < size) {
            check(run.parser.state() != HttpHeadParser::State::Incomplete);
        }
    }
}

struct BodyRun {
    HttpBodyReader::State state;
    QByteArray body;
    qsizetype consumed = 0;
};

BodyRun readBody(HttpBodyReader reader, QByteArrayView bytes, Cuts* cuts) {
    BodyRun run{reader.state(), {}, 0};
    qsizetype at = 0;
    while (at < bytes.size() && reader.state() == HttpBodyReader::State::More) {
        const qsizetype size = cuts ? std::min(cuts->pieceSize(), bytes.size() - at) : bytes.size() - at;
        const qsizetype before = run.body.size();
        const qsizetype taken = reader.feed(bytes.sliced(at, size), run.body);
        check(taken <= size && run.body.size() - before <= taken);
        run.consumed += taken;
        at += taken;
        if (taken < size) {
            check(reader.state() != HttpBodyReader::State::More);
        }
    }
    reader.closed();
    run.state = reader.state();
    return run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const QByteArrayView bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));

    HeadRun whole;
    readHead(whole, bytes, nullptr);
    HeadRun cut;
    Cuts cuts(data[0]);
    readHead(cut, bytes, &cuts);

    check(whole.parser.state() == cut.parser.state());
    check(whole.consumed == cut.consumed);
    if (whole.parser.state() != HttpHeadParser::State::Complete) {
        return 0;
    }
    const auto& head = whole.parser.head();
    check(head.status >= 100 && head.status <= 999);
    check(head.headers.size() <= HttpHeadParser::kMaxFieldLines);
    check(head.status == cut.parser.head().status && head.headers == cut.parser.head().headers);

    // The method is not on the wire: the seed's low bit picks one that has a body or one that has not.
    const QByteArrayView method = (data[0] & 1) != 0 ? QByteArrayView("HEAD") : QByteArrayView("GET");
    const auto reader = HttpBodyReader::forHead(head, method);
    if (!reader) {
        return 0;
    }
    const QByteArrayView rest = bytes.sliced(whole.consumed);
    const BodyRun wholeBody = readBody(*reader, rest, nullptr);
    const BodyRun cutBody = readBody(*reader, rest, &cuts);
    check(wholeBody.state == cutBody.state);
    check(wholeBody.body == cutBody.body);
    check(wholeBody.consumed == cutBody.consumed);
    check(wholeBody.body.size() <= rest.size());
    return 0;
}
