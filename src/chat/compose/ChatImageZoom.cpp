/*
 * Moves the preview between its fitted state and a zoom of the natural size, and derives the label
 * and the drawing box from whichever is current.
 */
#include "chat/compose/ChatImageZoom.h"

#include <algorithm>
#include <cmath>

void ChatImageZoom::changeZoom(double factor) {
    // From 5.0, one step of 1.25 gives 6.25, which is held at 6.0.
    zoom = std::clamp(zoom * factor, kMinimum, kMaximum);
    fitsWindow = false;
}

void ChatImageZoom::actualSize() {
    zoom = 1.0;
    fitsWindow = false;
}

void ChatImageZoom::toggleOnDoubleClick() {
    fitsWindow = !fitsWindow;
    if (!fitsWindow) {
        zoom = 1.0;
    }
}

QString ChatImageZoom::statusText() const {
    if (fitsWindow) {
        return QStringLiteral("Вписано в окно");
    }
    // std::round takes halves away from zero.
    return QString::number(static_cast<long long>(std::round(zoom * 100.0))) + QLatin1Char('%');
}

QSizeF ChatImageZoom::box(QSize naturalSize, QSize visibleArea) const {
    if (fitsWindow) {
        return QSizeF(visibleArea);
    }
    // A side of 2 at 0.25 would be 0.5 and is raised to 1.
    return QSizeF(std::max(1.0, naturalSize.width() * zoom), std::max(1.0, naturalSize.height() * zoom));
}
