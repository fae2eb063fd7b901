#include "ScreenAudit.h"

#include "ui/ElidedLabel.h"
#include "ui/PrimaryButtonStyle.h"
#include "ui/VelarinTheme.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSet>
#include <QToolButton>

#include <optional>
#include <QTest>

#include <algorithm>

namespace ScreenAudit {

namespace {

QString describe(const QWidget* widget) {
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        text = label->text();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        text = button->text();
    }
    const QString name = widget->objectName().isEmpty()
                             ? QString::fromLatin1(widget->metaObject()->className())
                             : widget->objectName();
    return text.isEmpty() ? name : QStringLiteral("%1 \"%2\"").arg(name, text.left(40));
}

QString rectText(const QRect& rect) {
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// The part of `widget` that is on screen, in the window's coordinates.
QRect visibleRect(const QWidget* widget, const QWidget* window) {
    const QRect local = widget->visibleRegion().boundingRect();
    if (local.isEmpty()) {
        return {};
    }
    return QRect(widget->mapTo(window, local.topLeft()), local.size());
}

// What the text of a label or button is drawn on: the colour most pixels have along the edge of a
// label (large text can cover most of its inside), or inside a button's frame.
QColor backgroundOf(const QImage& image, QRect rect, bool edgeOnly) {
    rect &= image.rect();
    if (!edgeOnly) {
        rect.adjust(3, 3, -3, -3);
    }
    QHash<QRgb, int> counts;
    QRgb best = 0;
    int bestCount = -1;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const bool edgeRow = y == rect.top() || y == rect.bottom();
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (edgeOnly && !edgeRow && x != rect.left() && x != rect.right()) {
                continue;
            }
            const int count = ++counts[line[x] | 0xff000000u];
            if (count > bestCount) {
                bestCount = count;
                best = line[x] | 0xff000000u;
            }
        }
    }
    return QColor::fromRgb(best);
}

bool isLarge(const QFont& font) {
    const int pixels = QFontInfo(font).pixelSize();
    return pixels >= 24 || (font.weight() >= QFont::Bold && pixels >= 19);
}

QString textOf(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->text();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        return QString(button->text()).remove(QLatin1Char('&'));
    }
    return {};
}

QColor textColour(const QWidget* widget, bool dark) {
    if (qobject_cast<const PrimaryButtonStyle*>(widget->style())) {
        return VelarinTheme::color(VelarinTheme::Role::OnAccent, dark);
    }
    return widget->palette().color(QPalette::Active, widget->foregroundRole());
}

void checkContrast(const QWidget* widget, const QWidget* window, const QImage& image, bool dark,
                   QStringList& problems) {
    if (textOf(widget).trimmed().isEmpty() || !widget->isEnabled()) {
        return; // disabled controls are exempt, as they are for every reader
    }
    const QRect rect = visibleRect(widget, window);
    if (rect.isEmpty() || rect.height() < widget->fontMetrics().height()) {
        return; // less than a line shows (a bubble at the edge of the timeline): no text to read there
    }
    const QColor fg = textColour(widget, dark);
    const QColor bg = backgroundOf(image, rect, qobject_cast<const QLabel*>(widget) != nullptr);
    const double ratio = VelarinTheme::contrast(fg, bg);
    const double floor = isLarge(widget->font()) ? kLargeTextFloor : kTextFloor;
    if (ratio < floor) {
        problems << QStringLiteral("contrast %1:1 (%2 on %3) under %4: %5")
                        .arg(ratio, 0, 'f', 2)
                        .arg(fg.name(), bg.name())
                        .arg(floor)
                        .arg(describe(widget));
    }
}

void checkClipping(const QWidget* widget, QStringList& problems) {
    const QString text = textOf(widget);
    if (text.isEmpty() || text.contains(QChar(0x2026)) || qobject_cast<const ElidedLabel*>(widget)) {
        return; // elided text says so itself
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->textFormat() != Qt::PlainText && Qt::mightBeRichText(text)) {
            return;
        }
        const QRect room = label->contentsRect();
        const QFontMetrics metrics = label->fontMetrics();
        if (label->wordWrap()) {
            if (label->heightForWidth(label->width()) > label->height() + 1) {
                problems << QStringLiteral("wrapped text cut at the bottom (%1 > %2): %3")
                                .arg(label->heightForWidth(label->width()))
                                .arg(label->height())
                                .arg(describe(widget));
            }
            return;
        }
        const QStringList lines = text.split(QLatin1Char('\n'));
        int widest = 0;
        for (const QString& line : lines) {
            widest = std::max(widest, metrics.horizontalAdvance(line));
        }
        if (widest > room.width() + 1) {
            problems << QStringLiteral("text cut without an ellipsis (%1 > %2 px): %3")
                            .arg(widest)
                            .arg(room.width())
                            .arg(describe(widget));
        }
        if (metrics.height() * int(lines.size()) > room.height() + 2) {
            problems << QStringLiteral("text cut in height (%1 > %2 px): %3")
                            .arg(metrics.height() * int(lines.size()))
                            .arg(room.height())
                            .arg(describe(widget));
        }
        return;
    }
    if (qobject_cast<const QAbstractButton*>(widget)) {
        const QSize hint = widget->sizeHint();
        if (hint.width() > widget->width() + 2 || widget->minimumSizeHint().height() > widget->height() + 2) {
            problems << QStringLiteral("button text cut (%1x%2 needed, %3x%4 given): %5")
                            .arg(hint.width())
                            .arg(widget->minimumSizeHint().height())
                            .arg(widget->width())
                            .arg(widget->height())
                            .arg(describe(widget));
        }
    }
}

bool takesKeyboardFocus(const QWidget* widget) {
    return widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) &&
           !qobject_cast<const QScrollBar*>(widget) && widget->focusProxy() == nullptr;
}

// The standard controls whose focus the style draws: their sign must stand out at 3:1, not only
// differ (a faint tint of the selection colour differs too).
bool isStandardControl(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QCheckBox*>(widget) ||
           qobject_cast<const QRadioButton*>(widget) || qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QPushButton*>(widget);
}

// Pixels that changed by at least the 3:1 a symbol needs, inside `within` when it is given.
int visiblyChanged(const QImage& without, const QImage& with, const QList<QRect>& within = {}) {
    if (with.size() != without.size()) {
        return 0;
    }
    int count = 0;
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 0; x < with.width(); ++x) {
            if (!within.isEmpty() && std::none_of(within.begin(), within.end(),
                                                  [x, y](const QRect& box) { return box.contains(x, y); })) {
                continue;
            }
            if (VelarinTheme::contrast(with.pixelColor(x, y), without.pixelColor(x, y)) >= kLargeTextFloor) {
                ++count;
            }
        }
    }
    return count;
}

// Where a control's text stands, in `area`'s coordinates of `window`: its own text and that of the
// labels inside it, each as wide as it is drawn. Fields are left out: their caret is their focus.
QList<QRect> textBoxes(const QWidget* control, const QWidget* window, const QRect& area) {
    if (qobject_cast<const QLineEdit*>(control) || qobject_cast<const QComboBox*>(control) ||
        qobject_cast<const QAbstractScrollArea*>(control)) {
        return {};
    }
    QList<QRect> boxes;
    const auto add = [&](const QWidget* owner, const QRect& box) {
        if (!box.isEmpty()) {
            boxes.append(QRect(owner->mapTo(window, box.topLeft()), box.size()).translated(-area.topLeft()));
        }
    };
    if (const auto* button = qobject_cast<const QAbstractButton*>(control);
        button && !button->text().isEmpty()) {
        const QString text = QString(button->text()).remove(QLatin1Char('&'));
        const int width = std::min(button->fontMetrics().horizontalAdvance(text), button->width());
        if (qobject_cast<const QPushButton*>(button)) {
            // Centred in the button's face, a line high.
            const int height = button->fontMetrics().height();
            add(button, QRect((button->width() - width) / 2, (button->height() - height) / 2, width, height));
        } else if (!qobject_cast<const QCheckBox*>(button) && !qobject_cast<const QRadioButton*>(button) &&
                   !qobject_cast<const QToolButton*>(button)) {
            // A drawn button of its own: its title centred across it, anywhere in its height.
            add(button, QRect((button->width() - width) / 2, 0, width, button->height()));
        }
    }
    for (const QLabel* label : control->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty() || label->window() != window) {
            continue;
        }
        const auto* elided = qobject_cast<const ElidedLabel*>(label);
        const QString shown = elided ? elided->shownText() : label->text();
        const int flags = int(label->alignment()) | (label->wordWrap() ? int(Qt::TextWordWrap) : 0);
        add(label,
            label->fontMetrics().boundingRect(label->contentsRect(), flags, shown) & label->contentsRect());
    }
    // A ring may touch the text's box but not cross into it.
    for (QRect& box : boxes) {
        box.adjust(1, 1, -1, -1);
    }
    return boxes;
}

// Whether the control could be given the focus (and so was checked). Its surroundings are looked at
// too: a ring may stand outside the control.
bool checkFocus(QWidget* widget, QWidget* window, QStringList& problems) {
    const QRect shown = visibleRect(widget, window);
    if (shown.width() * 2 < widget->width() || shown.height() * 2 < widget->height()) {
        return false; // mostly scrolled out of view (a bubble at the edge of the timeline): no ring to see
    }
    if (widget->hasFocus()) {
        widget->clearFocus();
    }
    constexpr int kAround = 4;
    const QRect area = QRect(widget->mapTo(window, QPoint()), widget->size())
                           .adjusted(-kAround, -kAround, kAround, kAround) &
                       window->rect();
    const QImage without = window->grab(area).toImage();
    const QImage ownWithout = widget->grab().toImage();
    widget->setFocus(Qt::TabFocusReason);
    if (!widget->hasFocus()) {
        return false;
    }
    const QImage with = window->grab(area).toImage();
    const QImage ownWith = widget->grab().toImage();
    widget->clearFocus();
    if (with == without) {
        problems << QStringLiteral("no visible focus: %1").arg(describe(widget));
        return true;
    }
    // A ring along the control, not a caret: at least twice its height in pixels of 3:1, on the
    // control itself (as the style draws it) or around it.
    const int visible = std::max(visiblyChanged(ownWithout, ownWith), visiblyChanged(without, with));
    if (isStandardControl(widget) && visible < 2 * widget->height()) {
        problems << QStringLiteral("faint focus (%1 px at 3:1, %2 needed): %3")
                        .arg(visible)
                        .arg(2 * widget->height())
                        .arg(describe(widget));
    }
    const QList<QRect> text = textBoxes(widget, window, area);
    if (const int crossing = text.isEmpty() ? 0 : visiblyChanged(without, with, text); crossing > 0) {
        problems << QStringLiteral("focus ring cuts into the text (%1 px): %2")
                        .arg(crossing)
                        .arg(describe(widget));
    }
    return true;
}

QSet<QRgb> themeColours(bool dark) {
    QSet<QRgb> colours;
    for (int role = 0; role < VelarinTheme::kRoleCount; ++role) {
        colours.insert(VelarinTheme::color(VelarinTheme::Role(role), dark).rgba());
    }
    const QPalette palette = dark ? VelarinTheme::darkPalette() : VelarinTheme::lightPalette();
    for (int group = 0; group < QPalette::NColorGroups; ++group) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            colours.insert(palette.color(QPalette::ColorGroup(group), QPalette::ColorRole(role)).rgba());
        }
    }
    colours.insert(QColor(Qt::transparent).rgba());
    return colours;
}

void checkThemeColours(const QWidget* widget, const QSet<QRgb>& allowed, QStringList& problems) {
    static constexpr QPalette::ColorRole kRoles[] = {QPalette::WindowText, QPalette::ButtonText,
                                                     QPalette::Text,       QPalette::Window,
                                                     QPalette::Button,     QPalette::Base};
    for (const QPalette::ColorRole role : kRoles) {
        const QColor colour = widget->palette().color(QPalette::Active, role);
        if (!allowed.contains(colour.rgba())) {
            problems << QStringLiteral("colour %1 (role %2) is not the theme's: %3")
                            .arg(colour.name(QColor::HexArgb))
                            .arg(int(role))
                            .arg(describe(widget));
        }
    }
}

// The colour of a one-colour symbol (its fully opaque pixels agree); none for a picture of several
// colours or one with no opaque pixel.
std::optional<QRgb> symbolColour(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    std::optional<QRgb> colour;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) < 255) {
                continue;
            }
            if (colour && *colour != line[x]) {
                return std::nullopt;
            }
            colour = line[x];
        }
    }
    return colour;
}

// A symbol drawn once in the other appearance's colour (stale after a switch, or never themed).
void checkSymbolColour(const QWidget* widget, const QSet<QRgb>& allowed, QStringList& problems) {
    if (!widget->isEnabled()) {
        return;
    }
    QImage picture;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        picture = label->pixmap().toImage();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        if (!button->icon().isNull()) {
            picture = button->icon().pixmap(button->iconSize()).toImage();
        }
    }
    if (picture.isNull()) {
        return;
    }
    const std::optional<QRgb> colour = symbolColour(picture);
    if (colour && !allowed.contains(*colour)) {
        problems << QStringLiteral("symbol colour %1 is not the theme's: %2")
                        .arg(QColor::fromRgba(*colour).name(QColor::HexArgb), describe(widget));
    }
}

// What a user reads or clicks: texts and symbols, buttons, fields, and whatever takes the focus.
bool isControlOrText(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return !label->text().isEmpty() || !label->pixmap().isNull();
    }
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
           qobject_cast<const QComboBox*>(widget) || (widget->focusPolicy() & Qt::TabFocus);
}

} // namespace

QStringList covered(const QWidget* cover) {
    QWidget* window = cover->window();
    const QRect over = visibleRect(cover, window);
    if (!cover->isVisible() || over.isEmpty()) {
        return {};
    }
    QStringList problems;
    for (const QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget == cover || cover->isAncestorOf(widget) || widget->isAncestorOf(cover) ||
            widget->window() != window || !widget->isVisible() || !isControlOrText(widget)) {
            continue;
        }
        const QRect shown = visibleRect(widget, window);
        if (shown.intersects(over)) {
            problems << QStringLiteral("%1 %2 lies over %3 %4")
                            .arg(describe(cover), rectText(over), describe(widget), rectText(shown));
        }
    }
    return problems;
}

QStringList inspect(QWidget* window, bool dark) {
    QStringList problems;
    window = window->window();
    window->setAttribute(Qt::WA_KeyboardFocusChange, true);
    // Activation is asynchronous, and slower on a busy machine.
    window->activateWindow();
    static_cast<void>(QTest::qWaitForWindowActive(window));
    QApplication::processEvents();
    // Text is measured on what lies under it without a focus ring; the rings are checked below.
    QWidget* hadFocus = QApplication::focusWidget();
    if (hadFocus) {
        hadFocus->clearFocus();
    }
    const QImage image = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QSet<QRgb> allowed = themeColours(dark);

    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* widget : widgets) {
        // Sheets are children of the window they open over but are windows of their own: each is
        // inspected at its own stop.
        if (widget->window() != window || !widget->isVisible() || widget->width() <= 0 ||
            widget->height() <= 0 || visibleRect(widget, window).isEmpty()) {
            continue;
        }
        checkThemeColours(widget, allowed, problems);
        checkSymbolColour(widget, allowed, problems);
        if (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget)) {
            checkContrast(widget, window, image, dark, problems);
            checkClipping(widget, problems);
        }
    }
    int candidates = 0;
    int checked = 0;
    for (QWidget* widget : widgets) {
        if (widget->window() == window && widget->isVisible() && takesKeyboardFocus(widget) &&
            !visibleRect(widget, window).isEmpty()) {
            ++candidates;
            checked += checkFocus(widget, window, problems) ? 1 : 0;
        }
    }
    // A window that never took the focus would pass every control unchecked.
    if (candidates > 0 && checked == 0) {
        problems << QStringLiteral("the window never took the keyboard focus: no control was checked");
    }
    if (hadFocus) {
        hadFocus->setFocus();
    }
    problems.removeDuplicates();
    return problems;
}

} // namespace ScreenAudit
