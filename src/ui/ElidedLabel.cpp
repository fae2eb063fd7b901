/*
 * Shortens the text only while painting, so the stored text stays whole and each repaint fits the
 * current width.
 */
#include "ui/ElidedLabel.h"

#include "ui/PlainToolTip.h"

#include <QPainter>
#include <QStyle>

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Ignored makes layouts disregard the text's preferred width, leaving the one-ellipsis
    // minimum.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setText(text);
}

// Hides QLabel::setText, which is not virtual: a call through a QLabel pointer would leave the
// tooltip as it was.
void ElidedLabel::setText(const QString& text) {
    QLabel::setText(text);
    setToolTip(plainToolTip(text));
}

QString ElidedLabel::shownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QChar(0x2026)), QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()) | Qt::TextSingleLine, palette(),
                          isEnabled(), shownText(), foregroundRole());
}
