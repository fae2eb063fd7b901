#pragma once

#include <QString>

// The rules of the personal alias editor.
namespace PeopleAlias {

// Counted in user-perceived characters (a flag emoji is one), after trimming.
inline constexpr int kMaxCharacters = 40;

// White space and line breaks removed from both ends: what is sent. Empty removes the alias.
[[nodiscard]] QString trimmed(const QString& text);
// Grapheme clusters, not code units.
[[nodiscard]] int characterCount(const QString& text);
// "Сохранить": the trimmed text within the limit and an idle session. The limit holds only here;
// saving itself sends whatever it is given.
[[nodiscard]] bool canSave(const QString& text, bool sessionBusy);

// "Только вы будете видеть это имя для <nickname>."
[[nodiscard]] QString explanation(const QString& nickname);

} // namespace PeopleAlias
