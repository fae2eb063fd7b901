/*
 * Lays out and paints one card. The constructor puts the symbol and a trailing stretch into the
 * row, the addElement() overloads slip content in between, and paintEvent() draws the rounded
 * background under them. Both overloads count on the stretch staying the last item.
 */
#include "chat/pairing/ui/PairingCard.h"

#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kHorizontalPadding = 12;
constexpr int kVerticalPadding = 9;
constexpr int kSpacing = 10;
constexpr int kSymbolSide = 16;
constexpr qreal kCornerRadius = 12;
constexpr qreal kShadowOpacity = 0.12;
constexpr qreal kShadowRadius = 5;
constexpr qreal kShadowOffset = 2;

} // namespace

PairingCard::PairingCard(QLatin1StringView symbol, VelarinTheme::Role tint, QWidget* parent)
    : QFrame(parent)
    , m_symbol(symbol)
    , m_tint(tint) {
    setObjectName(QStringLiteral("pairingCard"));
    setMaximumWidth(kMaximumWidth);
    setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font()));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(VelarinTheme::withOpacity(Qt::black, kShadowOpacity));
    // The blur radius is twice the design radius: 2 * 5 gives 10.
    shadow->setBlurRadius(2 * kShadowRadius);
    shadow->setOffset(0, kShadowOffset);
    setGraphicsEffect(shadow);

    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(kHorizontalPadding, kVerticalPadding, kHorizontalPadding, kVerticalPadding);
    m_row->setSpacing(kSpacing);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("pairingCardSymbol"));
    ThemeBinding::symbol(icon, symbol, tint, kSymbolSide);
    m_row->addWidget(icon, 0, Qt::AlignVCenter);
    m_row->addStretch(1);
}

void PairingCard::addElement(QWidget* element) {
    // count() - 1 is the stretch's index. A new card holds symbol and stretch, count 2, so the
    // first element goes to index 1 and the next to 2, in the order added.
    m_row->insertWidget(m_row->count() - 1, element, 0, Qt::AlignVCenter);
}

void PairingCard::addElement(QLayout* element) {
    m_row->insertLayout(m_row->count() - 1, element);
}

// Replaces the frame's own painting. The colour is looked up from the palette on every paint, so a
// repaint after a palette change uses the new one.
void PairingCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(path, VelarinTheme::card(palette()));
}
