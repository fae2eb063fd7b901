/*
 * Draws a call control from the last CallControl it was given. `setControl` stores that value and
 * passes the caption to a child label, while `paintEvent` reads the stored symbol and disc kind
 * each time and adds the pressed, hovered, disabled and focused looks. The size hint, the disc's
 * rectangle and the caption's geometry are all computed from the same constants, so a change to
 * one of these has to fit the others.
 */
#include "calls/ui/CallRoundButton.h"

#include "calls/ui/CallStage.h"
#include "ui/PlainLabel.h"
#include "ui/Symbols.h"
#include "ui/VelarinTheme.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>

namespace {

constexpr qreal kNeutralOpacity = 0.18;
constexpr qreal kDisabledOpacity = 0.4;
constexpr int kRingWidth = 2;

} // namespace

CallRoundButton::CallRoundButton(QWidget* parent)
    : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    m_caption = plainLabel(QString(), this, PlainLabel::Centred);
    // Lets a press on the caption reach the button under it instead of ending at the label.
    m_caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Drawn on the stage, not on a button face: the stage's text colour, not the button's.
    m_caption->setForegroundRole(QPalette::WindowText);
    m_caption->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption2, QFont::Normal, font()));
    QPalette palette = m_caption->palette();
    palette.setColor(QPalette::WindowText, CallStage::colour(VelarinTheme::Role::Text));
    m_caption->setPalette(palette);
}

void CallRoundButton::prepareSymbol(QLatin1StringView symbol, qreal scale) {
    // Through a painter, as paintEvent draws it: the drawn picture is kept under the same size, scale
    // and colour.
    QImage scratch(QSize(kSymbol, kSymbol) * scale, QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, the painter works in logical units: at scale 2 the image is 44 by 44
    // pixels while the rectangle below stays 22 by 22.
    scratch.setDevicePixelRatio(scale);
    scratch.fill(Qt::transparent);
    QPainter painter(&scratch);
    Symbols::icon(symbol, CallStage::colour(VelarinTheme::Role::Text))
        .paint(&painter, QRect(0, 0, kSymbol, kSymbol));
}

void CallRoundButton::setControl(const CallControl& control) {
    m_control = control;
    m_caption->setText(control.title);
    setAccessibleName(control.title);
    setEnabled(control.enabled);
    updateGeometry();
    // New text brings no resize event of its own when the button keeps its size, so the caption is
    // laid out by hand; the null event makes the handler skip the base class.
    resizeEvent(nullptr);
    update();
}

void CallRoundButton::setCaptionWraps(bool wraps) {
    m_caption->setWordWrap(wraps);
    updateGeometry();
}

QSize CallRoundButton::sizeHint() const {
    // Never narrower than its caption: a caption is never cut.
    const int width = m_caption->wordWrap()
                          ? kWidth
                          : std::max(kWidth, m_caption->fontMetrics().horizontalAdvance(m_control.title) + 4);
    const int captionHeight =
        m_caption->wordWrap() ? m_caption->heightForWidth(width) : m_caption->fontMetrics().height();
    // Ring, disc, gap and caption from top to bottom: with a caption 15 high this gives 2 + 52 + 7
    // + 15 = 76. `resizeEvent` puts the caption at the same offset, 61.
    return {width, kDisc + kSpacing + captionHeight + kRingWidth};
}

QRect CallRoundButton::discRect() const {
    // Starts kRingWidth below the top edge, which leaves the focus ring room above the disc. At
    // the width of 76 the disc begins at x = 12.
    return {(width() - kDisc) / 2, kRingWidth, kDisc, kDisc};
}

QColor CallRoundButton::discColour() const {
    using Disc = CallControl::Disc;
    switch (m_control.disc) {
    case Disc::Neutral:
        return VelarinTheme::withOpacity(CallStage::colour(VelarinTheme::Role::Text), kNeutralOpacity);
    case Disc::Warning:
        return VelarinTheme::orange(VelarinTheme::darkPalette());
    case Disc::Negative:
        return VelarinTheme::negative();
    case Disc::Positive:
        return VelarinTheme::positive();
    }
    return {};
}

void CallRoundButton::resizeEvent(QResizeEvent* event) {
    if (event) {
        QAbstractButton::resizeEvent(event);
    }
    const int top = kRingWidth + kDisc + kSpacing;
    m_caption->setGeometry(0, top, width(), height() - top);
}

void CallRoundButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        m_caption->setEnabled(isEnabled());
    }
}

bool CallRoundButton::hitButton(const QPoint& position) const {
    // The whole rectangle takes the click, including the caption and the corners outside the round
    // disc.
    return rect().contains(position);
}

void CallRoundButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        // Dims the disc and the symbol only; the caption is a child widget and paints itself.
        painter.setOpacity(kDisabledOpacity);
    }
    QColor fill = discColour();
    // Pressed is tested before hovered, since a button held down by the mouse is usually under it
    // too.
    if (isDown()) {
        fill = fill.darker(125);
    } else if (isEnabled() && underMouse()) {
        fill = fill.lighter(118);
    }
    const QRect disc = discRect();
    const auto drawDisc = [fill](QPainter& on, const QRect& where) {
        on.setRenderHint(QPainter::Antialiasing);
        on.setPen(Qt::NoPen);
        on.setBrush(fill);
        on.drawEllipse(where);
    };
    if (isEnabled()) {
        // Enabled discs come from a picture made once per colour; a dimmed one is drawn in place, as
        // a dimmed copy of the picture would round its edge differently.
        painter.drawPixmap(disc.topLeft(),
                           CallStage::picture(QStringLiteral("disc-") + fill.name(QColor::HexArgb),
                                              disc.size(), devicePixelRatioF(),
                                              [&drawDisc, side = disc.size()](QPainter& on) {
                                                  // The picture has its own origin, so the disc is
                                                  // drawn at 0, 0 there and not at its place in the
                                                  // button. The key holds the final fill with its
                                                  // alpha, which gives pressed and hovered shades
                                                  // pictures of their own.
                                                  drawDisc(on, QRect(QPoint(), side));
                                              }));
    } else {
        drawDisc(painter, disc);
    }
    // QRect::center rounds down for an even side, hence the added 1: in a disc from 0 to 51 the
    // centre is 25, the symbol starts at 25 - 11 + 1 = 15, and 15 pixels stay free on both sides.
    const QRect symbol(disc.center().x() - kSymbol / 2 + 1, disc.center().y() - kSymbol / 2 + 1, kSymbol,
                       kSymbol);
    Symbols::icon(m_control.symbol, CallStage::colour(VelarinTheme::Role::Text)).paint(&painter, symbol);
    if (hasFocus()) {
        painter.setOpacity(1);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(CallStage::colour(VelarinTheme::Role::Focus), kRingWidth));
        // The pen is centred on an ellipse one pixel outside the disc, so a ring 2 wide covers the
        // two pixels around it and none of the disc.
        painter.drawEllipse(QRectF(disc).adjusted(-1, -1, 1, 1));
    }
}
