/*
 * Paints a graph of accounts: the edges first, then the nodes over them, so that lines end beneath
 * the circles. The setters only store a value and ask for a repaint. Each paint works out the
 * positions again from the current size, scale and nodes, so no geometry is kept that could go
 * stale.
 */
#include "screens/GraphCanvas.h"

#include "screens/logic/GraphLayout.h"
#include "ui/VelarinTheme.h"

#include <QPainter>
#include <QPainterPath>

GraphCanvas::GraphCanvas(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("graphCanvas"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void GraphCanvas::setGraph(LiveGraph graph) {
    m_graph = std::move(graph);
    update();
}

void GraphCanvas::setAccountID(std::optional<QString> accountID) {
    m_accountID = std::move(accountID);
    update();
}

void GraphCanvas::setScale(qreal scale) {
    // A scale beyond the layout's range is pinned to the nearer end.
    m_scale = std::clamp(scale, GraphLayout::kMinimumScale, GraphLayout::kMaximumScale);
    update();
}

void GraphCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QHash<QString, QPointF> points = GraphLayout::positions(QSizeF(size()), m_scale, m_graph.nodes);

    for (const LiveGraphEdge& edge : m_graph.edges) {
        const auto source = points.constFind(edge.source);
        const auto target = points.constFind(edge.target);
        // An edge may name a node that is not in the graph; it is skipped, since there is no
        // position to draw to and an end iterator must not be dereferenced.
        if (source == points.cend() || target == points.cend()) {
            continue;
        }
        const GraphLayout::EdgeStyle style = GraphLayout::edgeStyle(edge.kind);
        const QColor base = VelarinTheme::color(
            style.invitation ? VelarinTheme::Role::AccentMark : VelarinTheme::Role::Secondary, palette());
        QPen pen(VelarinTheme::withOpacity(base, style.opacity), style.width, Qt::SolidLine, Qt::FlatCap,
                 Qt::MiterJoin);
        pen.setMiterLimit(10);
        // Edges other than invitations are dashed 6 on and 5 off whatever their width: at width 2
        // the pattern is 3 and 2.5 pen widths. Flat caps keep the dashes from growing at their
        // ends.
        if (!style.invitation) {
            // Qt measures dashes in pen widths.
            pen.setDashPattern({6 / style.width, 5 / style.width});
        }
        painter.setPen(pen);
        painter.drawLine(*source, *target);
    }

    const QFont initialFont = VelarinTheme::font(VelarinTheme::TextStyle::Headline, QFont::DemiBold, font());
    const QFont captionFont = VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Medium, font());
    const qreal half = GraphLayout::kNodeDiameter / 2;
    for (const LiveGraphNode& node : m_graph.nodes) {
        const QPointF centre = points.value(node.id);
        // Without an account ID no node counts as the user's own, and all get the ordinary
        // colours.
        const bool own = m_accountID && node.id == *m_accountID;
        painter.setPen(Qt::NoPen);
        painter.setBrush(
            VelarinTheme::color(own ? VelarinTheme::Role::Accent : VelarinTheme::Role::Node, palette()));
        painter.drawEllipse(QRectF(centre.x() - half, centre.y() - half, GraphLayout::kNodeDiameter,
                                   GraphLayout::kNodeDiameter));

        painter.setPen(
            VelarinTheme::color(own ? VelarinTheme::Role::OnAccent : VelarinTheme::Role::OnNode, palette()));
        painter.setFont(initialFont);
        painter.drawText(QRectF(centre.x() - half, centre.y() - half, GraphLayout::kNodeDiameter,
                                GraphLayout::kNodeDiameter),
                         Qt::AlignCenter, GraphLayout::initial(node.nickname));

        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(captionFont);
        const QString caption = GraphLayout::caption(node);
        const QFontMetricsF metrics(captionFont);
        // The box is measured from the caption and centred under the node's middle: a caption 58
        // wide gets a box 60 wide that starts 30 to the left of the centre.
        const qreal width = metrics.horizontalAdvance(caption) + 2;
        painter.drawText(QRectF(centre.x() - width / 2,
                                centre.y() + GraphLayout::kCaptionOffset - metrics.height() / 2, width,
                                metrics.height()),
                         Qt::AlignCenter, caption);
    }
}
