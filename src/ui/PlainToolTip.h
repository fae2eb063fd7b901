#pragma once

class QString;

// Outside text as a tooltip. Qt reads a tooltip that looks like markup as markup (an image, italics,
// "&amp;" turned into "&"), so the text goes in escaped inside rich text that keeps its spaces and
// line breaks: it shows as written. Empty stays empty (no tooltip).
[[nodiscard]] QString plainToolTip(const QString& text);
