#include "screens/logic/GraphLayout.h"

#include "core/Graphemes.h"

#include <QtMath>

#include <algorithm>

namespace GraphLayout {

namespace {

constexpr qreal kRingShare = 0.34;
constexpr qreal kMinimumRadius = 90;
// Half a caption line below its offset.
constexpr qreal kCaptionRoom = 8;

} // namespace

qreal radius(const QSizeF& canvas, qreal scale) {
    return std::max(std::min(canvas.width(), canvas.height()) * kRingShare * scale, kMinimumRadius);
}

QHash<QString, QPointF> positions(const QSizeF& canvas, qreal scale,
                                  const std::vector<LiveGraphNode>& nodes) {
    QHash<QString, QPointF> points;
    points.reserve(qsizetype(nodes.size()));
    const QPointF centre(canvas.width() * 0.5, canvas.height() * 0.5);
    // Zoomed in, the ring would leave the canvas (the top node cut, the bottom caption gone): it
    // stops where the outermost node and its caption still show, unless the canvas is smaller
    // than the smallest ring.
    const qreal fit = std::min(canvas.width(), canvas.height()) * 0.5 - (kCaptionOffset + kCaptionRoom);
    const qreal r = std::min(radius(canvas, scale), std::max(fit, kMinimumRadius));
    const auto n = double(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        const double angle = (double(i) / n) * M_PI * 2 - M_PI / 2;
        points.insert(nodes[i].id,
                      QPointF(centre.x() + r * std::cos(angle), centre.y() + r * std::sin(angle)));
    }
    return points;
}

EdgeStyle edgeStyle(const QString& kind) {
    if (kind == QLatin1String("INVITED")) {
        return {true, 0.8, 2.4};
    }
    return {false, 0.45, 1.5};
}

QString initial(const QString& nickname) {
    return graphemes::prefix(nickname, 1).toUpper();
}

QString caption(const LiveGraphNode& node) {
    return node.nickname + QStringLiteral(" · #") + node.shortID;
}

} // namespace GraphLayout
