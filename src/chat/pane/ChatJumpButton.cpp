/*
 * Paints a round button with a chevron and keeps the picture, so a repaint with nothing changed is
 * a single image copy. paintEvent gathers the picture's inputs into a Look and calls drawFace when
 * that tuple or the pixel size differs from what is stored. drawFace also reads the pressed and
 * focus state from the button itself, so a new input to the drawing has to join Look too, or a
 * stale face stays on screen.
 */
#include "chat/pane/ChatJumpButton.h"

#include "ui/VelarinTheme.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kDiameter = 28;
constexpr int kShadow = 4; // room for the shadow below and around the circle
} // namespace

ChatJumpButton::ChatJumpButton(QWidget* parent)
    : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(sizeHint());
}

QSize ChatJumpButton::sizeHint() const {
    // 28 + 2 * 4 gives a square of 36 points a side.
    return {kDiameter + 2 * kShadow, kDiameter + 2 * kShadow};
}

void ChatJumpButton::paintEvent(QPaintEvent*) {
    const QColor card = VelarinTheme::card(palette());
    const QColor focus = VelarinTheme::color(VelarinTheme::Role::Focus, palette());
    const QColor ink =
        underMouse() ? palette().color(QPalette::WindowText) : VelarinTheme::secondary(palette());
    const qreal scale = devicePixelRatioF();
    const Look look(isDown(), hasFocus(), underMouse(), card.rgba(), focus.rgba(), ink.rgba(),
                    palette().color(QPalette::Window).rgba(), qRound(scale * 100));
    if (m_face.isNull() || look != m_look || m_face.size() != size() * scale) {
        m_look = look;
        m_face = QImage(size() * scale, QImage::Format_ARGB32_Premultiplied);
        // With the ratio set, drawFace works in points whatever the scale: at 1.25 the image is 45
        // pixels wide and still 36 points.
        m_face.setDevicePixelRatio(scale);
        m_face.fill(Qt::transparent);
        QPainter face(&m_face);
        drawFace(face, card, focus, ink);
    }
    QPainter(this).drawImage(QPointF(0, 0), m_face);
}

void ChatJumpButton::drawFace(QPainter& painter, const QColor& card, const QColor& focus,
                              const QColor& ink) const {
    painter.setRenderHint(QPainter::Antialiasing);
    // The circle spans 4 to 32 across and 3 to 31 down; its shadow, one lower and one larger,
    // spans 3 to 33 both ways and stays inside the 36-point square.
    const QRectF circle(kShadow, kShadow - 1, kDiameter, kDiameter);
    // Shadow: black at 16 %, a little below.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 41));
    painter.drawEllipse(circle.translated(0, 1).adjusted(-1, -1, 1, 1));
    QColor fill = card;
    fill.setAlphaF(isDown() ? 1.0 : 0.92);
    painter.setBrush(fill);
    painter.setPen(QPen(QColor(255, 255, 255, 31), 1));
    painter.drawEllipse(circle);
    if (hasFocus()) {
        painter.setPen(QPen(focus, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle.adjusted(-1, -1, 1, 1));
    }
    // The chevron, pointing down.
    const QPointF centre = circle.center();
    QPainterPath chevron;
    chevron.moveTo(centre + QPointF(-5, -2));
    chevron.lineTo(centre + QPointF(0, 3));
    chevron.lineTo(centre + QPointF(5, -2));
    painter.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(chevron);
}
