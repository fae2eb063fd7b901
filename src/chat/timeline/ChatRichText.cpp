/*
 * Splits message text into prose and code in one pass from left to right. parts() looks for the
 * next fence, hands the text before it to a local lambda, and continues behind the fence until
 * none is left.
 */
#include "chat/timeline/ChatRichText.h"

namespace ChatRichText {
namespace {
constexpr QStringView kFence = u"```";

bool isLineEnd(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

QStringView trimLineEnds(QStringView segment) {
    qsizetype begin = 0;
    qsizetype end = segment.size();
    while (begin < end && isLineEnd(segment[begin])) {
        ++begin;
    }
    while (end > begin && isLineEnd(segment[end - 1])) {
        --end;
    }
    return segment.mid(begin, end - begin);
}
} // namespace

QString Part::id() const {
    return (kind == Kind::code ? QStringLiteral("c:") : QStringLiteral("p:")) + text;
}

QList<Part> parts(QStringView text) {
    QList<Part> out;
    qsizetype number = 0;
    qsizetype start = 0;
    const auto take = [&](QStringView segment) {
        // Parity decides the kind, so empty segments must advance the number too: "```a```" is
        // empty prose, code "a", empty prose, and yields one code part.
        const bool code = number % 2 == 1;
        ++number;
        if (segment.isEmpty()) {
            return;
        }
        if (code) {
            // Trimming comes after the emptiness test, so a block of nothing but line ends stays
            // as a code part with empty text.
            out.append({Part::Kind::code, trimLineEnds(segment).toString()});
        } else {
            out.append({Part::Kind::prose, segment.toString()});
        }
    };
    for (;;) {
        const qsizetype fence = text.indexOf(kFence, start);
        if (fence < 0) {
            take(text.mid(start));
            break;
        }
        take(text.mid(start, fence - start));
        start = fence + kFence.size();
    }
    return out;
}

} // namespace ChatRichText
