#pragma once

// File names made the way a hostile friend would make them: controls that turn the extension round,
// hide text or break the row, next to names whose joiners and marks a script or an emoji needs.

#include <QString>

#include <ostream>

namespace crafted_names {

struct NameCase {
    const char* name;
    QString sent;  // the name as the friend wrote it
    QString shown; // what every view shows and what names the file on disk; empty: the view's default
};

inline void PrintTo(const NameCase& row, std::ostream* out) {
    *out << row.name;
}

inline QString withNul(const QString& before, const QString& after) {
    return before + QChar(u'\0') + after;
}

// Every row holds a character that must go or stay; each view runs the whole table.
inline const NameCase kNames[] = {
    {"RightToLeftOverride", QStringLiteral("invoice\u202Egnp.exe"), QStringLiteral("invoicegnp.exe")},
    {"OverrideClosedByPop", QStringLiteral("\u202Dfdp\u202C\u202E.exe\u202C"), QStringLiteral("fdp.exe")},
    {"Embeddings", QStringLiteral("a\u202Ab\u202Bc.pdf"), QStringLiteral("abc.pdf")},
    {"Isolates", QStringLiteral("\u2066a\u2067b\u2068c\u2069.txt"), QStringLiteral("abc.txt")},
    {"DirectionMarks", QStringLiteral("\u200Fa\u200Eb\u061Cc.doc"), QStringLiteral("abc.doc")},
    {"DigitShapesAndAnnotations", QStringLiteral("1\u206E2\u206F3\uFFF9x\uFFFAy\uFFFB.zip"),
     QStringLiteral("123xy.zip")},
    {"BreaksBecomeSpaces", QStringLiteral("a\nb\tc\u2028d\u2029e\u0085f.txt"),
     QStringLiteral("a b c d e f.txt")},
    {"OtherControlsGo", withNul(QStringLiteral("a\u0001b\u001B[31m\u007F"), QStringLiteral("c\u009Bd.txt")),
     QStringLiteral("ab[31mcd.txt")},
    {"UnpairedSurrogate", QString(QChar(0xD800)) + QStringLiteral("a.txt"), QStringLiteral("\uFFFDa.txt")},
    {"EmojiSequencesStay",
     QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467 \u2764\uFE0F \U0001F3F4\U000E0067\U000E0062"
                    "\U000E0065\U000E006E\U000E0067\U000E007F.png"),
     QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467 \u2764\uFE0F \U0001F3F4\U000E0067\U000E0062"
                    "\U000E0065\U000E006E\U000E0067\U000E007F.png")},
    {"ScriptsKeepTheirJoiners",
     QStringLiteral("\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645 \u05E9\u05DC"
                    "\u05D5\u05DD \u0915\u094D\u200D\u0937.pdf"),
     QStringLiteral("\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645 \u05E9\u05DC"
                    "\u05D5\u05DD \u0915\u094D\u200D\u0937.pdf")},
    {"NothingButControls", QStringLiteral("\u202E\u2066\u200F\u0007"), QString()},
};

} // namespace crafted_names
