/*
 * Asks the user to confirm a pending request decision and keeps the dialog in step with the
 * workspace state that holds it. A change in the state opens, relabels or closes the dialog, while
 * closing the dialog clears the state, so the two sides drive each other. A copy of the decision
 * on display is kept for the confirm button, and it lives only until the dialog finishes.
 */
#include "chat/ui/ChatDecisionDialog.h"

#include "chat/workspace/ChatWorkspaceState.h"
#include "ui/DefaultButton.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString kDecisionTitle = QStringLiteral("Подтвердить действие?");

} // namespace

ChatDecisionDialog::ChatDecisionDialog(ChatWorkspaceState& state, QWidget* parent)
    : QDialog(parent)
    , m_state(&state) {
    setObjectName(QStringLiteral("chatDecisionDialog"));
    setWindowTitle(kDecisionTitle);

    auto* title = new QLabel(kDecisionTitle, this);
    title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Headline, QFont::DemiBold, font()));
    m_dismiss = new QPushButton(QStringLiteral("Отмена"), this);
    m_dismiss->setObjectName(QStringLiteral("chatDecisionDismiss"));
    // Inside a dialog, an auto-default button can become the default simply by taking focus; this
    // leaves that choice to decisionChanged().
    m_dismiss->setAutoDefault(false);
    connect(m_dismiss, &QPushButton::clicked, this, &QDialog::reject);
    m_confirm = new QPushButton(this);
    m_confirm->setObjectName(QStringLiteral("chatDecisionConfirm"));
    connect(m_confirm, &QPushButton::clicked, this, &ChatDecisionDialog::confirm);
    ThemeBinding::follow(m_confirm, [this] { applyConfirmColour(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_dismiss);
    buttons->addWidget(m_confirm);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(16);
    column->addWidget(title);
    column->addLayout(buttons);

    // Dismissed by its button, Escape or the window's close: the waiting decision goes.
    connect(this, &QDialog::finished, this, [this] {
        // The dialog is already hidden when finished is emitted, so a decisionChanged() caused by
        // this clearing finds nothing to close and stops there.
        m_shown.reset();
        if (m_state) {
            m_state->setRequestDecision(std::nullopt);
        }
    });
    connect(&state, &ChatWorkspaceState::requestDecisionChanged, this, &ChatDecisionDialog::decisionChanged);
    // Picks up a decision that was already waiting before the connection was made.
    decisionChanged();
}

// A destroyed state counts as having no decision. A new decision arriving while the dialog is open
// replaces the text, colour and default button in place.
void ChatDecisionDialog::decisionChanged() {
    const std::optional<ChatRequestDecision> decision =
        m_state ? m_state->requestDecision() : std::optional<ChatRequestDecision>();
    if (!decision) {
        if (isVisible()) {
            done(QDialog::Rejected);
        }
        return;
    }
    m_shown = decision;
    m_confirm->setText(decision->buttonTitle());
    applyConfirmColour();
    // Return approves; a decision that cannot be taken back takes a click.
    const bool destructive = decision->isDestructive();
    DefaultButton::set(this, destructive ? nullptr : m_confirm, destructive ? m_dismiss : m_confirm);
    // open() returns at once, so the result arrives through signals and not as a return value.
    if (!isVisible()) {
        open();
    }
}

void ChatDecisionDialog::applyConfirmColour() {
    // A decision that cannot be taken back reads in the destructive colour.
    const bool destructive = m_shown && m_shown->isDestructive();
    QPalette palette = m_confirm->palette();
    // The colour is looked up from the application's palette because the button's own already
    // holds the override from an earlier call.
    const QColor colour = VelarinTheme::color(
        destructive ? VelarinTheme::Role::Negative : VelarinTheme::Role::Text, QApplication::palette());
    palette.setColor(QPalette::ButtonText, colour);
    palette.setColor(QPalette::WindowText, colour);
    m_confirm->setPalette(palette);
}

void ChatDecisionDialog::confirm() {
    if (!m_shown) {
        return;
    }
    // The copy is needed because accept() emits finished, whose handler resets m_shown before the
    // signal below is sent.
    const ChatRequestDecision decision = *m_shown;
    // Closing clears the waiting decision before the action starts.
    accept();
    Q_EMIT confirmed(decision);
}
