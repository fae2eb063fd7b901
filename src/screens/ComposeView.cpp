/*
 * Collects a recipient, a title and a body in m_form and sends them as one action. Each input
 * writes its own part of the form and then re-evaluates the send button, so send() reads the form
 * and not the widgets. The recipient list follows the session's snapshots: rebuildRecipients()
 * refills the picker, while the chosen id stays in the form. The outcome of a send goes to
 * finishAction().
 */
#include "screens/ComposeView.h"
#include "core/Async.h"
#include "core/PlatformWording.h"

#include "live/LiveSession.h"
#include "screens/ErrorText.h"
#include "screens/RequestCard.h"
#include "screens/logic/ActionOutcome.h"
#include "ui/Symbols.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

constexpr int kComposeWidth = 520;
constexpr int kBodyMinHeight = 150;
constexpr int kComposeBodyPadding = 8;
constexpr qreal kComposeBodyCornerRadius = 8;
constexpr qreal kBodyFillOpacity = 0.35;
constexpr int kComposeNoteIconSide = 14;

} // namespace

ComposeView::ComposeView(LiveSession& session, std::optional<QString> initialPersonID, QWidget* parent)
    : SheetDialog(QStringLiteral("Новая заявка"), kComposeWidth, parent)
    , m_session(session) {
    setObjectName(QStringLiteral("composeSheet"));
    // Stored before rebuildRecipients() runs, since that selects the picker's row by this id.
    // Without an initial person the id is empty.
    m_form.personID = initialPersonID.value_or(QString());

    m_recipient = new QComboBox(this);
    m_recipient->setObjectName(QStringLiteral("recipientPicker"));
    m_recipient->setAccessibleName(QStringLiteral("Кому"));
    auto* recipientRow = new QFormLayout;
    recipientRow->setContentsMargins(0, 0, 0, 0);
    recipientRow->addRow(QStringLiteral("Кому"), m_recipient);
    content()->addLayout(recipientRow);

    m_title = new QLineEdit(this);
    m_title->setObjectName(QStringLiteral("requestTitleField"));
    m_title->setPlaceholderText(QStringLiteral("Что нужно подтвердить"));
    content()->addWidget(m_title);

    m_body = new QPlainTextEdit(this);
    m_body->setObjectName(QStringLiteral("requestBodyField"));
    m_body->setAccessibleName(QStringLiteral("Текст заявки"));
    m_body->setFrameShape(QFrame::NoFrame);
    // Tab moves the focus to the next control instead of typing a tab character, so the keyboard
    // can leave the editor.
    m_body->setTabChangesFocus(true);
    m_body->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Body, QFont::Normal, font()));
    // The padding handed to the card is taken off twice, for top and bottom: 150 - 2 * 8 leaves
    // 134 pixels for the editor itself.
    m_body->setMinimumHeight(kBodyMinHeight - 2 * kComposeBodyPadding);
    QPalette transparent = m_body->palette();
    // The editor paints its Base colour behind the text; a transparent one lets the fill of the
    // card show through.
    transparent.setColor(QPalette::Base, Qt::transparent);
    m_body->setPalette(transparent);
    content()->addWidget(new RequestCard(
        m_body, kComposeBodyPadding, kComposeBodyCornerRadius,
        [](const QPalette& palette) {
            return VelarinTheme::withOpacity(VelarinTheme::quaternary(palette), kBodyFillOpacity);
        },
        this));

    auto* note = new QWidget(this);
    auto* icon = new QLabel(note);
    ThemeBinding::symbol(icon, Symbols::lockShield, VelarinTheme::Role::Secondary, kComposeNoteIconSide);
    auto* noteText = new QLabel(PlatformWording::text(PlatformWording::Phrase::ComposeSigningNote), note);
    noteText->setTextFormat(Qt::PlainText);
    noteText->setWordWrap(true);
    noteText->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Callout, QFont::Normal, font()));
    ThemeBinding::foreground(noteText, VelarinTheme::Role::Secondary);
    auto* noteRow = new QHBoxLayout(note);
    noteRow->setContentsMargins(0, 0, 0, 0);
    noteRow->setSpacing(6);
    noteRow->addWidget(icon, 0, Qt::AlignTop);
    noteRow->addWidget(noteText, 1);
    content()->addWidget(note);

    errorText()->setObjectName(QStringLiteral("composeError"));

    // "Отмена" closes at once, even while a send runs; the send is not cancelled.
    setDismissButton(QStringLiteral("Отмена"))->setObjectName(QStringLiteral("composeCancelButton"));
    QPushButton* sendButton = setPrimaryButton(QStringLiteral("Подписать и отправить"));
    sendButton->setObjectName(QStringLiteral("sendRequestButton"));

    rebuildRecipients();
    connect(m_recipient, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The picker reports -1 when no row is selected, and the id then stays as it was. The sign
        // is tested before the cast, which would turn -1 into a huge index.
        if (index >= 0 && size_t(index) < m_entries.size()) {
            m_form.personID = m_entries[size_t(index)].id;
        }
        updateSendEnabled();
    });
    connect(m_title, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_form.title = text;
        updateSendEnabled();
    });
    connect(m_body, &QPlainTextEdit::textChanged, this, [this] {
        // Unlike the line edit's signal, this one carries no text, so the whole body is read from
        // the editor at each change.
        m_form.body = m_body->toPlainText();
        updateSendEnabled();
    });
    connect(sendButton, &QPushButton::clicked, this, &ComposeView::send);
    connect(&m_session, &LiveSession::snapshotChanged, this, &ComposeView::rebuildRecipients);
    connect(&m_session, &LiveSession::busyChanged, this, &ComposeView::updateSendEnabled);
    updateSendEnabled();
}

std::optional<QString> ComposeView::error() const {
    return errorText()->text();
}

void ComposeView::send() {
    // Nothing is checked here: canSend() guards the action only through the enabled state of the
    // button, so another caller has to make sure the form is complete.
    async::detach(*this, outcomeOf(m_session.action(QStringLiteral("create_request"), m_form.actionData())),
                  [this](const ActionOutcome& outcome) { finishAction(outcome); });
}

// The friends may change under an open sheet (every reload); the chosen id stays as it is.
void ComposeView::rebuildRecipients() {
    // Picker rows and m_entries share one order, so row 2 is m_entries[2]; the two must be rebuilt
    // together.
    m_entries = recipientEntries(m_session.snapshot());
    // Clearing and refilling move the current index, as the first item added to an empty picker
    // becomes current. Unblocked, the handler would write that row's id over the chosen one.
    const QSignalBlocker blocker(m_recipient);
    m_recipient->clear();
    for (const RecipientEntry& entry : m_entries) {
        m_recipient->addItem(entry.text);
    }
    // The row is looked up anew by id, because a friend at row 3 may stand at row 2 once another
    // is gone. The form has not changed, so the send button needs no update here.
    m_recipient->setCurrentIndex(recipientIndex(m_entries, m_form.personID));
}

void ComposeView::updateSendEnabled() {
    primaryButton()->setEnabled(canSend(m_form, m_session.isBusy()));
}
