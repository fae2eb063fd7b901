/*
 * Shows the signed-in account with its contact UUID, the web and sign-out buttons, and the state
 * of notifications. The constructor has the make methods build the sections and store the widgets
 * that change later; the two refresh methods then fill those widgets, so building must come first.
 * Account data is read from the session's snapshot and the notification state from the controller
 * at each refresh or click. Clicks that start work hand a detached task to one of these two
 * objects, and signing out first passes through a confirmation box.
 */
#include "screens/ProfileView.h"

#include "core/Async.h"
#include "live/LiveSession.h"
#include "screens/logic/AccountSettingsRules.h"
#include "shell/NotificationController.h"
#include "ui/DefaultButton.h"
#include "ui/PersonAvatar.h"
#include "ui/FocusRing.h"
#include "ui/ThemeBinding.h"
#include "ui/PlainLabel.h"
#include "ui/Symbols.h"
#include "ui/VelarinTheme.h"

#include <QClipboard>
#include <QCoroTask>
#include <QDesktopServices>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int kProfilePadding = 34;
constexpr int kProfileSpacing = 24;
constexpr int kProfileMaximumWidth = 720;
constexpr int kBoxPadding = 8;
constexpr qreal kProfileAvatarSize = 62;
constexpr int kNotificationSymbolSide = 22;

void setForeground(QWidget* widget, VelarinTheme::Role role) {
    ThemeBinding::foreground(widget, role);
}

// Works on its own copy of the font, so the size and weight passed in are kept. The style hint
// lets Qt choose another fixed-width font where no family has this name.
QFont monospaced(QFont font) {
    font.setFamily(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    return font;
}

QGroupBox* groupBox(const QString& title, QWidget* parent) {
    auto* box = new QGroupBox(title, parent);
    return box;
}

} // namespace

ProfileView::ProfileView(LiveSession& session, NotificationController& notifications, QWidget* parent)
    : QWidget(parent)
    , m_session(session)
    , m_notifications(notifications) {
    setObjectName(QStringLiteral("profileView"));
    auto* scroll = new QScrollArea(this);
    // A frame for its content, not a control: the focus goes to the controls inside, which it
    // scrolls into view.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // A permanent bar keeps the page's width steady when sections appear or hide and the content
    // starts or stops fitting.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The scroll area stretches its widget to the viewport, so the width limit sits on a column
    // inside the page and not on the page itself.
    auto* page = new QWidget(scroll);
    auto* column = new QWidget(page);
    // The limit is meant for the content, so the padding on both sides is added to it: 720 + 2 *
    // 34 = 788 pixels.
    column->setMaximumWidth(kProfileMaximumWidth + 2 * kProfilePadding);

    auto* title = plainLabel(QStringLiteral("Профиль"), column);
    title->setObjectName(QStringLiteral("profileTitle"));
    title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::LargeTitle, QFont::Bold, font()));

    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(kProfilePadding, kProfilePadding, kProfilePadding, kProfilePadding);
    stack->setSpacing(kProfileSpacing);
    stack->addWidget(title);
    // Each make method creates its section as a child of the column and returns it; the order of
    // these calls is the order on the screen.
    stack->addWidget(makeAccountRow(column));
    stack->addWidget(makeContactBox(column));
    stack->addWidget(makeAccountBox(column));
    stack->addWidget(makeNotificationBox(column));
    stack->addStretch();

    // On a wide window the column stays at the leading edge.
    auto* pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(column, 1, Qt::AlignLeft | Qt::AlignTop);
    pageLayout->addStretch(0);
    // The page already has its layout here, which the scroll area needs to size it. The scroll
    // area takes ownership of the page.
    scroll->setWidget(page);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    connect(&m_session, &LiveSession::snapshotChanged, this, &ProfileView::refreshAccount);
    connect(&m_notifications, &NotificationController::authorizationStatusChanged, this,
            &ProfileView::refreshNotifications);
    // The signal reports later changes only, so this call shows what the session already holds, or
    // hides the account sections if it holds nothing.
    refreshAccount();
    // The symbol's tint is the appearance's: drawn again after every change.
    ThemeBinding::follow(m_notificationSymbol, [this] { refreshNotifications(); });
}

QMessageBox* ProfileView::logoutConfirmation() const {
    return m_confirmation;
}

// The row and its parts are kept in members because refreshAccount() fills them and hides the row
// as a whole.
QWidget* ProfileView::makeAccountRow(QWidget* parent) {
    m_accountRow = new QWidget(parent);
    m_accountRow->setObjectName(QStringLiteral("profileAccount"));
    // An empty person stands in until refreshAccount() sets the account.
    m_avatar = new PersonAvatar(LivePerson{}, kProfileAvatarSize, m_accountRow);
    m_nickname = plainLabel(QString(), m_accountRow);
    m_nickname->setObjectName(QStringLiteral("profileNickname"));
    m_nickname->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Title2, QFont::DemiBold, font()));
    m_shortID = plainLabel(QString(), m_accountRow);
    m_shortID->setObjectName(QStringLiteral("profileShortID"));
    m_shortID->setFont(
        monospaced(VelarinTheme::font(VelarinTheme::TextStyle::Title3, QFont::Normal, font())));
    setForeground(m_shortID, VelarinTheme::Role::Secondary);

    auto* names = new QVBoxLayout;
    names->addWidget(m_nickname);
    names->addWidget(m_shortID);
    auto* row = new QHBoxLayout(m_accountRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    row->addWidget(m_avatar, 0, Qt::AlignVCenter);
    row->addLayout(names);
    row->addStretch();
    return m_accountRow;
}

// The box is a member, unlike the account and notification boxes, because refreshAccount() hides
// it while there is no snapshot.
QGroupBox* ProfileView::makeContactBox(QWidget* parent) {
    m_contactBox = groupBox(QStringLiteral("UUID для добавления в друзья"), parent);
    m_contactBox->setObjectName(QStringLiteral("contactUUIDBox"));
    m_contactUUID = plainLabel(QString(), m_contactBox);
    m_contactUUID->setObjectName(QStringLiteral("contactUUIDLabel"));
    m_contactUUID->setFont(monospaced(font()));
    // The text can also be selected and copied by hand, without the button.
    m_contactUUID->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // No share sheet here: the bare UUID goes to the clipboard.
    m_copy = new QPushButton(Symbols::icon(Symbols::docOnDoc), QStringLiteral("Скопировать"), m_contactBox);
    m_copy->setObjectName(QStringLiteral("copyContactUUIDButton"));
    connect(m_copy, &QPushButton::clicked, this, [this] {
        // The snapshot is read at the moment of the click. If there is none, the clipboard is left
        // alone.
        if (const auto& snapshot = m_session.snapshot()) {
            QGuiApplication::clipboard()->setText(snapshot->account.contactUUID);
        }
    });
    auto* row = new QHBoxLayout(m_contactBox);
    row->setContentsMargins(kBoxPadding, kBoxPadding, kBoxPadding, kBoxPadding);
    row->addWidget(m_contactUUID);
    row->addStretch();
    row->addWidget(m_copy);
    return m_contactBox;
}

// Nothing in this box depends on the snapshot, so it stays visible, with signing out within reach,
// even while no account data is loaded.
QGroupBox* ProfileView::makeAccountBox(QWidget* parent) {
    auto* box = groupBox(QStringLiteral("Аккаунт"), parent);
    box->setObjectName(QStringLiteral("accountBox"));
    m_web = new QPushButton(QStringLiteral("Веб-версия и способы входа"), box);
    ThemeBinding::symbol(m_web, Symbols::safari, VelarinTheme::Role::AccentMark);
    m_web->setObjectName(QStringLiteral("webLinkButton"));
    FocusRing::attach(m_web);
    // Without a frame and with the hand cursor the button reads as a link, which suits it: it
    // leaves for the browser.
    m_web->setFlat(true);
    m_web->setCursor(Qt::PointingHandCursor);
    // The address comes from a static method, so the handler captures nothing.
    connect(m_web, &QPushButton::clicked, this, [] { QDesktopServices::openUrl(LiveSession::origin()); });
    auto* divider = new QFrame(box);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    m_logout = new QPushButton(QStringLiteral("Выйти из аккаунта"), box);
    m_logout->setObjectName(QStringLiteral("logoutButton"));
    setForeground(m_logout, VelarinTheme::Role::Negative);
    // The click only asks; the session's logout starts after the confirmation.
    connect(m_logout, &QPushButton::clicked, this, &ProfileView::askToLogOut);

    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(kBoxPadding, kBoxPadding, kBoxPadding, kBoxPadding);
    stack->setSpacing(12);
    stack->addWidget(m_web, 0, Qt::AlignLeft);
    stack->addWidget(divider);
    stack->addWidget(m_logout, 0, Qt::AlignLeft);
    return box;
}

// The symbol, the status and the button's title start blank and are filled by
// refreshNotifications(). The note's text is set once here and does not change.
QGroupBox* ProfileView::makeNotificationBox(QWidget* parent) {
    auto* box = groupBox(QStringLiteral("Уведомления"), parent);
    box->setObjectName(QStringLiteral("notificationBox"));
    m_notificationSymbol = new QLabel(box);
    m_notificationStatus = plainLabel(QString(), box);
    m_notificationStatus->setObjectName(QStringLiteral("notificationStatus"));
    m_notificationStatus->setFont(
        VelarinTheme::font(VelarinTheme::TextStyle::Headline, QFont::DemiBold, font()));
    auto* note = plainLabel(AccountSettingsRules::profileNotificationNote(), box);
    // The note may run over several lines; the text column's stretch below gives it the width left
    // by the symbol and the button.
    note->setWordWrap(true);
    note->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font()));
    setForeground(note, VelarinTheme::Role::Secondary);
    m_notificationButton = new QPushButton(box);
    m_notificationButton->setObjectName(QStringLiteral("notificationButton"));
    connect(m_notificationButton, &QPushButton::clicked, this, &ProfileView::notificationAction);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(m_notificationStatus);
    texts->addWidget(note);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(kBoxPadding, kBoxPadding, kBoxPadding, kBoxPadding);
    row->setSpacing(12);
    row->addWidget(m_notificationSymbol, 0, Qt::AlignVCenter);
    row->addLayout(texts, 1);
    row->addWidget(m_notificationButton, 0, Qt::AlignVCenter);
    return box;
}

// Runs at construction and after every snapshot change, and copies the account into the widgets.
// Without a snapshot it hides both account sections and leaves their old texts, which the next
// snapshot overwrites.
void ProfileView::refreshAccount() {
    const std::optional<LiveSnapshot>& snapshot = m_session.snapshot();
    // The sections are shown before their texts are replaced, but painting waits for the event
    // loop, so the old texts do not appear.
    m_accountRow->setVisible(snapshot.has_value());
    m_contactBox->setVisible(snapshot.has_value());
    if (!snapshot) {
        return;
    }
    // The account's own nickname: an alias is only ever another user's name for it.
    m_avatar->setPerson(snapshot->account);
    m_nickname->setText(snapshot->account.nickname);
    // The "#" belongs to the display only: a short id of "ab12" is shown as "#ab12".
    m_shortID->setText(QStringLiteral("#") + snapshot->account.shortID);
    m_contactUUID->setText(snapshot->account.contactUUID);
}

// Symbol, tint, status and button title all come from one row worked out from the authorization
// flag, so they cannot disagree.
void ProfileView::refreshNotifications() {
    const auto row = AccountSettingsRules::profileNotificationRow(m_notifications.isAuthorized());
    const QColor tint =
        VelarinTheme::color(row.accentSymbol ? VelarinTheme::Role::AccentMark : VelarinTheme::Role::Secondary,
                            ThemeBinding::isDark());
    // A pixmap has its colour fixed when it is drawn and does not follow the palette, so a change
    // of appearance needs a new one.
    m_notificationSymbol->setPixmap(
        Symbols::icon(row.symbol, tint).pixmap(kNotificationSymbolSide, kNotificationSymbolSide));
    m_notificationStatus->setText(row.status);
    m_notificationButton->setText(row.buttonTitle);
}

// Handles the one button whose meaning depends on the authorization state.
void ProfileView::notificationAction() {
    // Neither task is kept: each runs to its end, and the row follows the controller's state.
    const auto row = AccountSettingsRules::profileNotificationRow(m_notifications.isAuthorized());
    // The row is worked out again at the click, by the same rule that gave the button its title.
    // Any action other than SendTest leads to the authorization request.
    if (row.action == AccountSettingsRules::NotificationAction::SendTest) {
        async::detach(*this, m_notifications.sendTest());
    } else {
        async::detach(*this, m_notifications.requestAuthorization());
    }
}

// Asks before signing out and returns at once; the answer arrives later through the box's finished
// signal. A second click while the box is open does nothing, so questions do not pile up.
void ProfileView::askToLogOut() {
    if (m_confirmation) {
        return;
    }
    m_confirmation = new QMessageBox(this);
    m_confirmation->setObjectName(QStringLiteral("logoutConfirmation"));
    // The box deletes itself after closing, so each question gets a new one.
    m_confirmation->setAttribute(Qt::WA_DeleteOnClose);
    m_confirmation->setIcon(QMessageBox::NoIcon);
    m_confirmation->setWindowTitle(QStringLiteral("Velarin"));
    m_confirmation->setTextFormat(Qt::PlainText);
    m_confirmation->setText(QStringLiteral("Выйти из аккаунта?"));
    QPushButton* confirm = m_confirmation->addButton(QStringLiteral("Выйти"), QMessageBox::DestructiveRole);
    QPushButton* cancel = m_confirmation->addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    // Signing out is not a key press away: no default button, the focus on the cancel.
    DefaultButton::set(m_confirmation, nullptr, cancel);
    // Pressing Escape or closing the window counts as a click on the cancel button, so neither can
    // sign the user out.
    m_confirmation->setEscapeButton(cancel);
    // The handler captures this local pointer and does not read the member again. The box still
    // exists while it emits finished, since deletion on close waits for the event loop.
    QMessageBox* box = m_confirmation;
    connect(box, &QMessageBox::finished, this, [this, box, confirm] {
        // The result code says little for buttons added with custom texts, so the clicked button
        // itself is compared. Everything but the confirm button leaves the session as it is.
        if (box->clickedButton() != confirm) {
            return;
        }
        // The sign-out is the session's: it ends locally at once, and this screen may go with it.
        async::detach(*this, m_session.logout());
    });
    // Shows the box as modal without blocking here. The finished handler is already connected by
    // then, so no answer can be missed.
    m_confirmation->open();
}
