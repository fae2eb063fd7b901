/*
 * Turns a typed UUID into one `send_contact` action of the session. Each edit of the field and
 * each busy change runs updateState(), which derives both the warning and the send button from the
 * same text through ContactUUID. A click leads to send(), which normalizes and checks the text
 * once more, starts the action without waiting for it and leaves the outcome to finishAction().
 */
#include "screens/AddFriendView.h"

#include "core/Async.h"
#include "live/LiveSession.h"
#include "screens/ErrorText.h"
#include "screens/logic/ActionOutcome.h"
#include "screens/logic/ContactUUID.h"
#include "ui/Symbols.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoroTask>

namespace {

constexpr int kWarningIconSide = 12;

} // namespace

AddFriendView::AddFriendView(LiveSession& session, QWidget* parent)
    : SheetDialog(QString::fromUtf8("Добавить друга"), kWidth, parent)
    , m_session(session) {
    setObjectName(QStringLiteral("addFriendSheet"));
    addExplanation(
        QString::fromUtf8("Введите UUID другого человека. Он найдёт его в Velarin: Профиль → UUID для "
                          "добавления в друзья. После подтверждения ему придёт запрос."));

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("contactUUIDField"));
    m_field->setPlaceholderText(QStringLiteral("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Only the point size comes from the theme's Body style; the family stays the system's
    // fixed-width one, so the characters of a UUID line up with those of the placeholder.
    mono.setPointSizeF(VelarinTheme::font(VelarinTheme::TextStyle::Body, QFont::Normal, font()).pointSizeF());
    m_field->setFont(mono);
    content()->addWidget(m_field);

    m_warning = new QWidget(this);
    m_warning->setObjectName(QStringLiteral("contactUUIDWarning"));
    auto* icon = new QLabel(m_warning);
    ThemeBinding::symbol(icon, Symbols::exclamationmarkCircle, VelarinTheme::Role::Negative,
                         kWarningIconSide);
    auto* warningText = new QLabel(
        QString::fromUtf8("Проверьте UUID — он должен состоять из 36 символов с дефисами."), m_warning);
    warningText->setTextFormat(Qt::PlainText);
    warningText->setWordWrap(true);
    warningText->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font()));
    ThemeBinding::foreground(warningText, VelarinTheme::Role::Negative);
    auto* warningRow = new QHBoxLayout(m_warning);
    warningRow->setContentsMargins(0, 0, 0, 0);
    warningRow->setSpacing(6);
    warningRow->addWidget(icon, 0, Qt::AlignTop);
    warningRow->addWidget(warningText, 1);
    // The warning's room is kept while it is hidden: its appearing moves and squashes nothing.
    QSizePolicy keepRoom = m_warning->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    // sizePolicy() returns a copy, so the changed policy has an effect only once it is set back.
    m_warning->setSizePolicy(keepRoom);
    content()->addWidget(m_warning);

    setDismissButton(QString::fromUtf8("Отмена"))->setObjectName(QStringLiteral("addFriendCancelButton"));
    QPushButton* sendButton = setPrimaryButton(QString::fromUtf8("Отправить запрос"));
    sendButton->setObjectName(QStringLiteral("sendContactButton"));

    // Return in the field presses this button through the sheet, so it sends only what a click would.
    connect(sendButton, &QPushButton::clicked, this, &AddFriendView::send);
    connect(m_field, &QLineEdit::textChanged, this, &AddFriendView::updateState);
    connect(&m_session, &LiveSession::busyChanged, this, &AddFriendView::updateState);
    // The signals report changes only, so this call sets the warning and the button for the field
    // as it is at opening.
    updateState();
}

void AddFriendView::send() {
    // send() is public and can run without the button, so the text is checked here too; an invalid
    // one ends the call with no request and no message.
    const QString uuid = ContactUUID::normalized(m_field->text());
    if (!ContactUUID::isValid(uuid)) {
        return;
    }
    const QJsonObject data{{QStringLiteral("contact_uuid"), uuid}};
    async::detach(*this, outcomeOf(m_session.action(QStringLiteral("send_contact"), data)),
                  [this](const ActionOutcome& outcome) { finishAction(outcome); });
}

void AddFriendView::updateState() {
    const QString typed = m_field->text();
    // Only the button depends on the session being busy, so the warning does not flicker when an
    // operation starts or ends.
    m_warning->setVisible(ContactUUID::showsWarning(typed));
    primaryButton()->setEnabled(ContactUUID::canSend(typed, m_session.isBusy()));
}
