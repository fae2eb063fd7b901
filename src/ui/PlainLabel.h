#pragma once

#include <QFlags>

class QLabel;
class QString;
class QWidget;

namespace PlainLabel {
enum Option {
    Wrapped = 0x1,
    Centred = 0x2,
};
Q_DECLARE_FLAGS(Options, Option)
} // namespace PlainLabel
Q_DECLARE_OPERATORS_FOR_FLAGS(PlainLabel::Options)

// A label for text that may come from outside (names, aliases, server messages): always plain text,
// so markup in it is shown as written and never interpreted.
[[nodiscard]] QLabel* plainLabel(const QString& text, QWidget* parent, PlainLabel::Options options = {});
