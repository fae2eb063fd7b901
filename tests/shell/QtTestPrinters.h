#pragma once

#include <QString>

#include <ostream>

// Failed expectations on texts print the text, not its UTF-16 units.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
