#pragma once

#include <QString>

// Lengths as the user sees them: user-perceived characters (grapheme clusters), not UTF-16 units,
// so an emoji or a letter with a combining mark counts once.
namespace graphemes {

[[nodiscard]] qsizetype count(const QString& text);
// The first `limit` characters of `text` (all of it when shorter).
[[nodiscard]] QString prefix(const QString& text, qsizetype limit);

} // namespace graphemes
