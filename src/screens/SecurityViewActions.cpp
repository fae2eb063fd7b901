// The keys screen's operations and the sheet and confirmations that start them.
#include "screens/SecurityView.h"
#include "core/PlatformWording.h"
#include "core/Staleness.h"

#include "ui/DefaultButton.h"
#include "live/LiveSession.h"
#include "screens/CredentialRenameSheet.h"
#include "screens/logic/ActionOutcome.h"
#include "screens/logic/SecurityPresentation.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

// A button's label takes "&" as a mnemonic; names from the service must show as they are.
QString buttonText(QString text) {
    // The text arrives as a copy, so the replacement leaves the caller's string alone. Doubling
    // makes the button paint a single ampersand: "A&B" goes in as "A&&B" and reads "A&B".
    return text.replace(u'&', QStringLiteral("&&"));
}

} // namespace

CredentialRenameSheet* SecurityView::renameSheet() const {
    return m_renameSheet;
}

QMessageBox* SecurityView::confirmation() const {
    return m_confirmation;
}

QCoro::Task<void> SecurityView::reload(std::stop_token stop) {
    QPointer<LiveSession> session = m_session;
    if (!session) {
        co_return;
    }
    // Built before the load suspends, while the screen is surely alive. After the co_await,
    // members may be touched only once isCurrent() has agreed.
    const async::Staleness current(this, stop);
    std::exception_ptr failure;
    try {
        co_await session->loadSecurity(stop);
    } catch (...) {
        failure = std::current_exception();
    }
    // A load given up because the screen left writes nothing.
    if (!current.isCurrent()) {
        co_return;
    }
    // A null failure stands for a load that returned normally, so success and failure take the
    // same path. The present error goes in as well, because a cancellation has to hand it back
    // unchanged.
    setError(ActionOutcome::of(failure).errorAfter(m_error));
}

// The credential comes by value, so the coroutine frame holds its own copy. The caller's one sits
// in a lambda connected to the sheet and may be gone before the request ends.
QCoro::Task<void> SecurityView::rename(LiveCredential credential) {
    // An empty stop token can never be stopped, so unlike reload() this guard has no stop request
    // to follow.
    const async::Staleness alive(this, {});
    QPointer<LiveSession> session = m_session;
    if (!session) {
        co_return;
    }
    // The label is read before the request suspends, since the user may close the sheet while it
    // runs. With no sheet open the rule receives an empty string.
    const QString label =
        SecurityPresentation::renameLabel(m_renameSheet ? m_renameSheet->typedLabel() : QString());
    std::exception_ptr failure;
    try {
        co_await session->renameCredential(credential.id, label);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive.isCurrent()) {
        co_return;
    }
    const ActionOutcome outcome = ActionOutcome::of(failure);
    // Only a success closes the sheet. After a failure or a cancellation it stays open with what
    // was typed.
    if (outcome.kind == ActionOutcome::Kind::Succeeded) {
        closeRenameSheet();
    }
    setError(outcome.errorAfter(m_error));
}

QCoro::Task<void> SecurityView::revoke(LiveCredential credential) {
    // When started from the dialog's own button, this runs inside that box's signal. The box is
    // therefore rejected here and left to deleteLater, not deleted on the spot.
    closeConfirmation();
    if (m_session) {
        co_await settle(m_session->revokeCredential(credential.id));
    }
}

QCoro::Task<void> SecurityView::revokeDevice(LiveDeviceKey key) {
    closeConfirmation();
    if (m_session) {
        co_await settle(m_session->revokeDeviceKey(key.id));
    }
}

// QCoro starts a task as soon as it is called, so the session operation is already under way on
// arrival here. An exception it throws is kept in the task and comes out at the co_await, inside
// the try.
QCoro::Task<void> SecurityView::settle(QCoro::Task<void> operation) {
    const async::Staleness alive(this, {});
    std::exception_ptr failure;
    try {
        co_await std::move(operation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.isCurrent()) {
        setError(ActionOutcome::of(failure).errorAfter(m_error));
    }
}

QCoro::Task<void> SecurityView::openHandoff(QString target) {
    const async::Staleness alive(this, {});
    QPointer<LiveSession> session = m_session;
    if (!session) {
        co_return;
    }
    setOpeningBrowser(true);
    std::optional<QUrl> url;
    std::exception_ptr failure;
    try {
        url = co_await session->browserHandoff(target);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive.isCurrent()) {
        co_return;
    }
    // The link stays empty when the request throws, so the opener runs only for a link that
    // arrived.
    if (url) {
        m_openUrl(*url);
    }
    setError(ActionOutcome::of(failure).errorAfter(m_error));
    // Reached after success and failure alike, so the flag drops in both cases. The early return
    // above skips it because there is no screen left to update.
    setOpeningBrowser(false);
}

void SecurityView::openRenameSheet(const LiveCredential& credential) {
    // One sheet at a time: an earlier one is rejected before its pointer is replaced.
    closeRenameSheet();
    if (!m_session) {
        return;
    }
    auto* sheet = new CredentialRenameSheet(*m_session, credential.name, this);
    m_renameSheet = sheet;
    // The lambda copies the credential, because the reference passed in need not last until the
    // user saves.
    connect(sheet, &CredentialRenameSheet::saveRequested, this,
            [this, credential] { start(rename(credential)); });
    // Any way the sheet goes clears what it was open for.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // The comparison keeps a late finish of an older sheet from clearing the pointer to a
        // newer one.
        if (m_renameSheet == sheet) {
            m_renameSheet = nullptr;
        }
        // The sheet is still emitting its signal here, so its deletion has to wait for the event
        // loop.
        sheet->deleteLater();
    });
    sheet->open();
}

void SecurityView::closeRenameSheet() {
    if (CredentialRenameSheet* sheet = m_renameSheet) {
        // The pointer is cleared before reject(), which runs the finished handler, so that handler
        // and renameSheet() already see no open sheet.
        m_renameSheet = nullptr;
        sheet->reject();
    }
}

void SecurityView::confirmRevoke(const LiveCredential& credential) {
    openConfirmation(
        QStringLiteral("revokeCredentialConfirmation"), QStringLiteral("Отключить этот способ входа?"),
        PlatformWording::text(PlatformWording::Phrase::RevokeCredentialExplanation),
        QStringLiteral("Отключить ") + credential.name, [this, credential] { start(revoke(credential)); });
}

void SecurityView::confirmRevokeDevice(const LiveDeviceKey& key) {
    openConfirmation(QStringLiteral("revokeDeviceConfirmation"),
                     PlatformWording::text(PlatformWording::Phrase::RevokeDeviceTitle),
                     PlatformWording::text(PlatformWording::Phrase::RevokeDeviceExplanation),
                     QStringLiteral("Отключить ") + key.label, [this, key] { start(revokeDevice(key)); });
}

void SecurityView::openConfirmation(const QString& name, const QString& title, const QString& message,
                                    const QString& actionLabel, std::function<void()> action) {
    closeConfirmation();
    auto* box = new QMessageBox(this);
    box->setObjectName(name);
    box->setTextFormat(Qt::PlainText);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    QPushButton* destructive = box->addButton(buttonText(actionLabel), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    // Switching off cannot be taken back: Return takes no action here.
    DefaultButton::set(box, nullptr, cancel);
    m_confirmation = box;
    connect(box, &QMessageBox::buttonClicked, this,
            [destructive, action = std::move(action)](QAbstractButton* clicked) {
                // The signal comes for whichever button was clicked. Cancelling reaches this test
                // too and runs nothing.
                if (clicked == destructive) {
                    action();
                }
            });
    // Any way the dialog goes clears what it was open for.
    connect(box, &QDialog::finished, this, [this, box] {
        if (m_confirmation == box) {
            m_confirmation = nullptr;
        }
        box->deleteLater();
    });
    // open() returns at once, so the box lives on the heap and its answer comes through the two
    // connections above.
    box->open();
}

void SecurityView::closeConfirmation() {
    if (QMessageBox* box = m_confirmation) {
        m_confirmation = nullptr;
        // done() ends the dialog without a button click, so closing it from code cannot start the
        // action.
        box->done(QDialog::Rejected);
    }
}
