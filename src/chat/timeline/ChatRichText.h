#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// The one markup of message text: three grave accents open and close a code block. Everything else is
// prose, kept exactly as written; parts are plain text and must be shown as such, never as markup.
namespace ChatRichText {

struct Part {
    enum class Kind { prose, code };
    Kind kind = Kind::prose;
    QString text;

    // "p:" or "c:" and the text. Two equal parts share it, so a list keys rows by position as well.
    [[nodiscard]] QString id() const;

    friend bool operator==(const Part&, const Part&) = default;
};

// Segments between fences alternate prose, code, prose…; empty segments are dropped but still counted, so
// an unclosed fence makes the rest code. Code loses the line ends at its ends, prose loses nothing.
[[nodiscard]] QList<Part> parts(QStringView text);

} // namespace ChatRichText
