/*
 * Builds one of three confirmation sheets from a request and turns the user's answer into at most
 * one signal. The constructor creates only the input its mode needs, so later a non-null
 * m_accounts or m_nickname tells updateConfirm() and confirm() what to check and read. Confirming,
 * rejecting and dismissing share m_answered: the first of them sets it, and the later ones emit
 * nothing.
 */
#include "dev/launcher/ConfirmationPage.h"

#include "ui/VelarinTheme.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace devlauncher {

namespace {

constexpr int kWidth = 520;

QString titleOf(ConfirmationPage::Mode mode) {
    switch (mode) {
    case ConfirmationPage::Mode::SignIn:
        return QStringLiteral("Вход в Velarin");
    case ConfirmationPage::Mode::Register:
        return QStringLiteral("Регистрация в Velarin");
    case ConfirmationPage::Mode::Action:
        return QStringLiteral("Подтверждение действия");
    }
    return {};
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Request text is shown as it stands; with automatic detection, markup in it would be
    // rendered.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

ConfirmationPage::ConfirmationPage(const Request& request, QWidget* parent)
    : SheetDialog(titleOf(request.mode), kWidth, parent)
    , m_mode(request.mode) {
    setObjectName(QStringLiteral("confirmationPage"));
    // The page deletes itself once closed, so a pointer kept to it has to be a guarded one.
    setAttribute(Qt::WA_DeleteOnClose);
    addExplanation(QStringLiteral("Страница подтверждения сервиса разработки. В настоящем сервисе здесь "
                                  "открывается браузер с passkey."));

    switch (request.mode) {
    case Mode::SignIn: {
        addExplanation(QStringLiteral("Выберите аккаунт, который входит."));
        m_accounts = new QComboBox(this);
        m_accounts->setObjectName(QStringLiteral("confirmationAccount"));
        // The first item added to an empty combo box becomes current, which preselects the first
        // account. The id travels as item data for confirm() to read back.
        for (const Account& account : request.accounts) {
            m_accounts->addItem(account.label, account.id);
        }
        content()->addWidget(m_accounts);
        break;
    }
    case Mode::Register: {
        addExplanation(QStringLiteral("Будет создан новый аккаунт с passkey."));
        m_nickname = new QLineEdit(this);
        m_nickname->setObjectName(QStringLiteral("confirmationNickname"));
        m_nickname->setPlaceholderText(QStringLiteral("Никнейм"));
        m_nickname->setText(QStringLiteral("Новый пользователь"));
        // Connected after the text is set: updateConfirm() needs the primary button, which is
        // created only after the switch.
        connect(m_nickname, &QLineEdit::textChanged, this, &ConfirmationPage::updateConfirm);
        content()->addWidget(m_nickname);
        break;
    }
    case Mode::Action: {
        auto* form = new QFormLayout;
        form->setLabelAlignment(Qt::AlignLeft);
        content()->addLayout(form);
        form->addRow(QStringLiteral("Аккаунт:"), plainLabel(request.actingAccount, this));
        auto* kind = plainLabel(request.actionTitle, this);
        kind->setObjectName(QStringLiteral("confirmationAction"));
        kind->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Headline, QFont::DemiBold, font()));
        form->addRow(QStringLiteral("Действие:"), kind);
        for (const ActionWording::Line& line : request.lines) {
            form->addRow(plainLabel(line.label + u':', this), plainLabel(line.value, this));
        }
        break;
    }
    }

    setDismissButton(QStringLiteral("Отмена"))->setObjectName(QStringLiteral("confirmationCancel"));
    QPushButton* primary = setPrimaryButton(QStringLiteral("Подтвердить"));
    primary->setObjectName(QStringLiteral("confirmationConfirm"));
    connect(primary, &QPushButton::clicked, this, &ConfirmationPage::confirm);
    // Sets the starting state: a sign-in with no accounts opens with Confirm disabled.
    updateConfirm();
}

// An action has neither input, so its Confirm stays enabled. A nickname of spaces alone counts as
// empty.
void ConfirmationPage::updateConfirm() {
    bool ready = true;
    if (m_accounts) {
        ready = m_accounts->count() > 0;
    }
    if (m_nickname) {
        ready = !m_nickname->text().trimmed().isEmpty();
    }
    primaryButton()->setEnabled(ready);
}

void ConfirmationPage::confirm() {
    if (m_answered || !primaryButton()->isEnabled()) {
        return;
    }
    // Set before the signal goes out, so a slot that rejects or dismisses the page does not cause
    // a cancelled() as well.
    m_answered = true;
    Choice choice;
    if (m_accounts) {
        choice.accountID = m_accounts->currentData().toString();
    }
    if (m_nickname) {
        choice.nickname = m_nickname->text().trimmed();
    }
    // A slot may close or even delete the page, so both are checked before accept().
    const QPointer<ConfirmationPage> self(this);
    emit confirmed(choice);
    if (self && isVisible()) {
        accept();
    }
}

void ConfirmationPage::reject() {
    if (!m_answered) {
        m_answered = true;
        emit cancelled();
    }
    SheetDialog::reject();
}

// The page takes the keyboard as it opens, as the browser it stands for would, wherever it was asked
// for from (a window manager grants it to a window opened over the focused one, which is where the
// launcher opens it).
void ConfirmationPage::showEvent(QShowEvent* event) {
    SheetDialog::showEvent(event);
    raise();
    activateWindow();
}

// Marking the page answered first keeps this close silent; a page already hidden is not rejected
// again.
void ConfirmationPage::dismiss() {
    m_answered = true;
    if (isVisible()) {
        SheetDialog::reject();
    }
}

} // namespace devlauncher
