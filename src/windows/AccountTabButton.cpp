/*
 * Shows one presentation value as a row of child widgets and turns clicks into two signals. Data
 * comes in through setPresentation, which stores the value and calls refresh to push it into the
 * labels, icons and buttons; paintEvent reads the same stored value for the fill and outline. The
 * select area covers everything but the close button, and the widgets on it let the mouse through,
 * so a click anywhere there counts as selecting. A palette change runs refresh again, because the
 * icons carry their colours with them.
 */
#include "windows/AccountTabButton.h"
#include "ui/FocusRing.h"
#include "ui/ThemeBinding.h"

#include "ui/ActivitySpinner.h"
#include "ui/Symbols.h"
#include "ui/VelarinTheme.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kSymbolSide = 16;
constexpr int kCallSymbolSide = 14;
constexpr int kCloseSymbolSide = 9;
constexpr int kSpinnerSide = 12;
// Both widths leave out the leading padding, which the constructor adds: the select area runs from
// 115 + 12 = 127 to 195 + 12 = 207.
constexpr int kRowMinimumWidth = 115;
constexpr int kRowMaximumWidth = 195;
constexpr int kLeadingPadding = 12;
constexpr int kVerticalPadding = 8;
constexpr int kClosePadding = 10;
constexpr qreal kCornerRadius = 10;

// The select area: a button whose whole padded row takes clicks. It never toggles itself: whether
// it shows as selected is the tab's state, set from outside.
class SelectArea final : public QAbstractButton {
public:
    explicit SelectArea(QWidget* parent)
        : QAbstractButton(parent) {
        // Checkable only so that the selected state can be carried as the checked state.
        setCheckable(true);
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    // Qt calls this on a click to flip the checked state. Left empty, the state changes only
    // through setChecked in refresh, so a click that selects nothing leaves no false mark.
    void nextCheckState() override {}
    // Draws nothing: the visible content is the child widgets, and the rounded background belongs
    // to the tab button behind.
    void paintEvent(QPaintEvent*) override {}
};

// The count of things waiting, on a faint capsule; padded 5 on either side.
class CountBadge final : public QLabel {
public:
    explicit CountBadge(QWidget* parent)
        : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption2, QFont::Bold, font()));
        setContentsMargins(5, 0, 5, 0);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF capsule(rect());
        QPainterPath path;
        // A radius of half the height makes the ends full half circles, 8 for a badge 16 tall.
        path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        painter.fillPath(path, VelarinTheme::quaternary(palette()));
        // The label opens its own painter on this widget, and only one may be active at a time, so
        // this one ends first. The text then lands on top of the capsule.
        painter.end();
        QLabel::paintEvent(event);
    }
};

QLabel* makeLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    // Titles are account nicknames: never read as markup.
    label->setTextFormat(Qt::PlainText);
    // Clicks fall through to the select area beneath instead of stopping at the label.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

AccountTabButton::AccountTabButton(QWidget* parent)
    : QWidget(parent) {
    m_select = new SelectArea(this);
    FocusRing::attach(m_select);
    m_symbol = makeLabel(m_select);
    m_symbol->setFixedSize(kSymbolSide, kSymbolSide);
    m_title = makeLabel(m_select);
    m_title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Callout, QFont::Medium, font()));
    m_shortID = makeLabel(m_select);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_shortID->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption2, QFont::Normal, mono));
    ThemeBinding::foreground(m_shortID, VelarinTheme::Role::Secondary);
    // Both lines are one font line tall whatever their glyphs ("й" reaches higher than "А"), and
    // the id line keeps its room while hidden: every tab, and so the bar, has one height whether
    // or not an id is shown yet.
    m_title->setFixedHeight(QFontMetrics(m_title->font()).height());
    m_shortID->setFixedHeight(QFontMetrics(m_shortID->font()).height());
    QSizePolicy keepRoom = m_shortID->sizePolicy();
    // Without this the layout would close the gap when refresh hides the line.
    keepRoom.setRetainSizeWhenHidden(true);
    m_shortID->setSizePolicy(keepRoom);
    m_spinner = new ActivitySpinner(kSpinnerSide, m_select);
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_call = makeLabel(m_select);
    m_call->setFixedSize(kCallSymbolSide, kCallSymbolSide);
    m_badge = new CountBadge(m_select);
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_title);
    column->addWidget(m_shortID);

    auto* row = new QHBoxLayout(m_select);
    row->setSpacing(8);
    // No right margin: the close button follows directly and brings its own padding.
    row->setContentsMargins(kLeadingPadding, kVerticalPadding, 0, kVerticalPadding);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    row->addLayout(column, 1);
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);
    row->addWidget(m_call, 0, Qt::AlignVCenter);
    row->addWidget(m_badge, 0, Qt::AlignVCenter);
    m_select->setMinimumWidth(kRowMinimumWidth + kLeadingPadding);
    m_select->setMaximumWidth(kRowMaximumWidth + kLeadingPadding);
    m_select->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    m_close = new QToolButton(this);
    m_close->setAutoRaise(true);
    m_close->setIconSize(QSize(kCloseSymbolSide, kCloseSymbolSide));
    // The padding is part of the button, so the clickable square is 9 + 2 * 10 = 29 wide around a
    // small cross.
    m_close->setFixedSize(kCloseSymbolSide + 2 * kClosePadding, kCloseSymbolSide + 2 * kClosePadding);
    m_close->setFocusPolicy(Qt::TabFocus);

    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_select);
    layout->addWidget(m_close, 0, Qt::AlignVCenter);
    // Held at its size hint, so many tabs make the row wider and scrollable instead of squeezing
    // each button.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    connect(m_select, &QAbstractButton::clicked, this, &AccountTabButton::selectClicked);
    connect(m_close, &QToolButton::clicked, this, &AccountTabButton::closeClicked);
    // Shows the default presentation. It cannot be left to setPresentation, which returns early
    // when given a value equal to the default.
    refresh();
}

QAbstractButton* AccountTabButton::selectButton() const {
    return m_select;
}

void AccountTabButton::setPresentation(const AccountTabPresentation& presentation) {
    // The bar calls this on many signals that often change nothing visible; equal values skip the
    // relabelling and the new icons.
    if (presentation == m_presentation) {
        return;
    }
    m_presentation = presentation;
    refresh();
}

void AccountTabButton::refresh() {
    const AccountTabPresentation& p = m_presentation;
    const QPalette& colours = palette();
    const QColor symbolColour = VelarinTheme::color(
        p.selected ? VelarinTheme::Role::AccentMark : VelarinTheme::Role::Secondary, colours);
    m_symbol->setPixmap(Symbols::icon(p.personSymbol(), symbolColour).pixmap(kSymbolSide, kSymbolSide));

    const QFontMetrics titleMetrics(m_title->font());
    // One line at most: a long nickname is cut, the whole of it stays in the tooltip.
    const int titleRoom = kRowMaximumWidth - kSymbolSide - 8 - 8 - 24;
    // The room is 195 - 16 - 8 - 8 - 24 = 139 and does not depend on which status item shows. A
    // title that fits comes back unchanged, which is what the tooltip's comparison below relies
    // on.
    m_title->setText(titleMetrics.elidedText(p.title, Qt::ElideRight, titleRoom));
    // Tooltips read anything that looks like markup as markup: the nickname goes in escaped.
    m_title->setToolTip(
        m_title->text() == p.title ? QString() : QStringLiteral("<qt>%1</qt>").arg(p.title.toHtmlEscaped()));
    m_shortID->setText(p.shortIDText());
    m_shortID->setVisible(p.shortID.has_value());

    // One value decides all three widgets, so at most one of the spinner, call symbol and badge is
    // visible.
    const auto item = p.statusItem();
    m_spinner->setVisible(item == AccountTabPresentation::StatusItem::Progress);
    m_call->setVisible(item == AccountTabPresentation::StatusItem::Call);
    if (item == AccountTabPresentation::StatusItem::Call) {
        m_call->setPixmap(
            Symbols::icon(Symbols::phoneFill, VelarinTheme::color(VelarinTheme::Role::Positive, colours))
                .pixmap(kCallSymbolSide, kCallSymbolSide));
    }
    m_badge->setVisible(item == AccountTabPresentation::StatusItem::Badge);
    m_badge->setText(p.badgeText());

    // Setting the state from code does not emit clicked, so a refresh cannot come back to the bar
    // as a selection.
    m_select->setChecked(p.selected);
    m_select->setAccessibleName(p.accessibleName());

    m_close->setIcon(Symbols::icon(Symbols::xmark, VelarinTheme::secondary(colours)));
    m_close->setEnabled(p.canClose);
    m_close->setToolTip(p.closeToolTip());
    m_close->setAccessibleName(p.closeAccessibleName());
    // The fill and outline depend on the selected flag but are painted by this widget itself, so
    // changing the children is not enough to redraw them.
    update();
}

void AccountTabButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 1-point outline sits inside the widget, on the half-pixel grid.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(frame, kCornerRadius, kCornerRadius);
    // An unselected tab is not filled, so the bar's background shows through and only the faint
    // outline remains.
    if (m_presentation.selected) {
        painter.fillPath(path, VelarinTheme::card(palette()));
    }
    const QColor outline = m_presentation.selected
                               ? VelarinTheme::withOpacity(VelarinTheme::accent(), 0.55)
                               : VelarinTheme::withOpacity(VelarinTheme::secondary(palette()), 0.18);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(path);
}

void AccountTabButton::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // Called directly, because setPresentation would see an unchanged value and keep the icons
        // in the old colours.
        refresh();
    }
}
