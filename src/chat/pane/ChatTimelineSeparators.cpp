/*
 * Paints the two separators between conversation rows: a day heading in a capsule, and a title
 * between two accent lines. Each widget measures with the same font and padding in sizeHint() and
 * paintEvent(), so a change to one must be matched in the other. The text is only painted, so the
 * accessible name has to be set separately.
 */
#include "chat/pane/ChatTimelineSeparators.h"

#include "ui/VelarinTheme.h"

#include <QPainter>
#include <QPainterPath>

ChatDaySeparator::ChatDaySeparator(QWidget* parent)
    : QWidget(parent) {
    setAccessibleDescription(QStringLiteral("heading"));
}

void ChatDaySeparator::setHeading(const QString& heading) {
    // An unchanged heading returns early, because updateGeometry() would make the parent lay
    // itself out again.
    if (heading == m_heading) {
        return;
    }
    m_heading = heading;
    setAccessibleName(heading);
    updateGeometry();
    update();
}

QFont ChatDaySeparator::headingFont() const {
    return VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::DemiBold, font());
}

QSize ChatDaySeparator::sizeHint() const {
    const QFontMetrics metrics(headingFont());
    // 12 pixels of padding on each side of the text, and 6 above and below once it is centred.
    return {metrics.horizontalAdvance(m_heading) + 24, metrics.height() + 12};
}

void ChatDaySeparator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(headingFont());
    const QFontMetrics metrics(painter.font());
    // In a widget narrower than the hint the capsule shrinks to the widget's width.
    const int width = std::min(this->width(), metrics.horizontalAdvance(m_heading) + 24);
    const QRectF capsule((this->width() - width) / 2.0, 0, width, height());
    QPainterPath path;
    path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.fillPath(path, VelarinTheme::withOpacity(VelarinTheme::secondary(palette()), 0.12));
    painter.setPen(VelarinTheme::secondary(palette()));
    painter.drawText(capsule, Qt::AlignCenter, m_heading);
}

NewMessagesSeparator::NewMessagesSeparator(QWidget* parent)
    : QWidget(parent) {
    setAccessibleName(title());
    setAccessibleDescription(QStringLiteral("heading"));
}

QString NewMessagesSeparator::title() {
    return QStringLiteral("Новые сообщения");
}

QFont NewMessagesSeparator::titleFont() const {
    return VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::DemiBold, font());
}

QSize NewMessagesSeparator::sizeHint() const {
    const QFontMetrics metrics(titleFont());
    // 20 pixels on each side: a 10-pixel gap beside the title and at least 10 pixels of line.
    return {metrics.horizontalAdvance(title()) + 40, metrics.height()};
}

void NewMessagesSeparator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(titleFont());
    const QFontMetrics metrics(painter.font());
    const int text = metrics.horizontalAdvance(title());
    const int left = std::max(0, (width() - text) / 2 - 10);
    const int y = height() / 2;
    const QColor accent = VelarinTheme::accent();
    painter.fillRect(0, y, left, 1, accent);
    painter.fillRect(left + text + 20, y, std::max(0, width() - left - text - 20), 1, accent);
    painter.setPen(accent);
    painter.drawText(QRect(left + 10, 0, text, height()), Qt::AlignCenter, title());
}
