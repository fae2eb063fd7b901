/*
 * Draws a status as a symbol and a title on a capsule, all in shades of one colour. sizeHint() and
 * paintEvent() derive their measures from the same label font, symbol side and paddings, so a
 * change to the arrangement in one has to be made in the other.
 */
#include "ui/StatusPill.h"

#include "ui/Symbols.h"
#include "ui/VelarinTheme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kHorizontalPadding = 9;
constexpr int kVerticalPadding = 5;
constexpr int kSymbolSpacing = 4;
constexpr qreal kFillOpacity = 0.11;

} // namespace

StatusPill::StatusPill(ApprovalStatus status, QWidget* parent)
    : QWidget(parent)
    , m_status(status) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(title(m_status));
}

void StatusPill::setStatus(ApprovalStatus status) {
    if (status == m_status) {
        return;
    }
    m_status = status;
    setAccessibleName(title(m_status));
    // Another title may have another width, so the layout has to ask for the size again before the
    // repaint is enough.
    updateGeometry();
    update();
}

QColor StatusPill::color(ApprovalStatus status, const QPalette& palette) {
    switch (status) {
    case ApprovalStatus::Pending:
        return VelarinTheme::color(VelarinTheme::Role::Warning, palette);
    case ApprovalStatus::Approved:
        return VelarinTheme::color(VelarinTheme::Role::Positive, palette);
    case ApprovalStatus::Rejected:
        return VelarinTheme::color(VelarinTheme::Role::Negative, palette);
    case ApprovalStatus::Cancelled:
        return VelarinTheme::secondary(palette);
    }
    // A value not handled above falls back to the secondary colour.
    return VelarinTheme::secondary(palette);
}

QFont StatusPill::labelFont() const {
    return VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Medium, font());
}

int StatusPill::symbolSide() const {
    // Tied to the font's ascent, so the symbol grows with the text.
    return QFontMetrics(labelFont()).ascent();
}

QSize StatusPill::sizeHint() const {
    const QFontMetrics metrics(labelFont());
    // With an ascent of 11 and a title 50 wide and 14 high, the pill is 11 + 4 + 50 + 18 = 83 wide
    // and 14 + 10 = 24 high.
    const int width = symbolSide() + kSymbolSpacing + metrics.horizontalAdvance(title(m_status));
    const int height = qMax(metrics.height(), symbolSide());
    return {width + 2 * kHorizontalPadding, height + 2 * kVerticalPadding};
}

void StatusPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint = color(m_status, palette());
    const QRectF capsule = QRectF(rect());
    QPainterPath path;
    // A radius of half the height turns both ends into half circles.
    path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.fillPath(path, VelarinTheme::withOpacity(tint, kFillOpacity));

    const QRect content =
        rect().adjusted(kHorizontalPadding, kVerticalPadding, -kHorizontalPadding, -kVerticalPadding);
    const int side = symbolSide();
    // For content rows 5 to 18 the centre is row 11; a side of 11 then starts at 11 - 5 + 1 = 7
    // and ends at row 17.
    const QRect symbolBox(content.left(), content.center().y() - side / 2 + 1, side, side);
    Symbols::icon(symbol(m_status), tint).paint(&painter, symbolBox);
    painter.setPen(tint);
    painter.setFont(labelFont());
    painter.drawText(content.adjusted(side + kSymbolSpacing, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     title(m_status));
}

void StatusPill::changeEvent(QEvent* event) {
    // The size hint is computed from the font, so the layout's remembered one is out of date.
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
    }
    QWidget::changeEvent(event);
}
