#pragma once

#include "live/LiveModel.h"

#include <QWidget>

#include <optional>

// Paints the trust graph as a ring: every edge first, then every node with its initial and
// caption. Positions are recomputed on every paint.
class GraphCanvas final : public QWidget {
    Q_OBJECT
public:
    explicit GraphCanvas(QWidget* parent = nullptr);

    void setGraph(LiveGraph graph);
    // The signed-in account's node is drawn in the accent colour; none while no account data is loaded.
    void setAccountID(std::optional<QString> accountID);
    void setScale(qreal scale);
    [[nodiscard]] qreal scale() const { return m_scale; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LiveGraph m_graph;
    std::optional<QString> m_accountID;
    qreal m_scale = 1.0;
};
