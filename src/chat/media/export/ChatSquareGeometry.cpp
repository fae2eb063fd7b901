/*
 * Works out which square of a stored video frame to keep and the transform that lays it upright at
 * the origin. The display matrix is first snapped to an exact quarter turn, flipped or not. The
 * upright rectangle then gives the side and the centring offsets, which are appended to the
 * snapped transform. Input that does not fit this scheme ends in the one LiveError thrown here.
 */
#include "chat/media/export/ChatSquareGeometry.h"

#include "core/Errors.h"

#include <QString>

#include <array>
#include <cmath>
#include <optional>

namespace {

// A display matrix is stored in 16.16 fixed point: anything closer than this to 0 or ±1 is that value.
constexpr double kMatrixTolerance = 1e-4;

[[noreturn]] void throwUnknownSize() {
    throw LiveError(QStringLiteral("Не удалось определить размер видеокружка."));
}

// Snaps an entry to the -1, 0 or 1 it lies near: 0.99998 gives 1, 0.5 gives nothing. A NaN fails
// each comparison and so gives nothing too.
std::optional<int> unitEntry(double value) {
    for (const int unit : {-1, 0, 1}) {
        if (std::abs(value - unit) <= kMatrixTolerance) {
            return unit;
        }
    }
    return std::nullopt;
}

struct QuarterTurn {
    ChatSquareGeometry::Orientation orientation;
    QTransform exact; // the transform with the fixed-point noise of its unit entries taken out
};

std::optional<QuarterTurn> quarterTurnOf(const QTransform& t) {
    using O = ChatSquareGeometry::Orientation;
    if (!t.isAffine()) {
        return std::nullopt;
    }
    const auto a = unitEntry(t.m11());
    const auto b = unitEntry(t.m12());
    const auto c = unitEntry(t.m21());
    const auto d = unitEntry(t.m22());
    if (!a || !b || !c || !d || !std::isfinite(t.dx()) || !std::isfinite(t.dy())) {
        return std::nullopt;
    }
    struct Row {
        int a, b, c, d;
        O orientation;
    };
    constexpr std::array kRows{
        Row{1, 0, 0, 1, O::Identity},          Row{0, 1, -1, 0, O::Clockwise},
        Row{0, -1, 1, 0, O::Counterclockwise}, Row{-1, 0, 0, -1, O::HalfTurn},
        Row{-1, 0, 0, 1, O::MirrorX},          Row{1, 0, 0, -1, O::MirrorY},
        Row{0, 1, 1, 0, O::Transpose},         Row{0, -1, -1, 0, O::AntiTranspose},
    };
    // Entries that are each -1, 0 or 1 can still form no quarter turn, such as (1, 1, 0, 1), and
    // match no row. The translation is carried over unsnapped.
    for (const Row& row : kRows) {
        if (row.a == *a && row.b == *b && row.c == *c && row.d == *d) {
            return QuarterTurn{row.orientation, QTransform(row.a, row.b, row.c, row.d, t.dx(), t.dy())};
        }
    }
    return std::nullopt;
}

} // namespace

ChatSquareGeometry ChatSquareGeometry::compute(QSizeF naturalSize, const QTransform& preferred) {
    const double w = naturalSize.width();
    const double h = naturalSize.height();
    // Negated tests so that a NaN fails them too.
    if (!(w >= 0 && h >= 0 && w <= kMaxDimension && h <= kMaxDimension)) {
        throwUnknownSize();
    }
    const auto turn = quarterTurnOf(preferred);
    if (!turn) {
        throwUnknownSize();
    }
    const QTransform& t = turn->exact;

    ChatSquareGeometry g;
    g.orientation = turn->orientation;
    g.upright = t.mapRect(QRectF(0, 0, w, h)).normalized();
    const double shorter = std::min(g.upright.width(), g.upright.height());
    // Rounds down to an even number: 481 gives 480, while 1.5 gives 0 and is refused below.
    const double side = std::floor(shorter * 0.5) * 2;
    if (!(side >= 2)) {
        throwUnknownSize();
    }
    g.side = static_cast<int>(side);
    // Whole-pixel offsets keep the crop on the pixel grid: an upright width of 641 with side 480
    // gives 80, not 80.5.
    const double offsetX = std::floor((g.upright.width() - side) * 0.5);
    const double offsetY = std::floor((g.upright.height() - side) * 0.5);
    // For a 640x480 frame under (0, 1, -1, 0) with dx 480, upright is 480x640, the offsets are 0
    // and 80, and sourceCrop is 480x480 at (80, 0).
    g.transform = t * QTransform::fromTranslate(-g.upright.x(), -g.upright.y()) *
                  QTransform::fromTranslate(-offsetX, -offsetY);
    // The square taken back into the stored frame: exact, since the map only permutes and mirrors axes.
    g.sourceCrop = g.transform.inverted().mapRect(QRectF(0, 0, side, side)).toAlignedRect();
    return g;
}
