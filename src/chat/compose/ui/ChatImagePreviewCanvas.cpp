/*
 * Sizes and paints a zoomable picture held as a series of ever smaller copies. The picture, the
 * zoom and the visible area each arrive through a setter that leads to relayout(), which resizes
 * the widget and schedules a repaint. Painting then works out the image rectangle again from the
 * same three values, so the frame and the picture agree.
 */
#include "chat/compose/ui/ChatImagePreviewCanvas.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

qint64 ChatPreviewPicture::bytes() const {
    qint64 total = 0;
    for (const QImage& level : levels) {
        total += level.sizeInBytes();
    }
    return total;
}

ChatImagePreviewCanvas::ChatImagePreviewCanvas(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("imagePreviewCanvas"));
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ChatImagePreviewCanvas::setPicture(ChatPreviewPicture picture) {
    m_picture = std::move(picture);
    relayout();
}

void ChatImagePreviewCanvas::setZoom(const ChatImageZoom& zoom) {
    m_zoom = zoom;
    relayout();
}

void ChatImagePreviewCanvas::setVisibleArea(QSize area) {
    if (area != m_visibleArea) {
        m_visibleArea = area;
        relayout();
    }
}

void ChatImagePreviewCanvas::relayout() {
    const QSizeF box = m_zoom.box(m_picture.naturalSize, m_visibleArea);
    // Rounded up so a fractional box is not cut off: a box 1000.3 wide gets a frame of 1001, or
    // the visible width if that is larger.
    const QSize frame(std::max(int(std::ceil(box.width())), m_visibleArea.width()),
                      std::max(int(std::ceil(box.height())), m_visibleArea.height()));
    if (frame != size()) {
        resize(frame);
    }
    // Needed even when the size stays the same, since a new picture or zoom can change the pixels
    // without a resize.
    update();
}

QRectF ChatImagePreviewCanvas::imageRect() const {
    const QSizeF box = m_zoom.box(m_picture.naturalSize, m_visibleArea);
    // Scaled to fit the box, proportions kept.
    QSizeF drawn = QSizeF(m_picture.naturalSize);
    // With no usable natural size there are no proportions to keep, so the box itself is taken.
    if (drawn.isEmpty()) {
        drawn = box;
    } else {
        drawn.scale(box, Qt::KeepAspectRatio);
    }
    return QRectF(QPointF((width() - drawn.width()) / 2.0, (height() - drawn.height()) / 2.0), drawn);
}

const QImage& ChatImagePreviewCanvas::levelFor(QSizeF drawn) const {
    static const QImage none;
    if (m_picture.isNull()) {
        return none;
    }
    const QImage* level = &m_picture.levels.first();
    for (const QImage& candidate : m_picture.levels) {
        // Levels run from largest to smallest, so the last match is the smallest that is large
        // enough. With widths 4000, 2000 and 1000, drawing 1500 wide picks 2000. If none is large
        // enough, the first level stays chosen and is enlarged.
        if (candidate.width() >= drawn.width() && candidate.height() >= drawn.height()) {
            level = &candidate;
        }
    }
    return *level;
}

void ChatImagePreviewCanvas::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), QColor(0, 0, 0, int(255 * 0.92)));
    if (m_picture.isNull()) {
        return;
    }
    const QRectF target = imageRect();
    const QImage* level = &levelFor(target.size());
    const QRectF exposed = target.intersected(QRectF(event->rect()));
    if (exposed.isEmpty()) {
        return;
    }
    // Level pixels per drawn pixel. A level 2000 wide drawn 1000 wide gives 2, so an exposed strip
    // starting 100 into the target reads from 200 in the level.
    const double scaleX = level->width() / target.width();
    const double scaleY = level->height() / target.height();
    const QRectF source((exposed.x() - target.x()) * scaleX, (exposed.y() - target.y()) * scaleY,
                        exposed.width() * scaleX, exposed.height() * scaleY);
    // Smoothing applies only when shrinking; at or above the level's own size, its pixels are
    // drawn unsmoothed.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, scaleX > 1.0);
    painter.drawImage(exposed, *level, source);
}

void ChatImagePreviewCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    Q_EMIT doubleClicked();
}
