/*
 * Lets the user pick a number of hours, asks the session for an invitation link and shows the
 * result. Input changes either the hours or the stored state, and render() then rewrites the
 * widgets from those two and the session's busy flag. A creation runs from create() through the
 * session's action to finishCreate(), which applies the outcome to the state and renders. The
 * constructor builds the widgets before its closing render() call, because render() uses their
 * pointers unchecked.
 */
#include "screens/InviteView.h"

#include "core/Async.h"
#include "live/LiveSession.h"
#include "screens/ErrorText.h"
#include "screens/logic/InviteOptions.h"
#include "ui/Symbols.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroTask>

namespace {

// Used for the box's margins and again in render() to work out the link's width, so both places
// must keep using the same value.
constexpr int kLinkPadding = 8;
constexpr int kLinkCornerRadius = 8;
constexpr qreal kLinkFillOpacity = 0.35;

// Holding the button repeats its clicked signal, so the hours keep moving until render() disables
// the button at the end of the range.
QToolButton* stepButton(const QString& text, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setAutoRepeat(true);
    return button;
}

} // namespace

InviteView::InviteView(LiveSession& session, QWidget* parent)
    : SheetDialog(QString::fromUtf8("Пригласить друга"), kWidth, parent)
    , m_session(session)
    , m_hours(InviteOptions::kDefaultHours) {
    setObjectName(QStringLiteral("inviteSheet"));

    // The stepper: its label carries the value, the two buttons stop at the ends of the range.
    m_hoursLabel = new QLabel(this);
    m_hoursLabel->setObjectName(QStringLiteral("hoursLabel"));
    m_hoursLabel->setTextFormat(Qt::PlainText);
    m_decrement = stepButton(QString::fromUtf8("−"), QStringLiteral("hoursDecrement"), this);
    m_increment = stepButton(QStringLiteral("+"), QStringLiteral("hoursIncrement"), this);
    // The handlers may ask for a value just outside the range; setHours() clamps it.
    connect(m_decrement, &QToolButton::clicked, this, [this] { setHours(m_hours - 1); });
    connect(m_increment, &QToolButton::clicked, this, [this] { setHours(m_hours + 1); });
    auto* stepper = new QHBoxLayout;
    stepper->setSpacing(6);
    stepper->addWidget(m_hoursLabel);
    stepper->addWidget(m_decrement);
    stepper->addWidget(m_increment);
    stepper->addStretch();
    content()->addLayout(stepper);

    m_linkBox = new QFrame(this);
    m_linkBox->setObjectName(QStringLiteral("inviteLinkBox"));
    // The colour is looked up inside the callback, so each run uses the appearance of that moment.
    ThemeBinding::follow(m_linkBox, [box = m_linkBox] {
        const QColor fill = VelarinTheme::withOpacity(
            VelarinTheme::color(VelarinTheme::Role::Fill, ThemeBinding::isDark()), kLinkFillOpacity);
        // The ID selector keeps the background and corners on the frame and off the label inside
        // it. HexArgb carries the alpha; the default colour name would drop the opacity.
        box->setStyleSheet(QStringLiteral("QFrame#inviteLinkBox { background: %1; border-radius: %2px; }")
                               .arg(fill.name(QColor::HexArgb))
                               .arg(kLinkCornerRadius));
    });
    m_link = new QLabel(m_linkBox);
    m_link->setObjectName(QStringLiteral("inviteLink"));
    m_link->setTextFormat(Qt::PlainText);
    m_link->setWordWrap(true);
    m_link->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Only the point size comes from the Callout style; the family is the system's fixed-width
    // one.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(
        VelarinTheme::font(VelarinTheme::TextStyle::Callout, QFont::Normal, font()).pointSizeF());
    m_link->setFont(mono);
    auto* linkLayout = new QVBoxLayout(m_linkBox);
    linkLayout->setContentsMargins(kLinkPadding, kLinkPadding, kLinkPadding, kLinkPadding);
    linkLayout->addWidget(m_link);
    content()->addWidget(m_linkBox);

    // No share sheet here: sharing offers the clipboard and the browser.
    m_share = new QPushButton(Symbols::icon(Symbols::squareAndArrowUp),
                              QString::fromUtf8("Поделиться ссылкой"), this);
    m_share->setObjectName(QStringLiteral("shareLinkButton"));
    // Push buttons in a dialog are auto-default, so this one would otherwise answer Enter while it
    // has the focus.
    m_share->setAutoDefault(false);
    auto* menu = new QMenu(m_share);
    m_copyAction = menu->addAction(Symbols::icon(Symbols::docOnDoc), QString::fromUtf8("Скопировать ссылку"));
    m_copyAction->setObjectName(QStringLiteral("copyLinkAction"));
    m_openAction = menu->addAction(QString::fromUtf8("Открыть в браузере"));
    m_openAction->setObjectName(QStringLiteral("openLinkAction"));
    connect(m_copyAction, &QAction::triggered, this, &InviteView::copyLink);
    connect(m_openAction, &QAction::triggered, this, &InviteView::openLink);
    // With a menu set, a press opens the menu, so the button needs no clicked handler of its own.
    m_share->setMenu(menu);
    content()->addWidget(m_share, 0, Qt::AlignLeft);

    setDismissButton(QString::fromUtf8("Закрыть"))->setObjectName(QStringLiteral("inviteCloseButton"));
    QPushButton* createButton = setPrimaryButton(QString::fromUtf8("Создать ссылку"));
    createButton->setObjectName(QStringLiteral("createInviteButton"));
    connect(createButton, &QPushButton::clicked, this, &InviteView::create);
    // The busy flag belongs to the session, so an action started elsewhere also switches this
    // sheet's create button.
    connect(&m_session, &LiveSession::busyChanged, this, &InviteView::render);
    render();
}

// Only the clamped value is stored, and create() relies on that: it sends m_hours without another
// check.
void InviteView::setHours(int hours) {
    m_hours = InviteOptions::clampedHours(hours);
    render();
}

void InviteView::create() {
    // The hours are copied into the request here, so stepping the value afterwards does not change
    // a request already under way.
    const QJsonObject data{{QStringLiteral("hours"), m_hours}};
    async::detach(*this, outcomeOf(m_session.action(QStringLiteral("create_invite"), data)),
                  [this](const ActionOutcome& outcome) { finishCreate(outcome); });
}

void InviteView::finishCreate(const ActionOutcome& outcome) {
    // The state comes first, because render() takes both the link and the error from it.
    m_state.apply(outcome);
    render();
}

void InviteView::copyLink() {
    // Without an invitation the clipboard keeps what it had.
    if (m_state.invite) {
        QGuiApplication::clipboard()->setText(InviteOptions::linkText(*m_state.invite));
    }
}

void InviteView::openLink() {
    // The same test enables the menu action in render(); it is repeated because this public method
    // can be called without the menu.
    if (m_state.invite && InviteOptions::canOpenInBrowser(*m_state.invite)) {
        QDesktopServices::openUrl(*m_state.invite);
    }
}

void InviteView::render() {
    m_hoursLabel->setText(InviteOptions::hoursLabel(m_hours));
    m_decrement->setEnabled(m_hours > InviteOptions::kMinHours);
    m_increment->setEnabled(m_hours < InviteOptions::kMaxHours);

    const bool hasLink = m_state.invite.has_value();
    m_link->setText(hasLink ? InviteOptions::linkText(*m_state.invite) : QString());
    // A link breaks inside its long token; the sheet's layout alone would give it one line. An empty
    // label has no height for a width (-1): sized only while there is a link.
    if (hasLink) {
        // The label gets the sheet's width less the layout's side margins and the box's padding:
        // 500 - 2 * 8 = 484 pixels, minus the left and right margins.
        const QMargins margins = layout()->contentsMargins();
        m_link->setMinimumHeight(
            m_link->heightForWidth(kWidth - margins.left() - margins.right() - 2 * kLinkPadding));
    }
    m_linkBox->setVisible(hasLink);
    m_share->setVisible(hasLink);
    // hasLink is tested first, since an empty optional must not be dereferenced.
    m_openAction->setEnabled(hasLink && InviteOptions::canOpenInBrowser(*m_state.invite));

    // Written on every pass, so a message disappears once the state no longer holds it.
    errorText()->setText(m_state.error);
    primaryButton()->setEnabled(!m_session.isBusy());
}
