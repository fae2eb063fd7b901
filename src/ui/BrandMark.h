#pragma once

#include <QPainterPath>
#include <QWidget>

// The application's mark: a forest-green rounded square, an accent disc inset in it and the
// product's initial as one white stroked line. Decorative only: assistive technologies skip it.
class BrandMark final : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kDefaultSize = 44;
    // The glyph is laid out on a square grid of this many units a side.
    static constexpr qreal kGridUnits = 512;

    // Every measure of the mark, for a mark of side `size`.
    struct Geometry {
        qreal cornerRadius;
        qreal circleInset;
        qreal strokeWidth;
        QPainterPath glyph; // in the mark's own coordinates
    };
    [[nodiscard]] static Geometry geometry(qreal size);
    // Draws the mark into `frame` (a square).
    static void draw(QPainter& painter, const QRectF& frame);

    explicit BrandMark(qreal size = kDefaultSize, QWidget* parent = nullptr);

    [[nodiscard]] qreal markSize() const { return m_size; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const qreal m_size;
};
