/*
 * Mounts a source in a child view and derives from its frames whether there is a picture to see.
 * Each frame change runs `frameArrived`: a blank image clears the flag at once, any other records
 * the time and sets it. A single watch task then clears the flag when kStall passes without a
 * further picture. All changes go through `setHasPicture`, which signals only real ones.
 */
#include "calls/ui/CallVideoSurface.h"

#include "calls/CallMediaSession.h"
#include "calls/CallVideoHost.h"
#include "core/Staleness.h"
#include "ui/VideoRenderView.h"

#include <QImage>

namespace {

constexpr int kSamplesPerSide = 8;
// Brighter than the darkest grey a camera's noise leaves in a dark room.
constexpr int kBlankLevel = 24;

} // namespace

CallVideoSurface::CallVideoSurface(std::shared_ptr<CallVideoRenderSource> source, bool mirrored, Clock& clock,
                                   QWidget* parent)
    : QWidget(parent)
    , m_clock(clock)
    , m_mirrored(mirrored) {
    m_view = new VideoRenderView(this);
    // Connected before the source is mounted, so that a frame coming during the mounting is
    // noticed too.
    connect(&m_view->host(), &CallVideoHost::frameChanged, this, &CallVideoSurface::frameArrived);
    m_view->setSource(source, m_mirrored);
    m_source = std::move(source);
}

CallVideoSurface::~CallVideoSurface() {
    // Unmounted here, while the surface is whole, rather than by the view's own end.
    m_view->setSource(nullptr, m_mirrored);
}

void CallVideoSurface::setSource(std::shared_ptr<CallVideoRenderSource> source) {
    // A surface holding no source takes none later, and the mounted source given again changes
    // nothing.
    if (!m_source || m_source == source) {
        return;
    }
    m_view->setSource(source, m_mirrored);
    m_source = std::move(source);
}

bool CallVideoSurface::isBlank(const QImage& image) {
    if (image.isNull()) {
        return true;
    }
    for (int row = 0; row < kSamplesPerSide; ++row) {
        // Samples the middle of each of 8 equal strips: at a height of 480 the rows are 30, 90 and
        // so on to 450. The result stays below the height, so `pixel` is not asked for a point
        // outside.
        const int y = (2 * row + 1) * image.height() / (2 * kSamplesPerSide);
        for (int column = 0; column < kSamplesPerSide; ++column) {
            const int x = (2 * column + 1) * image.width() / (2 * kSamplesPerSide);
            const QRgb pixel = image.pixel(x, y);
            // The strongest channel decides, so one saturated blue sample is enough to count as a
            // picture.
            if (std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) > kBlankLevel) {
                return false;
            }
        }
    }
    return true;
}

void CallVideoSurface::frameArrived() {
    if (isBlank(m_view->currentImage())) {
        setHasPicture(false);
        return;
    }
    m_lastPicture = m_clock.now();
    setHasPicture(true);
    // The watch ends itself when the flag is false, so it starts only after the flag is set. One
    // already running picks up the new `m_lastPicture` by itself.
    if (!m_stallWatch.isRunning()) {
        watchStall();
    }
}

void CallVideoSurface::watchStall() {
    m_stallWatch =
        async::TaskHandle::start([this, &clock = m_clock](std::stop_token stop) -> QCoro::Task<void> {
            const async::Staleness showing(this, stop, [this] { return m_hasPicture; });
            while (showing.isCurrent()) {
                // Pictures may have come during the sleep, so the rest is computed anew: with the
                // last one at 11.5 s and a wake-up at 12 s, 1.5 s remain.
                const Clock::Duration left = m_lastPicture + kStall - clock.now();
                if (left <= Clock::Duration::zero()) {
                    setHasPicture(false);
                    co_return;
                }
                auto waiting = clock.sleep(left, stop);
                co_await std::move(waiting);
            }
        });
}

void CallVideoSurface::setHasPicture(bool hasPicture) {
    if (m_hasPicture == hasPicture) {
        return;
    }
    // Set before the signal, so a slot that calls `hasPicture` reads the new value.
    m_hasPicture = hasPicture;
    Q_EMIT hasPictureChanged();
}

void CallVideoSurface::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The view is in no layout, so it is sized to the surface here.
    m_view->setGeometry(rect());
}
