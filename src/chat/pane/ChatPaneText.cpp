/*
 * Cuts a message text to a bounded beginning before it is split into parts, and adds or strips the
 * invisible U+200B characters at which long runs may wrap.
 */
#include "chat/pane/ChatPaneText.h"

namespace ChatPaneText {
namespace {
constexpr QChar kBreak(0x200B);
} // namespace

Shown shown(QStringView text, qsizetype limit) {
    Shown out;
    if (text.size() > limit) {
        // With limit 4000 and a surrogate pair at indexes 3999 and 4000, the cut falls back to
        // 3999.
        qsizetype cut = limit;
        if (cut > 0 && text.at(cut - 1).isHighSurrogate()) {
            --cut;
        }
        text = text.left(cut);
        out.truncated = true;
    }
    out.parts = ChatRichText::parts(text);
    return out;
}

QString wrappable(const QString& text, qsizetype run) {
    qsizetype current = 0;
    bool needed = false;
    for (const QChar c : text) {
        current = c.isSpace() ? 0 : current + 1;
        if (current > run) {
            needed = true;
            break;
        }
    }
    if (!needed) {
        return text;
    }
    QString out;
    out.reserve(text.size() + text.size() / run + 1);
    current = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isSpace()) {
            current = 0;
        } else if (current >= run && !c.isLowSurrogate() && c.category() != QChar::Mark_NonSpacing) {
            // With run 48, a word of 100 letters gets breaks before indexes 48 and 96.
            out.append(kBreak);
            current = 0;
        }
        out.append(c);
        if (!c.isSpace()) {
            ++current;
        }
    }
    return out;
}

QString unwrappable(QString text) {
    text.remove(kBreak);
    return text;
}

} // namespace ChatPaneText
