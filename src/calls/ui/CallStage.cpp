#include "calls/ui/CallStage.h"

#include <QPainter>
#include <QPixmapCache>
#include <QWidget>

namespace CallStage {

namespace {

constexpr qint64 kLargePixels = 256 * 256;

} // namespace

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
    const QSize pixels = (QSizeF(size) * scale).toSize();
    // A window-sized picture (several megabytes on a dense screen) would crowd the symbols out of the
    // shared pixmap cache, and they it: the last one made is kept here instead, one at a time.
    const bool large = qint64(pixels.width()) * pixels.height() > kLargePixels;
    static QString lastLargeKey;
    static QPixmap lastLarge;
    QPixmap cached;
    if (large ? lastLargeKey == cacheKey : QPixmapCache::find(cacheKey, &cached)) {
        return large ? lastLarge : cached;
    }
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        draw(painter);
    }
    QPixmap result = QPixmap::fromImage(std::move(image));
    if (large) {
        lastLargeKey = cacheKey;
        lastLarge = result;
    } else {
        QPixmapCache::insert(cacheKey, result);
    }
    return result;
}

} // namespace CallStage
