#include "calls/ui/CallVideoSurface.h"

#include "calls/CallMediaSession.h"
#include "ui/VideoRenderView.h"

CallVideoSurface::CallVideoSurface(std::shared_ptr<CallVideoRenderSource> source, bool mirrored,
                                   QWidget* parent)
    : QWidget(parent)
    , m_mirrored(mirrored) {
    m_view = new VideoRenderView(this);
    m_view->setSource(source, m_mirrored);
    m_source = std::move(source);
}

CallVideoSurface::~CallVideoSurface() {
    // Unmounted here, while the surface is whole, rather than by the view's own end.
    m_view->setSource(nullptr, m_mirrored);
}

void CallVideoSurface::setSource(std::shared_ptr<CallVideoRenderSource> source) {
    if (!m_source || m_source == source) {
        return;
    }
    m_view->setSource(source, m_mirrored);
    m_source = std::move(source);
}

void CallVideoSurface::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_view->setGeometry(rect());
}
