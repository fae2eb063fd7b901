#include "calls/ui/CallCompactBanner.h"

#include "calls/CallService.h"
#include "calls/ui/CallWindowText.h"
#include "ui/ElidedLabel.h"
#include "ui/OverlaySlot.h"
#include "ui/Symbols.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

constexpr int kCapsuleHorizontal = 14;
constexpr int kCapsuleVertical = 9;
constexpr int kMediaSymbol = 16;
constexpr int kArrowSymbol = 11;
constexpr int kMaxTextWidth = 320;
// The least of the texts a banner in a narrow slot keeps before it elides them.
constexpr int kMinTextWidth = 72;
constexpr qreal kFillOpacity = 0.82;
constexpr qreal kShadowOpacity = 0.22;
constexpr int kShadowRadius = 6;
constexpr int kShadowOffset = 2;
constexpr int kBannerFocusWidth = 2;

// The strip is dark over either appearance: its texts take the colours made for the dark brand panel,
// which are the same in both.
void colour(QLabel* label, VelarinTheme::Role role) {
    // Set again after every appearance change, which would otherwise hand the label the
    // appearance's own text colour.
    ThemeBinding::follow(label, [label, role] {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, VelarinTheme::color(role, false));
        label->setPalette(palette);
    });
    // A label inside a button would otherwise draw in the button's text colour.
    label->setForegroundRole(QPalette::WindowText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
}

} // namespace

CallCompactBanner::CallCompactBanner(const QUuid& profileID, CallService& calls, OpenWindow openWindow,
                                     QWidget* over)
    : QAbstractButton(over)
    , m_profileID(profileID)
    , m_calls(&calls)
    , m_openWindow(std::move(openWindow)) {
    setObjectName(QStringLiteral("callCompactBanner"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(QStringLiteral("Открыть окно звонка"));

    m_symbol = new QLabel(this);
    colour(m_symbol, VelarinTheme::Role::OnBrand);
    m_name = new ElidedLabel(QString(), this);
    m_name->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Callout, QFont::DemiBold, font()));
    colour(m_name, VelarinTheme::Role::OnBrand);
    m_status = new ElidedLabel(QString(), this);
    m_status->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font()));
    colour(m_status, VelarinTheme::Role::OnBrandSecondary);
    m_arrow = new QLabel(this);
    colour(m_arrow, VelarinTheme::Role::OnBrand);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->addWidget(m_name);
    texts->addWidget(m_status);
    auto* row = new QHBoxLayout(this);
    row->setSpacing(kSpacing);
    row->setContentsMargins(kPadding + kCapsuleHorizontal, kPadding + kCapsuleVertical,
                            kPadding + kCapsuleHorizontal, kPadding + kCapsuleVertical);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    row->addLayout(texts, 1);
    row->addWidget(m_arrow, 0, Qt::AlignVCenter);

    // Opening the window is the whole action; the application is not brought forward for it.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_openWindow) {
            m_openWindow(m_profileID);
        }
    });
    connect(&calls, &CallService::stateChanged, this, &CallCompactBanner::refresh);
    over->installEventFilter(this);
    refresh();
}

void CallCompactBanner::refresh() {
    if (!m_calls) {
        hide();
        return;
    }
    const CallState& state = m_calls->state();
    m_video = state.media == CallState::Media::Video;
    if (state.callID) {
        drawSymbols();
    }
    m_name->setText(CallWindowText::peerName(state));
    m_status->setText(CallWindowText::compactStatus(state));
    m_status->setVisible(!m_status->text().isEmpty());
    // Present in every phase while the call has an id, the final one included.
    setVisible(state.callID.has_value());
    place();
}

// Every tab has a banner and few ever show one: the symbols are drawn when the first call shows it.
void CallCompactBanner::drawSymbols() {
    const QColor colour = VelarinTheme::color(VelarinTheme::Role::OnBrand, false);
    if (m_arrow->pixmap().isNull()) {
        m_arrow->setPixmap(
            Symbols::icon(Symbols::arrowUpRightSquare, colour).pixmap(kArrowSymbol, kArrowSymbol));
    }
    if (m_drawnVideo != m_video) {
        m_symbol->setPixmap(Symbols::icon(m_video ? Symbols::videoFill : Symbols::phoneFill, colour)
                                .pixmap(kMediaSymbol, kMediaSymbol));
        m_drawnVideo = m_video;
    }
}

int CallCompactBanner::textWidth() const {
    return std::min(kMaxTextWidth, std::max(m_name->fontMetrics().horizontalAdvance(m_name->text()),
                                            m_status->fontMetrics().horizontalAdvance(m_status->text())) +
                                       2);
}

QSize CallCompactBanner::sizeHint() const {
    const int width =
        2 * (kPadding + kCapsuleHorizontal) + kMediaSymbol + kSpacing + textWidth() + kSpacing + kArrowSymbol;
    const int textHeight =
        m_name->fontMetrics().height() + (m_status->isVisible() ? 1 + m_status->fontMetrics().height() : 0);
    const int height = 2 * (kPadding + kCapsuleVertical) + std::max(kMediaSymbol, textHeight);
    return {width, height};
}

OverlaySlot* CallCompactBanner::shownSlot() const {
    QWidget* over = parentWidget();
    if (!over) {
        return nullptr;
    }
    for (OverlaySlot* slot : over->findChildren<OverlaySlot*>(OverlaySlots::kCallPill)) {
        if (slot->isVisible()) {
            return slot;
        }
    }
    return nullptr;
}

void CallCompactBanner::place() {
    QWidget* over = parentWidget();
    OverlaySlot* slot = over && !isHidden() ? shownSlot() : nullptr;
    if (m_slot && m_slot != slot) {
        m_slot->reserve({}, {});
    }
    m_slot = slot;
    if (!over || isHidden()) {
        return;
    }
    const QSize hint = sizeHint();
    if (slot) {
        // Room for the whole banner, its clear padding included (a click there opens the call
        // window), or across for its symbols and the start of its texts, which elide.
        const int narrowest = hint.width() - std::max(0, textWidth() - kMinTextWidth);
        slot->reserve({narrowest, hint.height()}, hint);
        const QRect room(slot->mapTo(over, QPoint(0, 0)), slot->size());
        const int width = std::min(hint.width(), std::max(room.width(), narrowest));
        setGeometry(room.x() + (room.width() - width) / 2, room.y() + (room.height() - hint.height()) / 2,
                    width, hint.height());
    } else {
        const int width = std::min(hint.width(), over->width());
        setGeometry((over->width() - width) / 2, 0, width, hint.height());
    }
    raise();
}

bool CallCompactBanner::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded ||
         event->type() == OverlaySlot::changedEvent())) {
        place();
    }
    return QAbstractButton::eventFilter(watched, event);
}

QRect CallCompactBanner::capsule() const {
    return rect().adjusted(kPadding, kPadding, -kPadding, -kPadding);
}

void CallCompactBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = capsule();
    const qreal radius = shape.height() / 2;
    // A soft shadow below: rings of falling strength, widest first.
    painter.setPen(Qt::NoPen);
    for (int ring = kShadowRadius; ring > 0; --ring) {
        const qreal strength = kShadowOpacity * (1.0 - qreal(ring) / (kShadowRadius + 1)) / 2;
        painter.setBrush(QColor::fromRgbF(0, 0, 0, float(strength)));
        const QRectF spread = shape.adjusted(-ring, -ring + kShadowOffset, ring, ring + kShadowOffset);
        painter.drawRoundedRect(spread, radius + ring, radius + ring);
    }
    QColor fill = QColor::fromRgbF(0, 0, 0, float(kFillOpacity));
    if (isDown()) {
        fill.setAlphaF(1.0f);
    }
    painter.setBrush(fill);
    painter.drawRoundedRect(shape, radius, radius);
    if (underMouse() && !isDown()) {
        painter.setBrush(
            VelarinTheme::withOpacity(VelarinTheme::color(VelarinTheme::Role::OnBrand, false), 0.08));
        painter.drawRoundedRect(shape, radius, radius);
    }
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(VelarinTheme::color(VelarinTheme::Role::Focus, palette()), kBannerFocusWidth));
        painter.drawRoundedRect(shape.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
    }
}
