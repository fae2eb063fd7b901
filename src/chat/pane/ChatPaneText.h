#pragma once

#include "chat/timeline/ChatRichText.h"

#include <QList>
#include <QString>
#include <QStringView>

// What of a message text is laid out. Laying out a megabyte of text, or one line of thousands of
// characters without a break, would stall the window; the pane shows a bounded beginning (the whole
// text stays one click away) and gives long unbroken runs places to wrap.
namespace ChatPaneText {

inline constexpr qsizetype kShownCharacters = 4000;
// Characters in a row without a break opportunity before one is added.
inline constexpr qsizetype kLongestRun = 48;

struct Shown {
    QList<ChatRichText::Part> parts;
    bool truncated = false; // more text follows what the parts hold
};

// The rich-text parts of the text's first `limit` characters (a surrogate pair is never cut).
[[nodiscard]] Shown shown(QStringView text, qsizetype limit = kShownCharacters);

// The text with an invisible break opportunity after every `run` characters without white space.
[[nodiscard]] QString wrappable(const QString& text, qsizetype run = kLongestRun);
// The text without the break opportunities wrappable() added (for copying a selection).
[[nodiscard]] QString unwrappable(QString text);

} // namespace ChatPaneText
