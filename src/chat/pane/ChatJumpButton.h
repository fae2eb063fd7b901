#pragma once

#include <QAbstractButton>
#include <QImage>

#include <tuple>

// The round button over the pane's bottom right corner that goes to the latest message: a chevron in
// a 28-point circle with a faint outline and shadow, drawn in the palette it stands in.
class ChatJumpButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChatJumpButton(QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Everything the face depends on: pressed, focused, hovered, its colours and the scale.
    using Look = std::tuple<bool, bool, bool, QRgb, QRgb, QRgb, QRgb, int>;
    void drawFace(QPainter& painter, const QColor& card, const QColor& focus, const QColor& ink) const;

    // The face as last drawn: the pane repaints the button with every scroll step under it.
    QImage m_face;
    Look m_look{};
};
