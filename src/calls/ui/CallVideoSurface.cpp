#include "calls/ui/CallVideoSurface.h"

#include "calls/CallMediaSession.h"

#include <QPainter>

namespace {

// Black under the video, painted rather than set as a palette colour, which the theme lacks.
class BlackHost final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::black); }
};

} // namespace

CallVideoSurface::CallVideoSurface(CallVideoRenderSource& source, bool mirrored, QWidget* parent)
    : QWidget(parent)
    , m_mirrored(mirrored) {
    m_host = new BlackHost(this);
    source.mount(m_host, m_mirrored);
    m_source = &source;
}

CallVideoSurface::~CallVideoSurface() {
    if (m_source) {
        m_source->unmount(m_host);
        m_source = nullptr;
    }
}

void CallVideoSurface::setSource(CallVideoRenderSource& source) {
    if (!m_source || m_source == &source) {
        return;
    }
    m_source->unmount(m_host);
    source.mount(m_host, m_mirrored);
    m_source = &source;
}

void CallVideoSurface::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_host->setGeometry(rect());
}
