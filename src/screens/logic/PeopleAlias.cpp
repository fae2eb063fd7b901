/*
 * Trims, measures and words a personal alias; canSave measures after trimming, so outer spaces
 * never use up the limit.
 */
#include "screens/logic/PeopleAlias.h"

#include <QTextBoundaryFinder>

namespace PeopleAlias {

QString trimmed(const QString& text) {
    return text.trimmed();
}

int characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // Past the end the finder returns -1, which ends the loop; an empty text therefore counts 0.
    while (finder.toNextBoundary() > 0) {
        ++count;
    }
    return count;
}

bool canSave(const QString& text, bool sessionBusy) {
    return !sessionBusy && characterCount(trimmed(text)) <= kMaxCharacters;
}

QString explanation(const QString& nickname) {
    return QString::fromUtf8("Только вы будете видеть это имя для ") + nickname + QLatin1Char('.');
}

} // namespace PeopleAlias
