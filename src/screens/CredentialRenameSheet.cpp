/*
 * Asks for a new name and reports the wish to save it, but sends nothing itself. A click on save
 * emits saveRequested(), after which the receiver can read typedLabel(); the sheet stays open,
 * whereas cancel rejects it at once. Each edit and each busy change of the session runs
 * updateSave(), the one place that enables or disables the button.
 */
#include "screens/CredentialRenameSheet.h"
#include "core/PlatformWording.h"

#include "live/LiveSession.h"
#include "screens/logic/SecurityPresentation.h"
#include "ui/DefaultButton.h"
#include "ui/PrimaryButtonStyle.h"
#include "ui/VelarinTheme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 430;
constexpr int kInset = 26;
constexpr int kRenameSheetSpacing = 18;

} // namespace

CredentialRenameSheet::CredentialRenameSheet(LiveSession& session, const QString& name, QWidget* parent)
    : QDialog(parent)
    , m_session(&session) {
    setObjectName(QStringLiteral("renameSheet"));
    setWindowTitle(QStringLiteral("Переименовать ключ"));
    setFixedWidth(kWidth);

    auto* title = new QLabel(QStringLiteral("Переименовать ключ"), this);
    title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Title2, QFont::Bold, font()));

    m_field = new QLineEdit(name, this);
    m_field->setObjectName(QStringLiteral("renameField"));
    m_field->setPlaceholderText(QStringLiteral("Название"));

    m_cancel = new QPushButton(QStringLiteral("Отмена"), this);
    m_cancel->setObjectName(QStringLiteral("renameCancelButton"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and a focused one would
    // take over Return. Both are switched off, so the button chosen through DefaultButton keeps
    // it.
    m_cancel->setAutoDefault(false);
    m_save = new QPushButton(PlatformWording::text(PlatformWording::Phrase::RenameSave), this);
    m_save->setObjectName(QStringLiteral("renameSaveButton"));
    m_save->setAutoDefault(false);
    PrimaryButtonStyle::apply(m_save);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_cancel);
    buttons->addStretch();
    buttons->addWidget(m_save);
    DefaultButton::set(this, m_save);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kInset, kInset, kInset, kInset);
    column->setSpacing(kRenameSheetSpacing);
    column->addWidget(title);
    column->addWidget(m_field);
    column->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &CredentialRenameSheet::saveRequested);
    connect(m_field, &QLineEdit::textChanged, this, &CredentialRenameSheet::updateSave);
    connect(&session, &LiveSession::busyChanged, this, &CredentialRenameSheet::updateSave);
    updateSave();
}

QString CredentialRenameSheet::typedLabel() const {
    // Returned as typed, with any outer spaces; trimming counts only in the check that enables
    // save.
    return m_field->text();
}

void CredentialRenameSheet::updateSave() {
    // The guarded pointer becomes null when the session is destroyed. The test then stops before
    // isBusy() and leaves save disabled.
    m_save->setEnabled(m_session &&
                       SecurityPresentation::canSaveRename(m_field->text(), m_session->isBusy()));
}

void CredentialRenameSheet::keyPressEvent(QKeyEvent* event) {
    // DefaultButton sees the key first; what it does not handle goes on to QDialog, which closes
    // the sheet on Escape.
    if (!DefaultButton::handleReturn(this, event)) {
        QDialog::keyPressEvent(event);
    }
}
