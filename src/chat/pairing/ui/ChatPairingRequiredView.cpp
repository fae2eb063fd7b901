/*
 * Builds a scrolling page with a heading, an explanation, a folding manual section and an error
 * line, and keeps it in step with the store. The constructor creates every widget once, connects
 * the signals and ends with render(), which re-reads the store and the approval field in full, so
 * no pairing state is kept here. Typing and the store's change signals lead back to render().
 * finish() and render() both ask canFinish(), so the button and the action follow one rule.
 */
#include "chat/pairing/ui/ChatPairingRequiredView.h"

#include "chat/pairing/ui/PairingViewParts.h"
#include "chat/store/ChatStore.h"
#include "core/Async.h"
#include "core/PlatformWording.h"
#include "ui/PlainLabel.h"
#include "ui/PrimaryButtonStyle.h"
#include "ui/Symbols.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroTask>

namespace {

constexpr int kRequiredPadding = 28;
constexpr int kRequiredSpacing = 18;
// Limits the column with its padding included: 680 less 28 on both sides leaves 624 for the texts
// and codes.
constexpr int kRequiredMaximumWidth = 680;
constexpr int kSymbolSize = 22;

} // namespace

ChatPairingRequiredView::ChatPairingRequiredView(ChatStore& store, QWidget* parent)
    : QScrollArea(parent)
    , m_store(store) {
    setObjectName(QStringLiteral("chatPairingRequired"));
    // The page takes the viewport's width, so wrapped texts reflow when the window narrows. This
    // matters because the horizontal scroll bar is off and anything wider would be out of reach.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    auto* page = new QWidget;
    auto* column = new QWidget(page);
    column->setMaximumWidth(kRequiredMaximumWidth);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(kRequiredPadding, kRequiredPadding, kRequiredPadding, kRequiredPadding);
    layout->setSpacing(kRequiredSpacing);

    // The heading: symbol and title.
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    auto* symbol = new QLabel(column);
    ThemeBinding::symbol(symbol, Symbols::laptopcomputerAndArrowDown, VelarinTheme::Role::Text, kSymbolSize);
    auto* title = PairingViewParts::titleLabel(
        PlatformWording::text(PlatformWording::Phrase::PairingRequiredTitle), column);
    title->setObjectName(QStringLiteral("pairingRequiredTitle"));
    heading->addWidget(symbol);
    // The title gets the stretch, so it wraps in the width that the symbol leaves over.
    heading->addWidget(title, 1);
    layout->addLayout(heading);

    layout->addWidget(PairingViewParts::explanationLabel(
        PlatformWording::text(PlatformWording::Phrase::PairingRequiredExplanation), column));

    // The manual way, folded away at first.
    m_disclosure = new QToolButton(column);
    m_disclosure->setObjectName(QStringLiteral("manualPairingDisclosure"));
    m_disclosure->setText(QStringLiteral("Ручной перенос для старой версии"));
    m_disclosure->setCheckable(true);
    m_disclosure->setChecked(false);
    m_disclosure->setAutoRaise(true);
    m_disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // toggled fires only on a change, so the closed state is set by hand: unchecked and a right
    // arrow here, the hidden section at the end of buildManual(). The three have to agree, or the
    // first click would show the wrong arrow or leave the section as it was.
    m_disclosure->setArrowType(Qt::RightArrow);
    layout->addWidget(m_disclosure, 0, Qt::AlignLeft);

    // Creates m_manual and the widgets that the connections and render() below dereference, so it
    // has to run before them.
    buildManual(column);
    layout->addWidget(m_manual);

    // Placed outside m_manual, so a failure shows even while the manual section is folded.
    m_error = PairingViewParts::failureLabel(column);
    m_error->setObjectName(QStringLiteral("pairingError"));
    layout->addWidget(m_error);
    layout->addStretch();

    auto* pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    // Pinned to the top left: on a page wider than the column's maximum, the spare width stays on
    // the right.
    pageLayout->addWidget(column, 1, Qt::AlignLeft | Qt::AlignTop);
    pageLayout->addStretch(0);
    setWidget(page);

    // Folding only hides the section. Its widgets stay alive, so an approval code already typed is
    // still there when it is opened again.
    connect(m_disclosure, &QToolButton::toggled, this, [this](bool open) {
        m_disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_manual->setVisible(open);
    });
    // render() never writes to m_approval, so running it on each edit cannot trigger textChanged
    // again.
    connect(m_approval, &QPlainTextEdit::textChanged, this, &ChatPairingRequiredView::render);
    connect(m_finish, &QPushButton::clicked, this, &ChatPairingRequiredView::finish);
    connect(&m_store, &ChatStore::pairingRequestChanged, this, &ChatPairingRequiredView::render);
    connect(&m_store, &ChatStore::pairingChanged, this, &ChatPairingRequiredView::render);
    connect(&m_store, &ChatStore::errorChanged, this, &ChatPairingRequiredView::render);
    // The signals report later changes only; this first call fills in what the store already
    // holds, and gives the finish button its label.
    render();
}

// The manual way: fingerprint, request code and its copy buttons, the approval and its button.
void ChatPairingRequiredView::buildManual(QWidget* column) {
    m_manual = new QWidget(column);
    m_manual->setObjectName(QStringLiteral("manualPairing"));
    auto* manual = new QVBoxLayout(m_manual);
    manual->setContentsMargins(0, 0, 0, 0);
    manual->setSpacing(12);

    // Created without a parent, because labelledValue() moves it into the row it returns.
    m_fingerprint = new QLabel;
    m_fingerprint->setObjectName(QStringLiteral("pairingFingerprint"));
    m_fingerprintRow =
        PairingViewParts::labelledValue(QStringLiteral("Ручной отпечаток"), m_fingerprint, m_manual);
    m_fingerprintRow->setObjectName(QStringLiteral("pairingFingerprintRow"));
    manual->addWidget(m_fingerprintRow);

    m_request = new PairingCodeText;
    // The name has to be set before codeBox(), which derives the box's own name and its style
    // selector from it: "pairingRequestCode" gives "pairingRequestCodeBox".
    m_request->setObjectName(QStringLiteral("pairingRequestCode"));
    m_requestBox = PairingViewParts::codeBox(m_request, m_manual);
    manual->addWidget(m_requestBox);

    // No share sheet on this desktop: passing the request on means copying it.
    m_requestActions = new QWidget(m_manual);
    auto* actions = new QHBoxLayout(m_requestActions);
    actions->setContentsMargins(0, 0, 0, 0);
    auto* share = new QPushButton(Symbols::icon(Symbols::squareAndArrowUp), QStringLiteral("Передать запрос"),
                                  m_requestActions);
    share->setObjectName(QStringLiteral("shareRequestButton"));
    // Push buttons in a QDialog are auto-default unless told otherwise. Switching that off keeps
    // Return, pressed elsewhere in such a dialog, from triggering a copy.
    share->setAutoDefault(false);
    auto* copy = new QPushButton(QStringLiteral("Скопировать"), m_requestActions);
    copy->setObjectName(QStringLiteral("copyRequestButton"));
    copy->setAutoDefault(false);
    connect(share, &QPushButton::clicked, this, &ChatPairingRequiredView::copyRequest);
    connect(copy, &QPushButton::clicked, this, &ChatPairingRequiredView::copyRequest);
    actions->addWidget(share, 0, Qt::AlignVCenter);
    actions->addWidget(copy, 0, Qt::AlignVCenter);
    actions->addStretch();
    manual->addWidget(m_requestActions);

    auto* approvalHeading =
        plainLabel(QStringLiteral("Подтверждение с доверенного устройства"), m_manual, PlainLabel::Wrapped);
    approvalHeading->setFont(
        VelarinTheme::font(VelarinTheme::TextStyle::Headline, QFont::DemiBold, approvalHeading->font()));
    manual->addWidget(approvalHeading);

    m_approval = PairingViewParts::codeField(m_manual);
    m_approval->setObjectName(QStringLiteral("approvalField"));
    manual->addWidget(m_approval);

    // Has no text yet: the label depends on the store's state and comes from finishTitle() in
    // render().
    m_finish = new QPushButton(m_manual);
    m_finish->setObjectName(QStringLiteral("finishPairingButton"));
    m_finish->setAutoDefault(false);
    PrimaryButtonStyle::apply(m_finish);
    manual->addWidget(m_finish, 0, Qt::AlignLeft);
    m_manual->setVisible(false);
}

QString ChatPairingRequiredView::finishTitle(bool isPairing) {
    return isPairing ? QStringLiteral("Проверяем…") : QStringLiteral("Завершить привязку");
}

// The trimming serves the test only. A field holding just spaces and line breaks gives false,
// while " AB " gives true when the store is idle and is still passed on with its spaces.
bool ChatPairingRequiredView::canFinish(const QString& approval, bool isPairing) {
    return !isPairing && !approval.trimmed().isEmpty();
}

// Safe to call at any time and any number of times, since it derives everything from the current
// state. A missing fingerprint or request both empties its text and hides its row, so no old value
// lingers in a hidden widget.
void ChatPairingRequiredView::render() {
    const std::optional<QString>& fingerprint = m_store.pairingFingerprint();
    m_fingerprint->setText(fingerprint.value_or(QString()));
    m_fingerprintRow->setVisible(fingerprint.has_value());

    const std::optional<QString>& request = m_store.pairingRequestCode();
    // setCode() leaves an unchanged text alone, so a selection in the request code survives a
    // render caused by typing in the approval field.
    m_request->setCode(request.value_or(QString()));
    m_requestBox->setVisible(request.has_value());
    m_requestActions->setVisible(request.has_value());

    // Read once, so that the button's label and its enabled state describe the same moment.
    const bool isPairing = m_store.isPairing();
    m_finish->setText(finishTitle(isPairing));
    m_finish->setEnabled(canFinish(PairingViewParts::typedText(m_approval), isPairing));
    PairingViewParts::showFailure(m_error, m_store.error());
}

// Checks the rule again with the store's present state, instead of relying on the button having
// been rendered since the last change. A call during pairing or with a blank field does nothing.
void ChatPairingRequiredView::finish() {
    const QString approval = PairingViewParts::typedText(m_approval);
    if (!canFinish(approval, m_store.isPairing())) {
        return;
    }
    // Passed on as typed: the store trims it itself. Success replaces this view from outside.
    async::detach(*this, m_store.completePairing(approval), [](bool) {});
}

// Serves both request buttons. Without a request code it returns before touching the clipboard,
// which keeps its content.
void ChatPairingRequiredView::copyRequest() {
    if (const std::optional<QString>& request = m_store.pairingRequestCode()) {
        PairingViewParts::copyToClipboard(*request);
    }
}
