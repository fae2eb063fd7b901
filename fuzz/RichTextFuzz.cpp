/*
 * Checks ChatRichText::parts, which splits text at triple backticks into prose and code, against a
 * plain reference built on QString::split. The two lists must match exactly; the loop after that
 * tests rules that hold whatever the reference says.
 */
#include "chat/timeline/ChatRichText.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

bool isLineEndChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

// A second reading through Qt's own splitting, so the two can be compared.
QList<ChatRichText::Part> reference(const QString& text) {
    QList<ChatRichText::Part> out;
    // Empty segments are kept because the index parity tells prose from code: "```b```" gives "",
    // "b", "", so b sits at odd index 1. Dropping the empties would move it to 0 and make it
    // prose.
    const QStringList segments = text.split(QStringLiteral("```"), Qt::KeepEmptyParts);
    for (qsizetype i = 0; i < segments.size(); ++i) {
        QString segment = segments[i];
        // Only a segment empty before trimming is skipped. "```\n```" passes this test and ends as
        // an empty code part.
        if (segment.isEmpty()) {
            continue;
        }
        if (i % 2 == 0) {
            out.append({ChatRichText::Part::Kind::prose, segment});
            continue;
        }
        while (!segment.isEmpty() && isLineEndChar(segment.front())) {
            segment.remove(0, 1);
        }
        while (!segment.isEmpty() && isLineEndChar(segment.back())) {
            segment.chop(1);
        }
        out.append({ChatRichText::Part::Kind::code, segment});
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromUtf8(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    const QList<ChatRichText::Part> parts = ChatRichText::parts(text);
    if (parts != reference(text)) {
        __builtin_trap();
    }
    qsizetype total = 0;
    for (const auto& part : parts) {
        // No fence survives into a part, prose is never empty, and nothing is added to the text.
        if (part.text.contains(QStringLiteral("```")) ||
            (part.kind == ChatRichText::Part::Kind::prose && part.text.isEmpty())) {
            __builtin_trap();
        }
        total += part.text.size();
    }
    if (total > text.size()) {
        __builtin_trap();
    }
    return 0;
}
