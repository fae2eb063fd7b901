#pragma once

#include <QRect>

#include <functional>

class QPainter;

// Qt's raster engine hands a fill of more than about a hundred rows to the global thread pool in
// parts and waits for all of them; on a busy machine the main thread then sits until the last part
// gets a processor, far longer than drawing it alone would take. A large scaled picture or gradient
// painted in bands low enough to stay whole runs on the painting thread, pixel for pixel the same.
namespace PaintBands {

// Rows per band: a picture or a rectangle (one span a row) this low is never split. Antialiased
// shapes give several spans a row and may still be.
inline constexpr int kRows = 64;

// Calls `draw` once per band of `area` (device coordinates of `painter`, the painter untransformed),
// with the painter clipped to the band; the painter's state is restored after each call.
void paint(QPainter& painter, const QRect& area, const std::function<void(QPainter&)>& draw);

} // namespace PaintBands
