/*
 * Puts a mounted source's frames on screen. The source mounts into the host; the host's change
 * signals only schedule a repaint, and paintEvent then reads the frame and mirror flag afresh.
 */
#include "ui/VideoRenderView.h"

#include "calls/CallMediaSession.h"
#include "calls/CallVideoHost.h"
#include "ui/PaintBands.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

VideoRenderView::VideoRenderView(QWidget* parent)
    : QWidget(parent)
    , m_host(new CallVideoHost(this)) {
    // Qt no longer erases the background, so paintEvent has to cover the whole widget itself,
    // hence its black fill.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(m_host, &CallVideoHost::frameChanged, this, qOverload<>(&QWidget::update));
    connect(m_host, &CallVideoHost::mirroredChanged, this, qOverload<>(&QWidget::update));
    connect(m_host, &CallVideoHost::sourceChanged, this, qOverload<>(&QWidget::update));
}

VideoRenderView::~VideoRenderView() {
    // The host is a child, deleted only after this body, so it is still valid for the unmount.
    if (m_source) {
        m_source->unmount(*m_host);
    }
}

void VideoRenderView::setSource(std::shared_ptr<CallVideoRenderSource> source, bool mirrored) {
    if (m_source && m_source != source) {
        m_source->unmount(*m_host);
    }
    m_source = std::move(source);
    if (m_source) {
        m_source->mount(*m_host, mirrored);
    } else {
        update();
    }
}

const QImage& VideoRenderView::currentImage() const {
    return m_host->frame();
}

QRectF VideoRenderView::fillRect(QSize frame, QSize target) {
    if (frame.isEmpty() || target.isEmpty()) {
        return {};
    }
    // The larger ratio covers both sides: 200x100 into 100x100 gives max(0.5, 1) = 1, drawn
    // 200x100 from x = -50.
    const qreal scale =
        std::max(qreal(target.width()) / frame.width(), qreal(target.height()) / frame.height());
    const QSizeF drawn(frame.width() * scale, frame.height() * scale);
    return QRectF(QPointF((target.width() - drawn.width()) / 2, (target.height() - drawn.height()) / 2),
                  drawn);
}

void VideoRenderView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // A window-sized frame, scaled, in bands: see PaintBands.
    PaintBands::paint(painter, event->rect(), [this](QPainter& on) {
        on.fillRect(rect(), Qt::black);
        const QImage& image = m_host->frame();
        if (image.isNull()) {
            return;
        }
        on.setRenderHint(QPainter::SmoothPixmapTransform);
        on.setClipRect(rect(), Qt::IntersectClip);
        if (m_host->isMirrored()) {
            // Maps x to width - x, so the flipped picture lands back inside the view.
            on.translate(width(), 0);
            on.scale(-1, 1);
        }
        on.drawImage(fillRect(image.size(), size()), image);
    });
}
