#pragma once

#include <QRectF>
#include <QSizeF>
#include <QTransform>

// Where the square of a video circle lies in its recorded frame.
//
// Transforms use the row-vector convention of QTransform and of a movie track's display matrix:
// (x', y') = (x·m11 + y·m21 + dx, x·m12 + y·m22 + dy), and `A * B` applies A first. The track's
// transform T turns the stored frame upright; the upright frame is moved to the origin and its centre
// square, of the largest even side that fits, is cut out. Only quarter turns, flipped or not, are
// accepted: they map pixels onto pixels, so the crop is exact and no resampling is needed.
struct ChatSquareGeometry {
    // The eight ways a quarter-turn transform can lay the stored frame out, named by the matrix's
    // linear part (m11, m12, m21, m22).
    enum class Orientation {
        Identity,         // ( 1,  0,  0,  1)
        Clockwise,        // ( 0,  1, -1,  0): the stored top row becomes the right column
        Counterclockwise, // ( 0, -1,  1,  0)
        HalfTurn,         // (-1,  0,  0, -1)
        MirrorX,          // (-1,  0,  0,  1)
        MirrorY,          // ( 1,  0,  0, -1)
        Transpose,        // ( 0,  1,  1,  0)
        AntiTranspose,    // ( 0, -1, -1,  0)
    };

    // Largest width or height of a stored frame we take on.
    static constexpr int kMaxDimension = 8192;

    QRectF upright;       // the stored frame under T, standardised
    int side = 0;         // the square's side, even and at least 2
    QTransform transform; // T (its unit entries exact), then the move to the origin, then the centring
    Orientation orientation = Orientation::Identity;
    QRect sourceCrop; // the square as a rectangle of the stored frame, in its pixels

    // Throws LiveError("Не удалось определить размер видеокружка.") for a frame without a square of
    // side 2, a dimension above kMaxDimension or not a number, and a transform that is no quarter turn.
    [[nodiscard]] static ChatSquareGeometry compute(QSizeF naturalSize, const QTransform& preferred);
};
