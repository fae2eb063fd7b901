#pragma once

#include <QColor>
#include <QIcon>
#include <QLatin1StringView>
#include <QStringList>

// The symbol images the views draw, by their symbol names ("phone.fill", "xmark", …).
//
// Each name maps to a monochrome icon of the Adwaita theme, read from its SVG file, so the program
// looks the same under every desktop theme; a name the theme has no counterpart for, or a system
// without the theme, gets a small glyph drawn here. Every image is recoloured to the colour it is
// drawn in (a tint, or the text colour of the application's palette).
namespace Symbols {

// Every symbol name the program draws; the views name their images only through these.
inline constexpr QLatin1StringView personCropCircleFill{"person.crop.circle.fill"};
inline constexpr QLatin1StringView personBadgePlus{"person.badge.plus"};
inline constexpr QLatin1StringView phoneFill{"phone.fill"};
inline constexpr QLatin1StringView xmark{"xmark"};
inline constexpr QLatin1StringView plus{"plus"};
inline constexpr QLatin1StringView arrowDownCircleFill{"arrow.down.circle.fill"};
inline constexpr QLatin1StringView exclamationmarkTriangle{"exclamationmark.triangle"};
inline constexpr QLatin1StringView exclamationmarkTriangleFill{"exclamationmark.triangle.fill"};
inline constexpr QLatin1StringView clockFill{"clock.fill"};
inline constexpr QLatin1StringView checkmarkCircleFill{"checkmark.circle.fill"};
inline constexpr QLatin1StringView xmarkCircleFill{"xmark.circle.fill"};
inline constexpr QLatin1StringView minusCircleFill{"minus.circle.fill"};

// The names above, in one list.
[[nodiscard]] QStringList usedNames();

enum class Source {
    ThemeFile,   // the Adwaita SVG file
    SystemTheme, // the desktop's icon theme, when the Adwaita file is missing
    Drawn,       // the program's own glyph
};

// Where the image of a known name comes from on this system.
[[nodiscard]] Source source(QLatin1StringView name);
// Whether the name is one the program knows; an unknown name still draws a plain dot.
[[nodiscard]] bool isKnown(QLatin1StringView name);

// The image in `tint`; an invalid tint draws in the application palette's text colour at the time
// of drawing, so the image follows an appearance change.
[[nodiscard]] QIcon icon(QLatin1StringView name, const QColor& tint = QColor());

} // namespace Symbols
