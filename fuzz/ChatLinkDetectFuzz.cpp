#include "chat/workspace/ChatLinkDetector.h"

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool isCombiningMark(QChar c) {
    const auto category = c.category();
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

} // namespace

// Friend-written text, decoded as the store decodes message text. Every link found must be a valid
// URL with a scheme; its shown text must be a piece of the message as written, in text order, never
// ending inside a character (before a combining mark), holding no white space or formatting
// character, and never ending in the sentence's punctuation; the opening rule must never accept a
// scheme other than web or mail.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(QByteArrayView(data, qsizetype(size)));
    qsizetype from = 0;
    for (const chat_links::Link& link : chat_links::detectLinks(text)) {
        if (!link.url.isValid() || link.url.scheme().isEmpty() || link.text.isEmpty()) {
            std::abort();
        }
        // The same text may stand earlier unlinked (glued to a word): any occurrence that does not end
        // inside a character will do, and there must be one.
        qsizetype at = text.indexOf(link.text, from);
        const auto endsInsideACharacter = [&](qsizetype start) {
            const qsizetype end = start + link.text.size();
            return end < text.size() && isCombiningMark(text[end]);
        };
        while (at >= 0 && endsInsideACharacter(at)) {
            at = text.indexOf(link.text, at + 1);
        }
        if (at < 0) {
            std::abort();
        }
        from = at + link.text.size();
        for (QChar c : link.text) {
            if (c.isSpace() || c.category() == QChar::Other_Format || c.category() == QChar::Other_Control) {
                std::abort();
            }
        }
        if (link.text.endsWith(u'.') || link.text.endsWith(u',')) {
            std::abort();
        }
        const QString scheme = link.url.scheme().toLower();
        if (chat_links::opensInDesktop(link.url) && scheme != u"http" && scheme != u"https" &&
            scheme != u"mailto") {
            std::abort();
        }
    }
    return 0;
}
