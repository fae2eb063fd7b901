/*
 * Lays one child inside an even margin and paints a rounded rectangle over the widget's whole area
 * behind it.
 */
#include "screens/RequestCard.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

RequestCard::RequestCard(QWidget* child, int padding, qreal cornerRadius, Fill fill, QWidget* parent)
    : QWidget(parent)
    , m_cornerRadius(cornerRadius)
    , m_fill(std::move(fill)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->addWidget(child);
}

void RequestCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    // m_fill must hold a callable: calling an empty std::function throws.
    painter.fillPath(path, m_fill(palette()));
}
