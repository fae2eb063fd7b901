/*
 * Draws the mark from measures proportional to its side, so its shape is the same at every size.
 * Drawing is static and works on a caller's painter, whose state it restores; the widget's own
 * paint event uses it too.
 */
#include "ui/BrandMark.h"

#include "ui/VelarinTheme.h"

#include <QPainter>
#include <QPen>

#include <cmath>

namespace {

// On the 512-unit grid: the strokes span columns 158 to 354 and rows 154 to 370, inside the disc.
constexpr QPointF kGlyphPoints[] = {{158, 154}, {256, 370}, {354, 154}};
constexpr qreal kStrokeUnits = 42;

} // namespace

BrandMark::Geometry BrandMark::geometry(qreal size) {
    // For size 44 a unit is about 0.086, giving a stroke of about 3.6, a corner radius of 12.32
    // and a circle inset of 5.72.
    const qreal unit = size / kGridUnits;
    QPainterPath glyph(kGlyphPoints[0] * unit);
    for (std::size_t i = 1; i < std::size(kGlyphPoints); ++i) {
        glyph.lineTo(kGlyphPoints[i] * unit);
    }
    return {0.28 * size, 0.13 * size, kStrokeUnits * unit, glyph};
}

void BrandMark::draw(QPainter& painter, const QRectF& frame) {
    const qreal size = qMin(frame.width(), frame.height());
    const Geometry measures = geometry(size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A frame that is not square gets the mark centred, its side equal to the shorter edge.
    painter.translate(frame.center() - QPointF(size / 2, size / 2));
    painter.setPen(Qt::NoPen);
    painter.setBrush(VelarinTheme::forest());
    painter.drawRoundedRect(QRectF(0, 0, size, size), measures.cornerRadius, measures.cornerRadius);
    painter.setBrush(VelarinTheme::accent());
    const qreal inset = measures.circleInset;
    painter.drawEllipse(QRectF(inset, inset, size - 2 * inset, size - 2 * inset));
    QPen stroke(Qt::white, measures.strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    stroke.setMiterLimit(10);
    painter.setPen(stroke);
    // The glyph is an open path, which a brush would still fill between its ends.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(measures.glyph);
    painter.restore();
}

BrandMark::BrandMark(qreal size, QWidget* parent)
    : QWidget(parent)
    , m_size(size) {
    setFixedSize(sizeHint());
    setAccessibleName({});
    setFocusPolicy(Qt::NoFocus);
}

QSize BrandMark::sizeHint() const {
    // Rounded up so a fractional size is not cut off: 44.5 gives a widget of side 45.
    const int side = int(std::ceil(m_size));
    return {side, side};
}

void BrandMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    draw(painter, QRectF(0, 0, m_size, m_size));
}
