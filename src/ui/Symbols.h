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
// The keys and sign-in screen and the trust graph.
inline constexpr QLatin1StringView arrowClockwise{"arrow.clockwise"};
inline constexpr QLatin1StringView keyHorizontal{"key.horizontal"};
inline constexpr QLatin1StringView keyHorizontalFill{"key.horizontal.fill"};
inline constexpr QLatin1StringView keySlash{"key.slash"};
inline constexpr QLatin1StringView personBadgeKeyFill{"person.badge.key.fill"};
inline constexpr QLatin1StringView iphoneAndArrowForward{"iphone.and.arrow.forward"};
inline constexpr QLatin1StringView laptopcomputerSlash{"laptopcomputer.slash"};
inline constexpr QLatin1StringView laptopcomputerAndArrowDown{"laptopcomputer.and.arrow.down"};
// The people screens and their sheets.
inline constexpr QLatin1StringView linkBadgePlus{"link.badge.plus"};
inline constexpr QLatin1StringView pencil{"pencil"};
inline constexpr QLatin1StringView exclamationmarkCircle{"exclamationmark.circle"};
inline constexpr QLatin1StringView squareAndArrowUp{"square.and.arrow.up"};
inline constexpr QLatin1StringView docOnDoc{"doc.on.doc"};

// The signed-in view's sidebar, the welcome screen, the chat lock and the profile.
inline constexpr QLatin1StringView squareStack3dUp{"square.stack.3d.up"};
inline constexpr QLatin1StringView bubbleLeftAndBubbleRight{"bubble.left.and.bubble.right"};
inline constexpr QLatin1StringView person2{"person.2"};
inline constexpr QLatin1StringView point3ConnectedTrianglepathDotted{"point.3.connected.trianglepath.dotted"};
inline constexpr QLatin1StringView personCropCircle{"person.crop.circle"};
inline constexpr QLatin1StringView personBadgeKey{"person.badge.key"};
inline constexpr QLatin1StringView touchid{"touchid"};
inline constexpr QLatin1StringView lockShield{"lock.shield"};
inline constexpr QLatin1StringView lockShieldFill{"lock.shield.fill"};
inline constexpr QLatin1StringView safari{"safari"};
inline constexpr QLatin1StringView bellBadgeFill{"bell.badge.fill"};
inline constexpr QLatin1StringView bellSlashFill{"bell.slash.fill"};
// The requests screen.
inline constexpr QLatin1StringView checkmarkSeal{"checkmark.seal"};
// The call window, its controls and the compact banner.
inline constexpr QLatin1StringView videoFill{"video.fill"};
inline constexpr QLatin1StringView videoSlashFill{"video.slash.fill"};
inline constexpr QLatin1StringView phoneDownFill{"phone.down.fill"};
inline constexpr QLatin1StringView micFill{"mic.fill"};
inline constexpr QLatin1StringView micSlashFill{"mic.slash.fill"};
inline constexpr QLatin1StringView arrowTriangle2CirclepathCamera{"arrow.triangle.2.circlepath.camera"};
inline constexpr QLatin1StringView sliderHorizontal3{"slider.horizontal.3"};
inline constexpr QLatin1StringView arrowUpRightSquare{"arrow.up.right.square"};
inline constexpr QLatin1StringView personCropRectangle{"person.crop.rectangle"};
inline constexpr QLatin1StringView checkmark{"checkmark"};
// The composer and the image preview.
inline constexpr QLatin1StringView mic{"mic"};
inline constexpr QLatin1StringView stopCircleFill{"stop.circle.fill"};
inline constexpr QLatin1StringView videoCircle{"video.circle"};
inline constexpr QLatin1StringView photoOnRectangle{"photo.on.rectangle"};
inline constexpr QLatin1StringView plusCircle{"plus.circle"};
inline constexpr QLatin1StringView arrowUpCircleFill{"arrow.up.circle.fill"};
inline constexpr QLatin1StringView arrowshapeTurnUpLeft{"arrowshape.turn.up.left"};
inline constexpr QLatin1StringView waveform{"waveform"};
inline constexpr QLatin1StringView doc{"doc"};
inline constexpr QLatin1StringView photo{"photo"};
inline constexpr QLatin1StringView photoBadgeExclamationmark{"photo.badge.exclamationmark"};
inline constexpr QLatin1StringView minusMagnifyingglass{"minus.magnifyingglass"};
inline constexpr QLatin1StringView plusMagnifyingglass{"plus.magnifyingglass"};
inline constexpr QLatin1StringView paperclip{"paperclip"};
inline constexpr QLatin1StringView chevronLeftForwardslashChevronRight{
    "chevron.left.forwardslash.chevron.right"};
// Message search and the conversation materials.
inline constexpr QLatin1StringView magnifyingglass{"magnifyingglass"};
inline constexpr QLatin1StringView rectangle3Group{"rectangle.3.group"};
inline constexpr QLatin1StringView pin{"pin"};
inline constexpr QLatin1StringView link{"link"};
inline constexpr QLatin1StringView playRectangleFill{"play.rectangle.fill"};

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
