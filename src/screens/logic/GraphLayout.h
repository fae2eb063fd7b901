#pragma once

#include "live/LiveModel.h"

#include <QColor>
#include <QHash>
#include <QPointF>
#include <QSizeF>
#include <QString>

// The trust graph as a ring: where every node sits and how every edge is drawn. Recomputed on every
// paint; linear in the number of nodes and edges.
namespace GraphLayout {

inline constexpr qreal kMinimumScale = 0.7;
inline constexpr qreal kMaximumScale = 1.5;
inline constexpr qreal kNodeDiameter = 50;
inline constexpr qreal kCaptionOffset = 38;

// The ring's radius: a third of the shorter side times the scale, never under 90.
[[nodiscard]] qreal radius(const QSizeF& canvas, qreal scale);

// Node id → centre, the first node straight above the middle and the rest clockwise at equal
// angles, on a ring no larger than lets the outermost nodes and their captions show. A repeated id
// keeps the point of its last occurrence.
[[nodiscard]] QHash<QString, QPointF> positions(const QSizeF& canvas, qreal scale,
                                                const std::vector<LiveGraphNode>& nodes);

struct EdgeStyle {
    bool invitation = false; // solid accent line; every other kind is a dashed grey one
    qreal opacity = 0;
    qreal width = 0;
};
// Only the exact kind "INVITED" is an invitation.
[[nodiscard]] EdgeStyle edgeStyle(const QString& kind);

// The letter in the node's circle: the nickname's first character, upper-cased.
[[nodiscard]] QString initial(const QString& nickname);
// "<nickname> · #<short id>"
[[nodiscard]] QString caption(const LiveGraphNode& node);

} // namespace GraphLayout
