/*
 * Builds a cleaned copy of a name in one pass over its UTF-16 units: surrogates are settled first,
 * so the three character tests see only basic-plane characters, and each of those is kept,
 * replaced by a space or dropped.
 */
#include "core/ShownName.h"

namespace {

bool movesOrHidesText(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x206F) || (c >= 0xFFF9 && c <= 0xFFFB);
}

bool breaksText(char32_t c) {
    return c == u'\t' || c == u'\n' || c == 0x0B || c == 0x0C || c == u'\r' || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

} // namespace

QString shownName(const QString& name) {
    QString shown;
    shown.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar unit = name.at(i);
        if (unit.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            // No character above the basic plane is removed.
            shown.append(unit);
            shown.append(name.at(++i));
            continue;
        }
        if (unit.isSurrogate()) {
            shown.append(QChar(QChar::ReplacementCharacter));
            continue;
        }
        const char32_t c = unit.unicode();
        // Must come before the control test, which also matches tab, line feed and U+0085 and
        // would drop them. Each break gives its own space, so "a\r\nb" becomes "a", two spaces,
        // "b".
        if (breaksText(c)) {
            shown.append(u' ');
        } else if (!isControl(c) && !movesOrHidesText(c)) {
            shown.append(unit);
        }
    }
    return shown;
}
