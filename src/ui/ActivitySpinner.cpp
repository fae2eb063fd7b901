/*
 * Shows a turning ring by moving the strongest spoke on, not by rotating a drawing. The endless
 * animation runs between the show and hide events, its value becomes a step, and painting derives
 * the spokes' opacity from that step.
 */
#include "ui/ActivitySpinner.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

namespace {

constexpr int kSpokes = 8;
constexpr int kTurnMs = 800;

} // namespace

ActivitySpinner::ActivitySpinner(int side, QWidget* parent)
    : QWidget(parent)
    , m_side(side)
    , m_animation(new QVariantAnimation(this)) {
    setFixedSize(side, side);
    m_animation->setStartValue(0);
    m_animation->setEndValue(kSpokes);
    m_animation->setDuration(kTurnMs);
    m_animation->setLoopCount(-1);
    // The value climbs from 0 to 8 in 800 ms, so a step lasts 100 ms; the end value 8 wraps to 0.
    // Frames that stay within a step cause no repaint.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const int step = value.toInt() % kSpokes;
        if (step != m_step) {
            m_step = step;
            update();
        }
    });
}

bool ActivitySpinner::isSpinning() const {
    return m_animation->state() == QAbstractAnimation::Running;
}

void ActivitySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const qreal outer = m_side / 2.0;
    const qreal width = qMax(1.5, m_side / 9.0);
    QColor color = palette().color(QPalette::WindowText);
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at the current step is the strongest; the ones behind it fade out.
        const int age = (m_step - i + kSpokes) % kSpokes;
        // At step 2, spoke 2 has age 0 and alpha 1.0, spoke 1 age 1 and about 0.89, spoke 3 age 7
        // and 0.2.
        color.setAlphaF(float(1.0 - 0.8 * age / (kSpokes - 1)));
        painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
        const qreal angle = 2 * std::numbers::pi * i / kSpokes;
        const QPointF direction(std::sin(angle), -std::cos(angle));
        // The round cap reaches half a width past the end, hence the shorter line.
        painter.drawLine(centre + direction * outer * 0.45, centre + direction * (outer - width / 2));
    }
}

void ActivitySpinner::showEvent(QShowEvent* event) {
    m_animation->start();
    QWidget::showEvent(event);
}

void ActivitySpinner::hideEvent(QHideEvent* event) {
    m_animation->stop();
    QWidget::hideEvent(event);
}
