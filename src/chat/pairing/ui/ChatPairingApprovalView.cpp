/*
 * Turns a pasted request code into an approval code with the store's help. Everything that changes
 * on screen is set in render(), which reads the typed text, the store's pairing and error state
 * and the approval afresh each time. confirm() hands the text to the store as a coroutine and
 * keeps the answer only if the sheet has not been closed in between. Closing clears text and
 * approval, so the same object can be opened again for another device.
 */
#include "chat/pairing/ui/ChatPairingApprovalView.h"

#include "chat/e2ee/ChatPairing.h"
#include "chat/pairing/ui/PairingViewParts.h"
#include "chat/store/ChatStore.h"
#include "core/Async.h"
#include "ui/DefaultButton.h"
#include "ui/PlainLabel.h"
#include "ui/PrimaryButtonStyle.h"
#include "ui/Symbols.h"
#include "ui/VelarinTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoroTask>

namespace {

constexpr int kApprovalWidth = 620;
constexpr int kApprovalPadding = 24;
constexpr int kApprovalSpacing = 16;

} // namespace

ChatPairingApprovalView::ChatPairingApprovalView(ChatStore& store, QWidget* parent)
    : QDialog(parent)
    , m_store(store) {
    setObjectName(QStringLiteral("chatPairingApproval"));
    setWindowTitle(QStringLiteral("Подключить устройство"));
    setFixedWidth(kApprovalWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kApprovalPadding, kApprovalPadding, kApprovalPadding, kApprovalPadding);
    column->setSpacing(kApprovalSpacing);
    // The window's size limits follow the layout's, so it can grow when the fingerprint, the
    // approval or an error appears.
    column->setSizeConstraint(QLayout::SetMinAndMaxSize);

    column->addWidget(PairingViewParts::titleLabel(QStringLiteral("Подключить устройство"), this));
    column->addWidget(PairingViewParts::explanationLabel(
        QStringLiteral("Вставьте публичный запрос, созданный на новом устройстве. "
                       "Проверьте, что отпечаток совпадает с показанным на нём."),
        this));

    m_request = PairingViewParts::codeField(this);
    m_request->setObjectName(QStringLiteral("requestField"));
    column->addWidget(m_request);

    m_fingerprint = new QLabel;
    m_fingerprint->setObjectName(QStringLiteral("requestFingerprint"));
    m_fingerprintRow = PairingViewParts::labelledValue(QStringLiteral("Отпечаток"), m_fingerprint, this);
    m_fingerprintRow->setObjectName(QStringLiteral("requestFingerprintRow"));
    column->addWidget(m_fingerprintRow);

    // The approval and how to pass it on; there is no copy button, the code is selectable.
    m_approved = new QWidget(this);
    m_approved->setObjectName(QStringLiteral("approvedSection"));
    auto* approved = new QVBoxLayout(m_approved);
    approved->setContentsMargins(0, 0, 0, 0);
    approved->setSpacing(kApprovalSpacing);
    auto* done =
        plainLabel(QStringLiteral("Устройство зарегистрировано. Верните этот ответ на новое устройство."),
                   m_approved, PlainLabel::Wrapped);
    done->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Headline, QFont::DemiBold, done->font()));
    approved->addWidget(done);
    m_approvalCode = new PairingCodeText;
    m_approvalCode->setObjectName(QStringLiteral("approvalCode"));
    approved->addWidget(PairingViewParts::codeBox(m_approvalCode, m_approved));
    // No share sheet on this desktop: passing the approval on means copying it.
    auto* share = new QPushButton(Symbols::icon(Symbols::squareAndArrowUp),
                                  QStringLiteral("Передать подтверждение"), m_approved);
    share->setObjectName(QStringLiteral("shareApprovalButton"));
    // Push buttons in a QDialog are auto-default unless told otherwise and could take Return for
    // themselves; here that key is meant for the confirm button.
    share->setAutoDefault(false);
    connect(share, &QPushButton::clicked, this, [this] {
        // render() shows this section only with an approval present; the test also keeps an empty
        // optional from being dereferenced.
        if (m_approval) {
            PairingViewParts::copyToClipboard(*m_approval);
        }
    });
    approved->addWidget(share, 0, Qt::AlignLeft);
    column->addWidget(m_approved);

    m_error = PairingViewParts::failureLabel(this);
    m_error->setObjectName(QStringLiteral("pairingError"));
    column->addWidget(m_error);

    auto* buttons = new QHBoxLayout;
    auto* close = new QPushButton(QStringLiteral("Закрыть"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // Created without a label, which render() sets according to the store's state.
    m_confirm = new QPushButton(this);
    m_confirm->setObjectName(QStringLiteral("confirmDeviceButton"));
    m_confirm->setAutoDefault(false);
    PrimaryButtonStyle::apply(m_confirm);
    connect(m_confirm, &QPushButton::clicked, this, &ChatPairingApprovalView::confirm);
    buttons->addWidget(close, 0, Qt::AlignVCenter);
    buttons->addStretch();
    buttons->addWidget(m_confirm, 0, Qt::AlignVCenter);
    DefaultButton::set(this, m_confirm);
    column->addLayout(buttons);

    // Connected after all widgets exist, since render() touches nearly every one of them.
    connect(m_request, &QPlainTextEdit::textChanged, this, &ChatPairingApprovalView::render);
    connect(&m_store, &ChatStore::pairingChanged, this, &ChatPairingApprovalView::render);
    connect(&m_store, &ChatStore::errorChanged, this, &ChatPairingApprovalView::render);
    // Closed by the button, Escape or the window manager alike.
    connect(this, &QDialog::finished, this, &ChatPairingApprovalView::forget);
    render();
}

QString ChatPairingApprovalView::confirmTitle(bool isPairing) {
    return isPairing ? QStringLiteral("Подтверждаем…") : QStringLiteral("Подтвердить устройство");
}

// Only the beginning counts: a blank before the prefix fails, while the bare prefix with nothing
// after it passes.
bool ChatPairingApprovalView::looksLikeRequest(const QString& request) {
    return request.startsWith(ChatPairing::requestPrefix);
}

// Both render() and confirm() ask this, so the button's state and the action follow the same rule.
bool ChatPairingApprovalView::canConfirm(const QString& request, bool isPairing) {
    return !isPairing && looksLikeRequest(request);
}

void ChatPairingApprovalView::render() {
    const QString request = PairingViewParts::typedText(m_request);
    const bool showsFingerprint = looksLikeRequest(request);
    // The old fingerprint is blanked and not just hidden, so the label holds none that belongs to
    // an earlier text.
    m_fingerprint->setText(showsFingerprint ? ChatPairing::fingerprint(request) : QString());
    m_fingerprintRow->setVisible(showsFingerprint);

    m_approvalCode->setCode(m_approval.value_or(QString()));
    m_approved->setVisible(m_approval.has_value());

    PairingViewParts::showFailure(m_error, m_store.error());

    const bool isPairing = m_store.isPairing();
    m_confirm->setText(confirmTitle(isPairing));
    m_confirm->setEnabled(canConfirm(request, isPairing));
    // With an approval on show there is nothing left to confirm; the button returns once forget()
    // has cleared it.
    m_confirm->setVisible(!m_approval.has_value());
}

void ChatPairingApprovalView::confirm() {
    const QString request = PairingViewParts::typedText(m_request);
    // Repeats the conditions that render() puts on the button, so that a call by any route cannot
    // start a second authorisation while the store is pairing or after an approval has arrived.
    if (m_approval || !canConfirm(request, m_store.isPairing())) {
        return;
    }
    async::detach(
        *this, m_store.authorizePairing(request),
        [this, staleness = async::Staleness(this, m_generation, {})](const std::optional<QString>& approval) {
            if (!staleness.isCurrent()) {
                return;
            }
            // An empty answer leaves the confirm button visible for another try; the error text
            // comes from the store, not from here.
            m_approval = approval;
            render();
        });
}

void ChatPairingApprovalView::forget() {
    // Advanced first, so a confirmation still running is outdated before anything else is reset.
    m_generation.advance();
    // Dropped before the text, because clearing the field can already run render() through
    // textChanged, which would show the old approval once more.
    m_approval.reset();
    m_request->clear();
    render();
}

void ChatPairingApprovalView::keyPressEvent(QKeyEvent* event) {
    if (!DefaultButton::handleReturn(this, event)) {
        // Other keys keep their usual meaning: Escape, for one, rejects the dialog and so ends in
        // forget().
        QDialog::keyPressEvent(event);
    }
}
