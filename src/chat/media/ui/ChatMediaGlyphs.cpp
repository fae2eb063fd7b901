/*
 * Draws the glyphs as vector shapes whose coordinates are fractions of the given box, so one
 * description serves any size. paint() works on a caller's painter; icon() runs it on a
 * transparent pixmap and wraps that as a QIcon.
 */
#include "chat/media/ui/ChatMediaGlyphs.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace ChatMediaGlyphs {

void paint(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& color) {
    // Paired with the restore at the end: pen, brush and render hint change below, and the caller
    // gets its own back.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    const qreal w = box.width();
    const qreal h = box.height();
    const QPointF o = box.topLeft();
    switch (glyph) {
    case Glyph::play: {
        QPainterPath path;
        path.moveTo(o + QPointF(w * 0.25, h * 0.15));
        path.lineTo(o + QPointF(w * 0.85, h * 0.5));
        path.lineTo(o + QPointF(w * 0.25, h * 0.85));
        path.closeSubpath();
        painter.drawPath(path);
        break;
    }
    case Glyph::pause:
        // The bars span 0.2 to 0.4 and 0.6 to 0.8 of the width, which keeps the pair centred.
        painter.drawRoundedRect(QRectF(o + QPointF(w * 0.2, h * 0.15), QSizeF(w * 0.2, h * 0.7)), 1, 1);
        painter.drawRoundedRect(QRectF(o + QPointF(w * 0.6, h * 0.15), QSizeF(w * 0.2, h * 0.7)), 1, 1);
        break;
    case Glyph::waveform: {
        constexpr qreal heights[] = {0.3, 0.6, 0.9, 0.5, 0.75, 0.35, 0.55};
        const qreal step = w / 7.0;
        for (int i = 0; i < 7; ++i) {
            const qreal bar = h * heights[i];
            // Each bar takes 60% of its step, with 20% free on both sides, and is centred
            // vertically. In a 14 × 20 box the step is 2; the first bar is 1.2 wide, 6 high and
            // starts 7 from the top.
            painter.drawRoundedRect(
                QRectF(o.x() + i * step + step * 0.2, o.y() + (h - bar) / 2, step * 0.6, bar), 1, 1);
        }
        break;
    }
    case Glyph::photo: {
        painter.setBrush(Qt::NoBrush);
        // The outline grows with the box but stays at least 1 wide: 16 gives about 1.33, 10 gives
        // 1.
        painter.setPen(QPen(color, std::max(1.0, w / 12)));
        painter.drawRoundedRect(box.adjusted(w * 0.08, h * 0.18, -w * 0.08, -h * 0.18), 2, 2);
        // Back from outline to fill for the hills and the sun.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        QPainterPath hills;
        hills.moveTo(o + QPointF(w * 0.15, h * 0.78));
        hills.lineTo(o + QPointF(w * 0.42, h * 0.45));
        hills.lineTo(o + QPointF(w * 0.6, h * 0.65));
        hills.lineTo(o + QPointF(w * 0.72, h * 0.55));
        hills.lineTo(o + QPointF(w * 0.87, h * 0.78));
        hills.closeSubpath();
        painter.drawPath(hills);
        painter.drawEllipse(QPointF(o.x() + w * 0.7, o.y() + h * 0.34), w * 0.07, w * 0.07);
        break;
    }
    case Glyph::doc: {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(color, std::max(1.0, w / 12)));
        QPainterPath page;
        page.moveTo(o + QPointF(w * 0.22, h * 0.08));
        page.lineTo(o + QPointF(w * 0.58, h * 0.08));
        // This slanted edge is the page's cut corner, at the top right.
        page.lineTo(o + QPointF(w * 0.8, h * 0.3));
        page.lineTo(o + QPointF(w * 0.8, h * 0.92));
        page.lineTo(o + QPointF(w * 0.22, h * 0.92));
        page.closeSubpath();
        painter.drawPath(page);
        break;
    }
    }
    painter.restore();
}

QIcon icon(Glyph glyph, const QColor& color, int side) {
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // Device pixels: side 16 at ratio 2 makes a 32 × 32 pixmap. With the ratio set on it, the
    // painter below still works in 16 × 16 logical units.
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined, so it is cleared before the glyph goes on.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(painter, glyph, QRectF(0, 0, side, side), color);
    // Painting has to end before the pixmap is handed to the icon.
    painter.end();
    return QIcon(pixmap);
}

} // namespace ChatMediaGlyphs
