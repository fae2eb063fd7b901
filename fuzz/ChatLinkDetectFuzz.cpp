#include "chat/workspace/ChatLinkDetector.h"

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Friend-written text, decoded as the store decodes message text. Every link found must be a valid
// URL with a scheme, hold no white space or formatting character, and never end in the sentence's
// punctuation; the opening rule must never accept a scheme other than web or mail.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(QByteArrayView(data, qsizetype(size)));
    for (const QUrl& url : chat_links::detectLinks(text)) {
        if (!url.isValid() || url.scheme().isEmpty()) {
            std::abort();
        }
        const QString shown = url.toString();
        for (QChar c : shown) {
            if (c.isSpace() || c.category() == QChar::Other_Format || c.category() == QChar::Other_Control) {
                std::abort();
            }
        }
        if (shown.endsWith(u'.') || shown.endsWith(u',')) {
            std::abort();
        }
        const QString scheme = url.scheme().toLower();
        if (chat_links::opensInDesktop(url) && scheme != u"http" && scheme != u"https" &&
            scheme != u"mailto") {
            std::abort();
        }
    }
    return 0;
}
