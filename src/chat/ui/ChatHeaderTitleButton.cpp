/*
 * Draws a clickable block of stacked labels: a title, a fixed encryption line and a safety line
 * that starts hidden. The constructor sets fonts, colours and layout once; setTitle and
 * setSafetyNumber then change the texts and call updateGeometry, so that the parent layout asks
 * sizeHint for the new width. The labels draw the text themselves, and paintEvent only puts a
 * rounded backdrop behind them.
 */
#include "chat/ui/ChatHeaderTitleButton.h"

#include "ui/ElidedLabel.h"
#include "ui/FocusRing.h"
#include "ui/PlainToolTip.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kTitleInset = 6;
constexpr qreal kTitleCorner = 6;

} // namespace

ChatHeaderTitleButton::ChatHeaderTitleButton(QWidget* parent)
    : QAbstractButton(parent) {
    setObjectName(QStringLiteral("conversationTitleButton"));
    setToolTip(QStringLiteral("Открыть ссылки, фотографии и файлы из диалога"));
    setAccessibleDescription(toolTip());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    m_title = new ElidedLabel(QString(), this);
    m_title->setObjectName(QStringLiteral("conversationHeaderTitle"));
    m_title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Headline, QFont::DemiBold, font()));
    m_encryption =
        new ElidedLabel(QStringLiteral("End-to-end шифрование · ключи только на устройствах"), this);
    m_encryption->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font()));
    ThemeBinding::foreground(m_encryption, VelarinTheme::Role::Secondary);
    // The button's own tooltip names its action; only the safety line shows a tooltip of its own.
    for (QLabel* label : {static_cast<QLabel*>(m_title), static_cast<QLabel*>(m_encryption)}) {
        // Hover and clicks on these texts go straight to the button. m_safety is left out because
        // Qt looks past a mouse-transparent widget, tooltip included.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // Elided too, beside a call's pill in a narrow window; its tooltip keeps the whole number.
    m_safety = new ElidedLabel(QString(), this);
    m_safety->setObjectName(QStringLiteral("conversationSafetyNumber"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // This font comes from the system, not from VelarinTheme::font, so its size is set by hand;
    // setPixelSize takes whole pixels, hence the rounding.
    mono.setPixelSize(qRound(VelarinTheme::pixelSize(VelarinTheme::TextStyle::Caption2)));
    m_safety->setFont(mono);
    ThemeBinding::foreground(m_safety, VelarinTheme::Role::Secondary);
    m_safety->hide();

    FocusRing::attach(this);
    auto* texts = new QVBoxLayout(this);
    texts->setContentsMargins(kTitleInset, kTitleInset, kTitleInset, kTitleInset);
    texts->setSpacing(2);
    texts->addWidget(m_title);
    texts->addWidget(m_encryption);
    texts->addWidget(m_safety);
}

QLabel* ChatHeaderTitleButton::safetyNumber() const {
    return m_safety;
}

void ChatHeaderTitleButton::setTitle(const QString& title) {
    m_title->setText(title);
    setAccessibleName(title);
    updateGeometry();
}

void ChatHeaderTitleButton::setSafetyNumber(const std::optional<chat_header::SafetyNumberLine>& line) {
    m_safety->setVisible(line.has_value());
    // Without a value the text and tooltip are cleared too, so no earlier number lingers in the
    // hidden label.
    m_safety->setText(line ? line->text : QString());
    m_safety->setToolTip(line ? plainToolTip(line->tooltip) : QString());
    updateGeometry();
}

QSize ChatHeaderTitleButton::sizeHint() const {
    int width = 0;
    for (const QLabel* label : {static_cast<const QLabel*>(m_title), static_cast<const QLabel*>(m_encryption),
                                static_cast<const QLabel*>(m_safety)}) {
        // isHidden rather than !isVisible: before the window is first shown no label is visible,
        // and the width would come out as 0. With advances of 120 and 210 and the safety line
        // hidden, the width is 211 plus margins of 6 and 6, so 223.
        if (!label->isHidden()) {
            width = std::max(width, label->fontMetrics().horizontalAdvance(label->text()) + 1);
        }
    }
    const QMargins margins = layout()->contentsMargins();
    return {width + margins.left() + margins.right(), layout()->sizeHint().height()};
}

QSize ChatHeaderTitleButton::minimumSizeHint() const {
    return layout()->minimumSize();
}

void ChatHeaderTitleButton::paintEvent(QPaintEvent*) {
    // At rest nothing is painted, and the parent's background shows through.
    if (!isDown() && !underMouse()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kTitleCorner, kTitleCorner);
    painter.fillPath(shape, VelarinTheme::color(VelarinTheme::Role::Fill, palette()));
}
