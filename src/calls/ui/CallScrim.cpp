/*
 * Paints the two shades from the current geometry of the header and the bar, keeping no copy of
 * it. An event filter on both widgets schedules a repaint when they move, resize, show or hide,
 * and the paint then asks `topEnd` and `bottomStart` where the solid parts end. Each band is
 * fetched from the stage's picture cache by its height and scale and stretched over the width.
 */
#include "calls/ui/CallScrim.h"

#include "calls/ui/CallStage.h"
#include "ui/PaintBands.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>

namespace {

// A band one pixel wide, stretched across the window when drawn: the picture stays small enough for
// the shared cache, and repainting it with every video frame copies rather than shades.
QPixmap band(int height, bool fadesDown, qreal scale) {
    const QString key = fadesDown ? QStringLiteral("scrim-top") : QStringLiteral("scrim-bottom");
    return CallStage::picture(key, QSize(1, height), scale, [height, fadesDown](QPainter& on) {
        // The share of the band that stays solid: at a height of 100 it is (100 - 40) / 100 = 0.6,
        // so the top band fades from 0.6 to 1 and the bottom one from 0 to 0.4. The height has to
        // exceed kFade, or no solid part is left.
        const qreal solid = qreal(height - CallScrim::kFade) / height;
        const QColor shade = QColor::fromRgbF(0, 0, 0, float(CallScrim::kOpacity));
        QLinearGradient gradient(0, 0, 0, height);
        if (fadesDown) {
            gradient.setColorAt(0, shade);
            gradient.setColorAt(solid, shade);
            gradient.setColorAt(1, Qt::transparent);
        } else {
            gradient.setColorAt(0, Qt::transparent);
            gradient.setColorAt(1 - solid, shade);
            gradient.setColorAt(1, shade);
        }
        on.fillRect(QRect(0, 0, 1, height), gradient);
    });
}

} // namespace

CallScrim::CallScrim(QWidget* header, QWidget* bar, QWidget* parent)
    : QWidget(parent)
    , m_header(header)
    , m_bar(bar) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // The scrim reads both widgets at every paint, so they have to live as long as it is painted.
    m_header->installEventFilter(this);
    m_bar->installEventFilter(this);
}

void CallScrim::setInsets(int headerInset, int barInset) {
    m_headerInset = headerInset;
    m_barInset = barInset;
    update();
}

int CallScrim::topEnd() const {
    // QRect::bottom is the last row inside, so 1 is added to get the first row below. A header 60
    // high at the top with an inset of 8 ends its shade at 59 + 1 - 8 = 52; a hidden one gives 0
    // and no band.
    return m_header->isVisible() ? m_header->geometry().bottom() + 1 - m_headerInset : 0;
}

int CallScrim::bottomStart() const {
    // A hidden bar gives the full height, which `paintEvent` takes as no band at all.
    return m_bar->isVisible() ? m_bar->geometry().top() + m_barInset : height();
}

bool CallScrim::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        // Only schedules a paint, so several changes in a row can share one repaint, and the event
        // still goes on to the watched widget.
        update();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void CallScrim::paintEvent(QPaintEvent* event) {
    const qreal scale = devicePixelRatioF();
    QRect topArea;
    QPixmap topBand;
    if (const int end = topEnd(); end > 0) {
        topArea = QRect(0, 0, width(), end + kFade);
        topBand = band(topArea.height(), true, scale);
    }
    QRect bottomArea;
    QPixmap bottomBand;
    if (const int start = bottomStart(); start < height()) {
        // The fade may not begin above the window. In a window 600 high with `start` at 520 the
        // band covers 480 to 600: 40 rows of fade, then 80 solid.
        const int top = std::max(0, start - kFade);
        // After the clamp a very low window can leave a band no taller than its fade, for which
        // the gradient has no solid share; it is left out.
        if (height() - top > kFade) {
            bottomArea = QRect(0, top, width(), height() - top);
            bottomBand = band(bottomArea.height(), false, scale);
        }
    }
    QPainter painter(this);
    // Stretched across the window with every video frame: in bands, see PaintBands.
    PaintBands::paint(painter, event->rect(), [&](QPainter& on) {
        if (!topBand.isNull()) {
            on.drawPixmap(topArea, topBand);
        }
        if (!bottomBand.isNull()) {
            on.drawPixmap(bottomArea, bottomBand);
        }
    });
}
