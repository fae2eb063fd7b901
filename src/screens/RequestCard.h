#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

class QPalette;

// A rounded-rectangle background behind one child, padded evenly: the card of a request's body and
// the well of the new request's body editor. The fill is read from the palette at each paint, so
// the card follows the light or dark appearance.
class RequestCard final : public QWidget {
    Q_OBJECT
public:
    using Fill = std::function<QColor(const QPalette&)>;

    RequestCard(QWidget* child, int padding, qreal cornerRadius, Fill fill, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const qreal m_cornerRadius;
    const Fill m_fill;
};
