#include "chat/workspace/ChatLinkDetector.h"

#include <QString>

#include <algorithm>

namespace chat_links {

namespace {

bool isAsciiAlnum(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}

bool isAsciiLetter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

bool isLocalPartChar(QChar c) {
    return isAsciiAlnum(c) || c == u'.' || c == u'_' || c == u'%' || c == u'+' || c == u'-';
}

// The code point at `at` and how many UTF-16 units it takes.
char32_t codePointAt(QStringView text, qsizetype at, qsizetype* units) {
    const QChar c = text[at];
    if (c.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(c, text[at + 1]);
    }
    *units = 1;
    return c.unicode();
}

bool isCombiningMark(char32_t c) {
    const auto category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

// One past the domain character at `at`: a letter, digit or hyphen with the combining marks after it
// (a decomposed accent stays with its letter); `at` itself when none starts there. `isLetter` tells
// whether it is a letter.
qsizetype domainCharEnd(QStringView text, qsizetype at, bool* isLetter = nullptr) {
    if (at >= text.size()) {
        return at;
    }
    qsizetype units = 0;
    const char32_t base = codePointAt(text, at, &units);
    if (!QChar::isLetterOrNumber(base) && base != u'-') {
        return at;
    }
    if (isLetter) {
        *isLetter = QChar::isLetter(base);
    }
    qsizetype end = at + units;
    while (end < text.size()) {
        const char32_t mark = codePointAt(text, end, &units);
        if (!isCombiningMark(mark)) {
            break;
        }
        end += units;
    }
    return end;
}

// Whether a link may start at `at`: not glued to a preceding word, address or path.
bool startsWord(QStringView text, qsizetype at) {
    if (at == 0) {
        return true;
    }
    const QChar before = text[at - 1];
    return !isLocalPartChar(before) && before != u'@' && before != u'/' && before != u':';
}

bool endsLink(QChar c) {
    if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
        return true;
    }
    return c == u'<' || c == u'>' || c == u'"' || c == u'`' || c == QChar::ReplacementCharacter ||
           c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph;
}

bool isTrailingPunctuation(QChar c) {
    static const QString kTrailing = QStringLiteral(".,;:!?'*…«»“”‘’„");
    return kTrailing.contains(c);
}

// One past the link that starts at `from`, with the sentence's trailing punctuation left out.
qsizetype linkEnd(QStringView text, qsizetype from) {
    qsizetype end = from;
    while (end < text.size() && !endsLink(text[end])) {
        ++end;
    }
    while (end > from) {
        const QChar last = text[end - 1];
        if (isTrailingPunctuation(last)) {
            --end;
            continue;
        }
        const QChar opener = last == u')' ? u'(' : last == u']' ? u'[' : last == u'}' ? u'{' : QChar();
        if (!opener.isNull()) {
            const QStringView link = text.sliced(from, end - from);
            if (link.count(opener) < link.count(last)) {
                --end;
                continue;
            }
        }
        break;
    }
    return end;
}

// The domain of an address starting at `from`: labels of letters, digits and hyphens joined by dots,
// at least two labels, the last one of two letters or more. Returns one past it, or -1.
qsizetype domainEnd(QStringView text, qsizetype from) {
    qsizetype end = from;
    qsizetype lastLabelStart = -1;
    int labels = 0;
    while (end < text.size()) {
        qsizetype labelEnd = end;
        for (qsizetype next = domainCharEnd(text, labelEnd); next > labelEnd;
             next = domainCharEnd(text, labelEnd)) {
            labelEnd = next;
        }
        if (labelEnd == end) {
            break;
        }
        lastLabelStart = end;
        ++labels;
        end = labelEnd;
        if (end + 1 < text.size() && text[end] == u'.' && domainCharEnd(text, end + 1) > end + 1) {
            ++end;
            continue;
        }
        break;
    }
    if (labels < 2) {
        return -1;
    }
    int letters = 0;
    for (qsizetype at = lastLabelStart; at < end; ++letters) {
        bool isLetter = false;
        at = domainCharEnd(text, at, &isLetter);
        if (!isLetter) {
            return -1;
        }
    }
    return letters >= 2 ? end : -1;
}

// An address "local@domain" starting at `from`; one past it, or -1.
qsizetype addressEnd(QStringView text, qsizetype from) {
    qsizetype at = from;
    while (at < text.size() && isLocalPartChar(text[at])) {
        ++at;
    }
    if (at == from || at >= text.size() || text[at] != u'@' || text[from] == u'.' || text[at - 1] == u'.') {
        return -1;
    }
    return domainEnd(text, at + 1);
}

// A scheme "letters://" or "mailto:" at `from`; the position after the colon (and slashes), or -1.
qsizetype schemeEnd(QStringView text, qsizetype from, bool* isMail) {
    if (!isAsciiLetter(text[from])) {
        return -1;
    }
    qsizetype at = from + 1;
    while (at < text.size() &&
           (isAsciiAlnum(text[at]) || text[at] == u'+' || text[at] == u'-' || text[at] == u'.')) {
        ++at;
    }
    if (at >= text.size() || text[at] != u':') {
        return -1;
    }
    *isMail = text.sliced(from, at - from).compare(u"mailto", Qt::CaseInsensitive) == 0;
    if (*isMail) {
        return at + 1;
    }
    if (text.sliced(at).startsWith(u"://")) {
        return at + 3;
    }
    return -1;
}

// `written` is the link's text in the message; `prefix` the scheme it implies when it has none.
void appendValid(QList<Link>& links, QStringView written, QStringView prefix = {}) {
    const QString text = written.toString();
    const QUrl url(prefix.toString() + text, QUrl::TolerantMode);
    if (url.isValid() && !url.scheme().isEmpty()) {
        links.append(Link{url, text});
    }
}

} // namespace

QList<Link> detectLinks(QStringView text) {
    QList<Link> links;
    qsizetype at = 0;
    while (at < text.size()) {
        if (!startsWord(text, at)) {
            ++at;
            continue;
        }
        bool isMail = false;
        const qsizetype afterScheme = schemeEnd(text, at, &isMail);
        if (afterScheme >= 0 && isMail) {
            const qsizetype end = addressEnd(text, afterScheme);
            if (end > 0) {
                appendValid(links, text.sliced(at, end - at));
                at = end;
                continue;
            }
        } else if (afterScheme >= 0) {
            const qsizetype end = linkEnd(text, afterScheme);
            if (end > afterScheme) {
                appendValid(links, text.sliced(at, end - at));
                at = end;
                continue;
            }
        }
        if (text.sliced(at).startsWith(u"www.", Qt::CaseInsensitive) && domainEnd(text, at) > 0) {
            const qsizetype end = linkEnd(text, at);
            appendValid(links, text.sliced(at, end - at), u"http://");
            at = end;
            continue;
        }
        const qsizetype addressStop = addressEnd(text, at);
        if (addressStop > 0) {
            appendValid(links, text.sliced(at, addressStop - at), u"mailto:");
            at = addressStop;
            continue;
        }
        ++at;
    }
    return links;
}

bool opensInDesktop(const QUrl& url) {
    if (!url.isValid()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https") {
        return !url.host().isEmpty();
    }
    return scheme == u"mailto" && !url.path().isEmpty();
}

} // namespace chat_links
