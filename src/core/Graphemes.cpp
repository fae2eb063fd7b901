/*
 * Counts and cuts text by stepping Qt's boundary finder from one grapheme boundary to the next.
 */
#include "core/Graphemes.h"

#include <QTextBoundaryFinder>

namespace graphemes {

qsizetype count(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype characters = 0;
    while (finder.toNextBoundary() != -1) {
        ++characters;
    }
    return characters;
}

QString prefix(const QString& text, qsizetype limit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype characters = 0;
    qsizetype end = 0;
    // A limit of zero or less skips the loop and yields an empty string; `end` only lands on
    // boundaries, so no cluster is split.
    while (characters < limit) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1) {
            break;
        }
        end = next;
        ++characters;
    }
    return text.left(end);
}

} // namespace graphemes
