/*
 * Builds the sheet that asks for a device label and starts the registration, and keeps its
 * controls in step with the session. Edits to the label and the session's busy and error signals
 * all lead to refresh(), which works out the buttons, the busy row and the error text anew from
 * the session and the field. create() hands the label to the session and closes the sheet only if
 * there is a session when the task ends.
 */
#include "screens/RegistrationView.h"
#include "core/Async.h"
#include "core/PlatformWording.h"

#include "live/LiveSession.h"
#include "screens/ErrorText.h"
#include "screens/logic/WelcomeRules.h"
#include "ui/ActivitySpinner.h"
#include "ui/BrandMark.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr qreal kRegistrationBrandSize = 42;
constexpr int kRegistrationSpinnerSide = 16;

} // namespace

RegistrationView::RegistrationView(LiveSession& session, QWidget* parent)
    : SheetDialog(QStringLiteral("Новый аккаунт"), kWidth, parent)
    , m_session(session) {
    setObjectName(QStringLiteral("registrationSheet"));
    // The mark goes above what the base class has laid out. With any other kind of layout the cast
    // gives null and the sheet has no mark.
    if (auto* column = qobject_cast<QVBoxLayout*>(layout())) {
        column->insertWidget(0, new BrandMark(kRegistrationBrandSize, this), 0, Qt::AlignLeft);
    }
    addExplanation(PlatformWording::text(PlatformWording::Phrase::RegistrationExplanation));
    m_label = new QLineEdit(PlatformWording::defaultDeviceName(), this);
    m_label->setObjectName(QStringLiteral("registrationLabel"));
    m_label->setPlaceholderText(PlatformWording::text(PlatformWording::Phrase::RegistrationPlaceholder));
    content()->addWidget(m_label);
    errorText()->setObjectName(QStringLiteral("registrationError"));

    QPushButton* cancel = setDismissButton(QStringLiteral("Отмена"));
    cancel->setObjectName(QStringLiteral("registrationCancelButton"));
    QPushButton* primary = setPrimaryButton(QStringLiteral("Создать с passkey"));
    primary->setObjectName(QStringLiteral("registrationCreateButton"));
    connect(primary, &QPushButton::clicked, this, &RegistrationView::create);

    m_busy = new QWidget(this);
    m_busy->setObjectName(QStringLiteral("registrationBusy"));
    auto* busyRow = new QHBoxLayout(m_busy);
    busyRow->setContentsMargins(0, 0, 0, 0);
    busyRow->addWidget(new ActivitySpinner(kRegistrationSpinnerSide, m_busy));
    auto* busyText = new QLabel(QStringLiteral("Открываем безопасную привязку…"), m_busy);
    busyText->setTextFormat(Qt::PlainText);
    busyRow->addWidget(busyText);
    busyRow->addStretch();
    layout()->addWidget(m_busy);

    connect(m_label, &QLineEdit::textChanged, this, &RegistrationView::refresh);
    connect(&m_session, &LiveSession::busyChanged, this, &RegistrationView::refresh);
    connect(&m_session, &LiveSession::errorChanged, this, &RegistrationView::refresh);
    // No signal has come yet, so the first state is set here, after all the widgets that refresh()
    // touches exist.
    refresh();
}

void RegistrationView::refresh() {
    const bool busy = m_session.isBusy();
    dismissButton()->setEnabled(WelcomeRules::canCancelRegistration(busy));
    primaryButton()->setEnabled(WelcomeRules::canCreate(m_label->text(), busy));
    m_busy->setVisible(busy);
    errorText()->setText(m_session.error());
}

void RegistrationView::reject() {
    // Disabling the button does not stop Escape, which gets here without it, so the same rule is
    // checked again.
    if (!WelcomeRules::canCancelRegistration(m_session.isBusy())) {
        return;
    }
    SheetDialog::reject();
}

void RegistrationView::create() {
    // The rule that enables the button is asked again, so a call it refuses never reaches
    // authenticate().
    if (!WelcomeRules::canCreate(m_label->text(), m_session.isBusy())) {
        return;
    }
    // The label goes as typed: the session trims and shortens it. The task is not kept; only a
    // sheet that is still open closes when it ends with a session.
    async::detach(*this, m_session.authenticate(true, m_label->text()), [this] {
        // Without a session the sheet stays open, with the label still in the field for another
        // try.
        if (m_session.hasSession()) {
            accept();
        }
    });
}
