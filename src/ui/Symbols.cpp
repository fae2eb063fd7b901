/*
 * Turns symbol names into icons that take a tint and draw at any size. icon() only wraps a name
 * and a colour in a SymbolEngine; the image is looked up when first needed, by resolve(), which
 * tries an Adwaita file, then the current icon theme, and otherwise leaves a glyph to be drawn.
 * The engine's painting ends in scaledPixmap(), which uses the found image as a mask for the
 * colour or draws the glyph. Lookups are remembered by name, finished pixmaps in QPixmapCache.
 */
#include "ui/Symbols.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QPixmapCache>
#include <QStandardPaths>

#include <array>
#include <optional>

namespace {

// The program's own glyphs: the stand-in when the theme has no image, and the whole image for a
// name the theme has no counterpart for.
enum class Glyph { Dot, Plus, Cross, Ring, CheckCircle, CrossCircle, MinusCircle };

// One row of the symbol table: the name callers use, the theme image to try, and the glyph to fall
// back on.
struct Entry {
    QLatin1StringView name;
    // Folder and icon name inside the theme's "scalable" tree; empty for a drawn-only symbol.
    const char* themeFile;
    Glyph glyph;
};

// entry() returns the first match, so a name listed twice would hide its second row. Several names
// may share an image, as the two warning triangles do. The array's size is deduced, so a new row
// is enough for the lookup, usedNames() and isKnown(). The part of the path after the slash is
// also used alone as an icon name and has to be valid as one.
constexpr std::array kEntries{
    Entry{Symbols::personCropCircleFill, "status/avatar-default-symbolic", Glyph::Ring},
    Entry{Symbols::personBadgePlus, "actions/contact-new-symbolic", Glyph::Plus},
    Entry{Symbols::phoneFill, "actions/call-start-symbolic", Glyph::Dot},
    Entry{Symbols::xmark, "ui/window-close-symbolic", Glyph::Cross},
    Entry{Symbols::plus, "actions/list-add-symbolic", Glyph::Plus},
    Entry{Symbols::arrowDownCircleFill, "status/software-update-available-symbolic", Glyph::Dot},
    Entry{Symbols::exclamationmarkTriangle, "status/dialog-warning-symbolic", Glyph::Dot},
    Entry{Symbols::exclamationmarkTriangleFill, "status/dialog-warning-symbolic", Glyph::Dot},
    Entry{Symbols::clockFill, "legacy/preferences-system-time-symbolic", Glyph::Ring},
    Entry{Symbols::checkmarkCircleFill, "emblems/emblem-default-symbolic", Glyph::CheckCircle},
    Entry{Symbols::xmarkCircleFill, "", Glyph::CrossCircle},
    Entry{Symbols::minusCircleFill, "status/dialog-error-symbolic", Glyph::MinusCircle},
    Entry{Symbols::arrowClockwise, "actions/view-refresh-symbolic", Glyph::Ring},
    Entry{Symbols::keyHorizontal, "status/dialog-password-symbolic", Glyph::Dot},
    Entry{Symbols::keyHorizontalFill, "devices/auth-smartcard-symbolic", Glyph::Dot},
    Entry{Symbols::keySlash, "status/dialog-password-symbolic", Glyph::Dot},
    Entry{Symbols::personBadgeKeyFill, "devices/auth-fingerprint-symbolic", Glyph::Dot},
    Entry{Symbols::iphoneAndArrowForward, "devices/phone-symbolic", Glyph::Dot},
    Entry{Symbols::laptopcomputerSlash, "status/computer-fail-symbolic", Glyph::Dot},
    Entry{Symbols::laptopcomputerAndArrowDown, "devices/computer-symbolic", Glyph::Dot},
    Entry{Symbols::linkBadgePlus, "actions/insert-link-symbolic", Glyph::Plus},
    Entry{Symbols::pencil, "actions/document-edit-symbolic", Glyph::Dot},
    Entry{Symbols::exclamationmarkCircle, "emblems/emblem-important-symbolic", Glyph::Ring},
    Entry{Symbols::squareAndArrowUp, "actions/send-to-symbolic", Glyph::Dot},
    Entry{Symbols::docOnDoc, "actions/edit-copy-symbolic", Glyph::Dot},
    Entry{Symbols::squareStack3dUp, "emblems/emblem-documents-symbolic", Glyph::Dot},
    Entry{Symbols::bubbleLeftAndBubbleRight, "actions/chat-message-new-symbolic", Glyph::Dot},
    Entry{Symbols::person2, "legacy/system-users-symbolic", Glyph::Ring},
    Entry{Symbols::point3ConnectedTrianglepathDotted, "places/network-workgroup-symbolic", Glyph::Dot},
    Entry{Symbols::personCropCircle, "status/avatar-default-symbolic", Glyph::Ring},
    Entry{Symbols::personBadgeKey, "status/dialog-password-symbolic", Glyph::Dot},
    Entry{Symbols::touchid, "devices/auth-fingerprint-symbolic", Glyph::Ring},
    Entry{Symbols::lockShield, "status/security-high-symbolic", Glyph::Dot},
    Entry{Symbols::lockShieldFill, "status/security-high-symbolic", Glyph::Dot},
    Entry{Symbols::safari, "legacy/web-browser-symbolic", Glyph::Ring},
    Entry{Symbols::bellBadgeFill, "legacy/preferences-system-notifications-symbolic", Glyph::Dot},
    Entry{Symbols::bellSlashFill, "status/notifications-disabled-symbolic", Glyph::Dot},
    Entry{Symbols::checkmarkSeal, "emblems/emblem-ok-symbolic", Glyph::CheckCircle},
    Entry{Symbols::videoFill, "devices/camera-web-symbolic", Glyph::Dot},
    Entry{Symbols::videoSlashFill, "status/camera-disabled-symbolic", Glyph::Dot},
    Entry{Symbols::phoneDownFill, "actions/call-stop-symbolic", Glyph::Dot},
    Entry{Symbols::micFill, "devices/audio-input-microphone-symbolic", Glyph::Dot},
    Entry{Symbols::micSlashFill, "status/microphone-disabled-symbolic", Glyph::Dot},
    Entry{Symbols::arrowTriangle2CirclepathCamera, "actions/camera-switch-symbolic", Glyph::Ring},
    Entry{Symbols::sliderHorizontal3, "legacy/multimedia-volume-control-symbolic", Glyph::Dot},
    Entry{Symbols::arrowUpRightSquare, "ui/window-new-symbolic", Glyph::Plus},
    Entry{Symbols::personCropRectangle, "status/avatar-default-symbolic", Glyph::Ring},
    Entry{Symbols::checkmark, "actions/object-select-symbolic", Glyph::CheckCircle},
    Entry{Symbols::mic, "devices/audio-input-microphone-symbolic", Glyph::Dot},
    Entry{Symbols::stopCircleFill, "actions/media-playback-stop-symbolic", Glyph::Dot},
    Entry{Symbols::videoCircle, "devices/camera-video-symbolic", Glyph::Ring},
    Entry{Symbols::photoOnRectangle, "emblems/emblem-photos-symbolic", Glyph::Dot},
    Entry{Symbols::plusCircle, "actions/list-add-symbolic", Glyph::Plus},
    Entry{Symbols::arrowUpCircleFill, "actions/mail-send-symbolic", Glyph::Dot},
    Entry{Symbols::arrowshapeTurnUpLeft, "actions/mail-reply-sender-symbolic", Glyph::Dot},
    Entry{Symbols::waveform, "mimetypes/audio-x-generic-symbolic", Glyph::Dot},
    Entry{Symbols::doc, "mimetypes/text-x-generic-symbolic", Glyph::Dot},
    Entry{Symbols::photo, "mimetypes/image-x-generic-symbolic", Glyph::Dot},
    Entry{Symbols::photoBadgeExclamationmark, "status/dialog-warning-symbolic", Glyph::Dot},
    Entry{Symbols::minusMagnifyingglass, "actions/zoom-out-symbolic", Glyph::Dot},
    Entry{Symbols::plusMagnifyingglass, "actions/zoom-in-symbolic", Glyph::Plus},
    Entry{Symbols::paperclip, "status/mail-attachment-symbolic", Glyph::Dot},
    Entry{Symbols::chevronLeftForwardslashChevronRight, "legacy/utilities-terminal-symbolic", Glyph::Dot},
    Entry{Symbols::magnifyingglass, "actions/edit-find-symbolic", Glyph::Ring},
    Entry{Symbols::rectangle3Group, "actions/view-grid-symbolic", Glyph::Dot},
    Entry{Symbols::pin, "actions/view-pin-symbolic", Glyph::Dot},
    Entry{Symbols::link, "actions/insert-link-symbolic", Glyph::Dot},
    Entry{Symbols::playRectangleFill, "mimetypes/video-x-generic-symbolic", Glyph::Dot},
};

// A linear search; resolve() remembers its outcome, so repeated drawing does not search again. The
// pointer leads into the constant table and stays valid while the program runs. An unlisted name
// gives null.
const Entry* entry(QLatin1StringView name) {
    for (const Entry& candidate : kEntries) {
        if (candidate.name == name) {
            return &candidate;
        }
    }
    return nullptr;
}

// Where icon themes live: the XDG data folders, then whatever the platform adds. The platform's list
// alone is not enough: some platforms (the offscreen one, for one) name no system folder at all.
QStringList iconFolders() {
    // The folders come in order of priority, the user's own data folder first, so a theme file
    // there is found before a system copy.
    QStringList folders = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                    QStringLiteral("icons"), QStandardPaths::LocateDirectory);
    for (const QString& folder : QIcon::themeSearchPaths()) {
        // A folder named by both lists keeps its earlier place and is not searched twice.
        if (!folders.contains(folder)) {
            folders.append(folder);
        }
    }
    return folders;
}

// What a name leads to. The defaults describe a name that is not in the table: a drawn dot. The
// drawing code goes by whether the image is null; the source is only reported to callers.
struct Resolved {
    Symbols::Source source = Symbols::Source::Drawn;
    QIcon image; // null for a drawn symbol
    Glyph glyph = Glyph::Dot;
};

// Whether `image`, read from an SVG file, draws. Qt's SVG engine reads the file as it is added and
// leaves a broken one null; without that engine every file gives a non-null image that draws nothing,
// which only drawing shows. So one drawing, once some file has drawn, answers for every later file.
bool draws(const QIcon& image) {
    static bool engineDraws = false;
    if (image.isNull()) {
        return false;
    }
    if (!engineDraws) {
        // A failed trial leaves the flag false, so the next file gets a trial of its own.
        engineDraws = !image.pixmap(16).isNull();
    }
    return engineDraws;
}

// Looked up once per name: the theme's files do not move while the program runs.
const Resolved& resolve(QLatin1StringView name) {
    // The hash has no lock, so lookups belong on the GUI thread. The returned reference points
    // into it, and a later insertion may move the entries: use the result before resolving another
    // name.
    static QHash<QString, Resolved> cache;
    const QString key(name);
    if (const auto found = cache.constFind(key); found != cache.cend()) {
        return *found;
    }
    Resolved resolved;
    if (const Entry* known = entry(name)) {
        // Set before the search, so the glyph is there if neither lookup finds an image.
        resolved.glyph = known->glyph;
        const QString themeFile = QString::fromLatin1(known->themeFile);
        // An empty path skips the icon theme as well as the files, so such a symbol is drawn by
        // the program on every system.
        if (!themeFile.isEmpty()) {
            // Collected once, for the first name that has a theme file; search paths added later
            // are not seen here.
            static const QStringList folders = iconFolders();
            for (const QString& folder : folders) {
                const QString path =
                    folder + QStringLiteral("/Adwaita/scalable/") + themeFile + QStringLiteral(".svg");
                if (QFileInfo::exists(path)) {
                    // Without Qt's SVG plugin the file loads as an empty image: keep looking then.
                    QIcon image(path);
                    if (draws(image)) {
                        resolved = {Symbols::Source::ThemeFile, image, known->glyph};
                        break;
                    }
                }
            }
            if (resolved.image.isNull()) {
                // The icon theme is asked by name without the folder: "actions/list-add-symbolic"
                // becomes "list-add-symbolic". section() counts from 0, so 1 is the part after the
                // slash.
                const QString iconName = themeFile.section(QLatin1Char('/'), 1);
                if (QIcon::hasThemeIcon(iconName)) {
                    resolved = {Symbols::Source::SystemTheme, QIcon::fromTheme(iconName), known->glyph};
                }
            }
        }
    }
    // A search that found no image is stored too, so it is not repeated at each drawing.
    return *cache.insert(key, resolved);
}

void drawGlyph(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& color) {
    const qreal side = qMin(box.width(), box.height());
    const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    const QRectF disc = square.adjusted(side * 0.06, side * 0.06, -side * 0.06, -side * 0.06);
    const qreal line = qMax(1.0, side * 0.12);
    QPen pen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF c = square.center();
    const qreal arm = side * 0.22;
    const auto strokeOnDisc = [&](const QPainterPath& mark) {
        // The mark is cut out of the filled disc, as a filled symbol would show it.
        QPainterPath discPath;
        discPath.addEllipse(disc);
        // Only an area can be subtracted from the disc, so the stroker turns the mark's line into
        // the outline of its stroke, with the pen's width and round ends.
        QPainterPathStroker stroker(pen);
        painter.fillPath(discPath.subtracted(stroker.createStroke(mark)), color);
    };
    switch (glyph) {
    case Glyph::Dot:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(c, side * 0.3, side * 0.3);
        break;
    case Glyph::Plus:
        painter.setPen(pen);
        painter.drawLine(QPointF(c.x() - side * 0.35, c.y()), QPointF(c.x() + side * 0.35, c.y()));
        painter.drawLine(QPointF(c.x(), c.y() - side * 0.35), QPointF(c.x(), c.y() + side * 0.35));
        break;
    case Glyph::Cross:
        painter.setPen(pen);
        painter.drawLine(QPointF(c.x() - side * 0.3, c.y() - side * 0.3),
                         QPointF(c.x() + side * 0.3, c.y() + side * 0.3));
        painter.drawLine(QPointF(c.x() + side * 0.3, c.y() - side * 0.3),
                         QPointF(c.x() - side * 0.3, c.y() + side * 0.3));
        break;
    case Glyph::Ring:
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The pen straddles its path, so the circle is drawn in by half the line to keep the
        // ring's outer edge on the edge of the disc.
        painter.drawEllipse(disc.adjusted(line / 2, line / 2, -line / 2, -line / 2));
        break;
    case Glyph::CheckCircle: {
        QPainterPath mark;
        // The tick runs from the left down to its low point and up to the right; y grows
        // downwards. With a side of 50 centred on (25, 25) its points are (14, 25), (22.25, 33.25)
        // and (36, 17.3).
        mark.moveTo(c.x() - arm, c.y());
        mark.lineTo(c.x() - arm * 0.25, c.y() + arm * 0.75);
        mark.lineTo(c.x() + arm, c.y() - arm * 0.7);
        strokeOnDisc(mark);
        break;
    }
    case Glyph::CrossCircle: {
        QPainterPath mark;
        mark.moveTo(c.x() - arm * 0.8, c.y() - arm * 0.8);
        mark.lineTo(c.x() + arm * 0.8, c.y() + arm * 0.8);
        // A new moveTo() lifts the pen, so the two diagonals are not joined by a third line.
        mark.moveTo(c.x() + arm * 0.8, c.y() - arm * 0.8);
        mark.lineTo(c.x() - arm * 0.8, c.y() + arm * 0.8);
        strokeOnDisc(mark);
        break;
    }
    case Glyph::MinusCircle: {
        QPainterPath mark;
        mark.moveTo(c.x() - arm, c.y());
        mark.lineTo(c.x() + arm, c.y());
        strokeOnDisc(mark);
        break;
    }
    }
}

// Draws the theme image or the glyph, recoloured, at the requested size and scale.
class SymbolEngine final : public QIconEngine {
public:
    // An invalid tint stands for the application's text colour, which is read at each drawing, so
    // the icon follows a change of palette.
    SymbolEngine(QString name, QColor tint)
        : m_name(std::move(name))
        , m_tint(std::move(tint)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        // The device's own ratio is passed on to keep the symbol sharp: at a ratio of 2 a 16x16
        // rectangle is filled from a 32x32 image.
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, scale));
    }

    // Symbols are drawn to fit, so the requested size is granted as it is.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        if (size.isEmpty()) {
            return {};
        }
        QColor color = m_tint.isValid() ? m_tint : QGuiApplication::palette().color(QPalette::WindowText);
        // Disabled is the only mode that looks different: it keeps 35 % of the colour's opacity,
        // so an alpha of 0.8 becomes 0.28.
        if (mode == QIcon::Disabled) {
            color.setAlphaF(color.alphaF() * 0.35f);
        }
        // Shapes are drawn opaque and the colour's opacity applied once at the end: overlapping
        // strokes of a translucent colour would otherwise show darker where they cross.
        QColor opaque = color;
        opaque.setAlpha(255);
        // The key names what the pixels depend on; the disabled look is already part of the
        // colour, whose alpha HexArgb includes. Anything new that affects the drawing has to be
        // added, or an old pixmap would be returned for it. The prefix keeps the entries apart
        // from others in the application-wide cache.
        const QString key = QStringLiteral("velarin-symbol:%1:%2x%3@%4:%5")
                                .arg(m_name)
                                .arg(size.width())
                                .arg(size.height())
                                .arg(scale)
                                .arg(color.name(QColor::HexArgb));
        QPixmap cached;
        if (QPixmapCache::find(key, &cached)) {
            return cached;
        }
        // 16x16 at a scale of 1.5 gives 24x24 pixels. With the ratio set on the image, the painter
        // below still works in units of the requested size.
        QImage image((QSizeF(size) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        // A new QImage holds arbitrary data, and leftover opaque pixels would also be coloured by
        // the SourceIn fill.
        image.fill(Qt::transparent);
        {
            // The painter has a block of its own so that it has finished with the image before the
            // image is moved away.
            QPainter painter(&image);
            // The view points at temporary bytes that last only to the end of this statement;
            // resolve() copies the name for its key and does not keep the view.
            const Resolved& resolved = resolve(QLatin1StringView(m_name.toLatin1()));
            const QRect box(QPoint(), size);
            if (!resolved.image.isNull()) {
                resolved.image.paint(&painter, box);
                // SourceIn keeps the coverage of what is already drawn and replaces its colour, so
                // the theme image's own colours do not matter.
                painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
                painter.fillRect(box, opaque);
            } else {
                drawGlyph(painter, resolved.glyph, QRectF(box), opaque);
            }
            if (color.alpha() < 255) {
                // DestinationIn multiplies the drawing by the alpha of this fill: 128 leaves about
                // half the opacity. Only the alpha counts, not the black.
                painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
                painter.fillRect(box, QColor(0, 0, 0, color.alpha()));
            }
        }
        QPixmap result = QPixmap::fromImage(std::move(image));
        QPixmapCache::insert(key, result);
        return result;
    }

    // Name and tint are all a copy needs, since the pixmaps sit in the shared cache.
    QIconEngine* clone() const override { return new SymbolEngine(m_name, m_tint); }
    QString key() const override { return QStringLiteral("velarin-symbol"); }
    QString iconName() override { return m_name; }

private:
    const QString m_name;
    const QColor m_tint;
};

} // namespace

namespace Symbols {

QStringList usedNames() {
    QStringList names;
    for (const Entry& known : kEntries) {
        names.append(QString(known.name));
    }
    return names;
}

Source source(QLatin1StringView name) {
    // The first question about a name runs the whole search, trial drawing included; later ones
    // are answered from the cache.
    return resolve(name).source;
}

bool isKnown(QLatin1StringView name) {
    // Asks the table alone, so a symbol that ends up drawn for want of a theme image is known as
    // well.
    return entry(name) != nullptr;
}

QIcon icon(QLatin1StringView name, const QColor& tint) {
    // QIcon takes ownership of the engine. An unlisted name is not refused here; it shows as a dot
    // when drawn.
    return QIcon(new SymbolEngine(QString(name), tint));
}

} // namespace Symbols
