/*
 * Creates a label fixed to plain text, since QLabel's default format guesses whether its text is
 * markup; centring and wrapping are optional.
 */
#include "ui/PlainLabel.h"

#include <QLabel>

QLabel* plainLabel(const QString& text, QWidget* parent, PlainLabel::Options options) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    if (options.testFlag(PlainLabel::Centred)) {
        label->setAlignment(Qt::AlignCenter);
    }
    if (options.testFlag(PlainLabel::Wrapped)) {
        label->setWordWrap(true);
    }
    return label;
}
