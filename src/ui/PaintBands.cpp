/*
 * Repeats one drawing over an area, clipped to the next rows each time.
 */
#include "ui/PaintBands.h"

#include <QPainter>

namespace PaintBands {

void paint(QPainter& painter, const QRect& area, const std::function<void(QPainter&)>& draw) {
    for (int top = area.top(); top <= area.bottom(); top += kRows) {
        painter.save();
        // The last band takes what is left: 150 rows give 64, 64 and 22.
        painter.setClipRect(QRect(area.left(), top, area.width(), std::min(kRows, area.bottom() + 1 - top)),
                            Qt::IntersectClip);
        draw(painter);
        painter.restore();
    }
}

} // namespace PaintBands
