#include "calls/ui/CallStage.h"

#include <QPainter>
#include <QPixmapCache>
#include <QWidget>

namespace CallStage {

QColor colour(VelarinTheme::Role role) {
    return VelarinTheme::color(role, true);
}

void paintIn(QWidget* widget, VelarinTheme::Role role) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour(role));
    widget->setPalette(palette);
}

QPixmap picture(const QString& key, QSize size, qreal scale, const std::function<void(QPainter&)>& draw) {
    const QString cacheKey = QStringLiteral("velarin-call-stage:%1:%2x%3@%4")
                                 .arg(key)
                                 .arg(size.width())
                                 .arg(size.height())
                                 .arg(scale);
    QPixmap cached;
    if (QPixmapCache::find(cacheKey, &cached)) {
        return cached;
    }
    QImage image((QSizeF(size) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        draw(painter);
    }
    QPixmap result = QPixmap::fromImage(std::move(image));
    QPixmapCache::insert(cacheKey, result);
    return result;
}

} // namespace CallStage
