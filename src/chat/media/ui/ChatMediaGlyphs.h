#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

// The small pictures of the inline media views, drawn here so that they look the same under every
// icon theme.
namespace ChatMediaGlyphs {

enum class Glyph { play, pause, waveform, photo, doc };

void paint(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& color);
// The glyph as an icon of `side` logical pixels.
[[nodiscard]] QIcon icon(Glyph glyph, const QColor& color, int side);

} // namespace ChatMediaGlyphs
