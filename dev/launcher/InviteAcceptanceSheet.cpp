/*
 * Takes a pasted invitation link and passes it to a callback given at construction, which does the
 * accepting. submit() shows the failure the callback returns, and closes the sheet only when there
 * is none.
 */
#include "dev/launcher/InviteAcceptanceSheet.h"

#include "screens/ErrorText.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace devlauncher {

namespace {

constexpr int kInviteWidth = 520;

} // namespace

InviteAcceptanceSheet::InviteAcceptanceSheet(const QString& accountLabel, Accept accept, QWidget* parent)
    : SheetDialog(QStringLiteral("Принять приглашение"), kInviteWidth, parent)
    , m_accept(std::move(accept)) {
    setObjectName(QStringLiteral("inviteAcceptanceSheet"));
    // The sheet deletes itself once closed, so whoever keeps a pointer to it needs a guarded one.
    setAttribute(Qt::WA_DeleteOnClose);
    addExplanation(QStringLiteral("Вставьте ссылку-приглашение. Её примет аккаунт %1, и вы станете друзьями.")
                       .arg(accountLabel));
    m_link = new QLineEdit(this);
    m_link->setObjectName(QStringLiteral("inviteLinkField"));
    m_link->setPlaceholderText(QStringLiteral("https://…/invite/…"));
    content()->addWidget(m_link);

    setDismissButton(QStringLiteral("Отмена"));
    QPushButton* primary = setPrimaryButton(QStringLiteral("Принять"));
    primary->setObjectName(QStringLiteral("inviteAcceptButton"));
    // textChanged fires only when the text changes, so the state for the initially empty field is
    // set here. Spaces alone keep the button disabled.
    primary->setEnabled(false);
    connect(m_link, &QLineEdit::textChanged, primary,
            [primary](const QString& text) { primary->setEnabled(!text.trimmed().isEmpty()); });
    connect(primary, &QPushButton::clicked, this, &InviteAcceptanceSheet::submit);
}

void InviteAcceptanceSheet::submit() {
    const std::optional<QString> failure = m_accept(m_link->text());
    // Runs on success too, passing no value, so a message from an earlier failed attempt does not
    // stay set.
    errorText()->setText(failure);
    if (!failure) {
        accept();
    }
}

} // namespace devlauncher
