/*
 * Lays out one approval request in a scrolling column and carries a decision from its button to
 * the session. setItem() fills the widgets the constructor built and has rebuildDecisions() make a
 * button for each available decision; a click runs confirm(), whose dialog calls perform() when
 * the user agrees. perform() starts the session's action and writes only a failure to the error
 * text, while the session's busy signal drives the progress row. The widgets must exist before the
 * first setItem().
 */
#include "screens/RequestDetailView.h"
#include "core/Async.h"
#include "core/PlatformWording.h"

#include "live/LiveSession.h"
#include "screens/ErrorText.h"
#include "screens/RequestCard.h"
#include "screens/logic/ActionOutcome.h"
#include "live/RequestDecision.h"
#include "screens/logic/RequestList.h"
#include "ui/DefaultButton.h"
#include "ui/ActivitySpinner.h"
#include "ui/ThemeBinding.h"
#include "ui/PersonAvatar.h"
#include "ui/PlainLabel.h"
#include "ui/PrimaryButtonStyle.h"
#include "ui/StatusPill.h"
#include "ui/Symbols.h"
#include "ui/VelarinTheme.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int kConfirmationMinimumWidth = 320;
constexpr int kDetailPadding = 34;
constexpr int kDetailSpacing = 24;
constexpr int kMaxWidth = 760;
constexpr qreal kTitlePixels = 34;
constexpr int kDetailBodyPadding = 22;
constexpr qreal kDetailBodyCornerRadius = 16;
constexpr int kButtonSpacing = 12;
constexpr int kDetailNoteIconSide = 14;
constexpr int kDetailSpinnerSide = 16;

void makeSecondary(QLabel* label) {
    ThemeBinding::foreground(label, VelarinTheme::Role::Secondary);
}

QFont footnote(const QFont& base) {
    return VelarinTheme::font(VelarinTheme::TextStyle::Callout, QFont::Normal, base);
}

// A symbol and a footnote in the secondary colour.
QWidget* noteRow(QLatin1StringView symbol, const QString& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* icon = new QLabel(row);
    ThemeBinding::symbol(icon, symbol, VelarinTheme::Role::Secondary, kDetailNoteIconSide);
    auto* label = plainLabel(text, row);
    label->setWordWrap(true);
    label->setFont(footnote(row->font()));
    makeSecondary(label);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Aligned to the top, the symbol stays beside the first line when the text wraps.
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(label, 1);
    return row;
}

// Rejecting and cancelling look bordered and red: they cannot be taken back.
void makeDestructive(QPushButton* button) {
    ThemeBinding::foreground(button, VelarinTheme::Role::Negative);
}

// Pending is a state and not a decision, so it leaves the switch and gets an empty name. With no
// default case, the compiler can warn when a status is added and not handled here.
QString decisionObjectName(ApprovalStatus decision) {
    switch (decision) {
    case ApprovalStatus::Approved:
        return QStringLiteral("approveButton");
    case ApprovalStatus::Rejected:
        return QStringLiteral("rejectButton");
    case ApprovalStatus::Cancelled:
        return QStringLiteral("cancelRequestButton");
    case ApprovalStatus::Pending:
        break;
    }
    return {};
}

// The column in a scroll area that keeps it at its width limit.
QScrollArea* scrollingColumn(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    // A frame for its content, not a control: the focus goes to the controls inside, which it
    // scrolls into view.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    // The holder follows the viewport's width, so wrapped labels reflow and no horizontal bar is
    // needed.
    scroll->setWidgetResizable(true);
    // With the bar always present, the width left for the text does not jump when the content
    // outgrows the pane.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* holder = new QWidget;
    auto* holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    // The column takes the width up to its limit; what is left stays empty on the trailing side.
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Only a vertical alignment is given: a horizontal one would hold the column at its size hint
    // instead of letting it fill the width. In a viewport 1000 pixels wide the column stops at its
    // maximum of 828 and the stretch takes the other 172.
    holderLayout->addWidget(content, 1, Qt::AlignTop);
    holderLayout->addStretch(0);
    // The scroll area takes ownership of the holder, which was made without a parent.
    scroll->setWidget(holder);
    return scroll;
}

} // namespace

RequestDetailView::RequestDetailView(LiveSession& session, LiveRequest item, QWidget* parent)
    : QWidget(parent)
    , m_session(session)
    , m_item(std::move(item)) {
    setObjectName(QStringLiteral("requestDetail"));

    // It has no parent yet; adding it to the holder's layout in scrollingColumn() gives it one.
    auto* content = new QWidget;
    // The limit applies to the text, so the padding is added on both sides: 760 + 2 * 34 = 828
    // pixels.
    content->setMaximumWidth(kMaxWidth + 2 * kDetailPadding);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kDetailPadding, kDetailPadding, kDetailPadding, kDetailPadding);
    column->setSpacing(kDetailSpacing);

    buildHeading(column, content);

    m_body = plainLabel(QString(), content);
    m_body->setObjectName(QStringLiteral("requestBody"));
    m_body->setWordWrap(true);
    m_body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // An empty body still shows its card: the padding keeps it from collapsing.
    auto* card = new RequestCard(
        m_body, kDetailBodyPadding, kDetailBodyCornerRadius,
        [](const QPalette& palette) { return VelarinTheme::card(palette); }, content);
    card->setObjectName(QStringLiteral("requestBodyCard"));
    column->addWidget(card);

    m_date = plainLabel(QString(), content);
    m_date->setObjectName(QStringLiteral("requestDate"));
    m_date->setFont(footnote(font()));
    makeSecondary(m_date);
    column->addWidget(m_date);

    buildDecisionArea(column, content);
    column->addStretch();

    QScrollArea* scroll = scrollingColumn(content, this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    connect(&m_session, &LiveSession::busyChanged, this, &RequestDetailView::updateBusy);
    // Passes a copy of m_item that is moved back into it: this first call fills the empty labels
    // and makes the first buttons.
    setItem(m_item);
    // The busy signal reports only changes from now on, so the progress row gets its first state
    // here.
    updateBusy();
}

// The pill and the avatar start from m_item, which the initializer list has already set; the
// labels stay empty until setItem().
void RequestDetailView::buildHeading(QVBoxLayout* column, QWidget* content) {
    m_pill = new StatusPill(m_item.status, content);
    column->addWidget(m_pill, 0, Qt::AlignLeft);

    m_title = plainLabel(QString(), content);
    m_title->setObjectName(QStringLiteral("requestTitle"));
    m_title->setWordWrap(true);
    m_title->setFont(VelarinTheme::fontOfPixelSize(kTitlePixels, QFont::Bold, font()));
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_title);

    auto* person = new QHBoxLayout;
    m_avatar = new PersonAvatar(m_item.person, PersonAvatar::kDefaultSize, content);
    m_name = plainLabel(QString(), content);
    m_name->setObjectName(QStringLiteral("requestPersonName"));
    m_name->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Title3, QFont::Medium, font()));
    m_shortID = plainLabel(QString(), content);
    m_shortID->setObjectName(QStringLiteral("requestPersonShortID"));
    m_shortID->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_shortID->setTextInteractionFlags(Qt::TextSelectableByMouse);
    makeSecondary(m_shortID);
    person->addWidget(m_avatar, 0, Qt::AlignVCenter);
    person->addWidget(m_name, 0, Qt::AlignVCenter);
    person->addWidget(m_shortID, 0, Qt::AlignVCenter);
    person->addStretch();
    column->addLayout(person);
}

// The parts built here show independently: the buttons and the signing note follow the available
// decisions, the progress row follows the session, and the error text follows setError().
void RequestDetailView::buildDecisionArea(QVBoxLayout* column, QWidget* content) {
    m_decisions = new QWidget(content);
    m_decisionButtons = new QHBoxLayout(m_decisions);
    m_decisionButtons->setContentsMargins(0, 0, 0, 0);
    m_decisionButtons->setSpacing(kButtonSpacing);
    column->addWidget(m_decisions);

    m_signingNote = noteRow(Symbols::lockShield,
                            PlatformWording::text(PlatformWording::Phrase::RequestSigningNote), content);
    m_signingNote->setObjectName(QStringLiteral("signingNote"));
    column->addWidget(m_signingNote);

    m_progress = new QWidget(content);
    m_progress->setObjectName(QStringLiteral("signingProgress"));
    m_spinner = new ActivitySpinner(kDetailSpinnerSide, m_progress);
    auto* progressRow = new QHBoxLayout(m_progress);
    progressRow->setContentsMargins(0, 0, 0, 0);
    progressRow->addWidget(m_spinner);
    progressRow->addWidget(plainLabel(QStringLiteral("Ожидаем подпись…"), m_progress));
    progressRow->addStretch();
    column->addWidget(m_progress);

    m_errorText = new ErrorText(content);
    m_errorText->setObjectName(QStringLiteral("decisionError"));
    column->addWidget(m_errorText);
}

// The new item must be the same request. An open dialog is left alone, and its decision is later
// sent with the id that m_item holds at that moment.
void RequestDetailView::setItem(LiveRequest item) {
    m_item = std::move(item);
    m_pill->setStatus(m_item.status);
    m_title->setText(m_item.title);
    m_avatar->setPerson(m_item.person);
    m_name->setText(m_item.person.displayName());
    m_shortID->setText(QStringLiteral("#") + m_item.person.shortID);
    m_body->setText(m_item.body);
    m_date->setText(detailDateLabel(m_item.createdAt));
    rebuildDecisions();
}

void RequestDetailView::rebuildDecisions() {
    const std::vector<ApprovalStatus> decisions = availableDecisions(m_item);
    // Visibility is set before the early return. For a request that offers no decisions the first
    // call finds both lists empty and returns below, yet the row and the note still have to be
    // hidden.
    m_decisions->setVisible(!decisions.empty());
    m_signingNote->setVisible(!decisions.empty());
    // The same decisions in the same order keep their buttons, so a reload does not take the
    // keyboard focus from one or delete it in the middle of a click.
    if (decisions == m_shownDecisions) {
        return;
    }
    m_shownDecisions = decisions;
    // takeAt() hands over the layout item but does not delete its widget, so both are deleted
    // here. For the trailing stretch widget() is null, and deleting null does nothing.
    while (QLayoutItem* old = m_decisionButtons->takeAt(0)) {
        delete old->widget();
        delete old;
    }
    // The buttons stay enabled while the session is busy: the session refuses a second action
    // itself, and that refusal is shown like any failure.
    for (const ApprovalStatus decision : decisions) {
        auto* button = new QPushButton(decisionTitle(decision), m_decisions);
        button->setObjectName(decisionObjectName(decision));
        button->setAutoDefault(false);
        if (decision == ApprovalStatus::Approved) {
            PrimaryButtonStyle::apply(button);
        } else if (isDestructive(decision)) {
            makeDestructive(button);
        }
        // The decision is captured by value, since the loop variable is gone by the time of the
        // click.
        connect(button, &QPushButton::clicked, this, [this, decision] { confirm(decision); });
        m_decisionButtons->addWidget(button);
    }
    // The loop above removed the old stretch along with the buttons, so each rebuild adds a new
    // one.
    m_decisionButtons->addStretch();
}

void RequestDetailView::confirm(ApprovalStatus decision) {
    // One dialog at a time: further clicks are ignored while it exists. The dialog deletes itself
    // after closing, and the QPointer then turns null, which allows the next question.
    if (m_dialog) {
        return;
    }
    // Kept for confirmation() only. The click handler below carries its own copy, so it does not
    // matter whether the dialog's end clears this first.
    m_confirmation = decision;
    auto* dialog = new QMessageBox(this);
    dialog->setObjectName(QStringLiteral("decisionConfirmation"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Подтвердить действие?"));
    dialog->setText(QStringLiteral("Подтвердить действие?"));
    dialog->setTextFormat(Qt::PlainText);
    dialog->setIcon(QMessageBox::NoIcon);
    // The role tells the platform how to place the button. What the button does comes from its
    // click handler, not from the dialog's result.
    auto* act =
        dialog->addButton(decisionTitle(decision),
                          isDestructive(decision) ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    act->setObjectName(QStringLiteral("confirmDecisionButton"));
    if (isDestructive(decision)) {
        makeDestructive(act);
    }
    auto* cancel = dialog->addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelDecisionButton"));
    // Escape and the window's close button count as this button, so neither sends anything.
    dialog->setEscapeButton(cancel);
    // Return approves; a rejection or a cancellation, which cannot be taken back, takes a click.
    DefaultButton::set(dialog, isDestructive(decision) ? nullptr : act,
                       isDestructive(decision) ? cancel : act);
    // A message box sizes itself to its text: wide enough here that the window title is not cut.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
        // A message box lays itself out in a grid. A spacer without height in a new last row,
        // spanning all the columns, makes them at least 320 pixels wide together.
        grid->addItem(
            new QSpacerItem(kConfirmationMinimumWidth, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
            grid->rowCount(), 0, 1, grid->columnCount());
    }
    // The decision is the one the dialog was built for, whatever happens to the pane meanwhile.
    connect(act, &QPushButton::clicked, this, [this, decision] { perform(decision); });
    // Closing the dialog by any means clears the pending decision.
    connect(dialog, &QDialog::finished, this, [this] { m_confirmation.reset(); });
    m_dialog = dialog;
    // open() shows the dialog as window-modal and returns at once; the handlers connected above do
    // the rest.
    dialog->open();
}

void RequestDetailView::perform(ApprovalStatus decision) {
    // outcomeOf() turns the end of the task into one value that already holds the failure text, so
    // the callback only has to look at its kind.
    const DecisionAction action = decisionAction(m_item.id, decision);
    async::detach(*this, outcomeOf(m_session.action(action.kind, action.data)),
                  [this](const ActionOutcome& outcome) {
                      if (outcome.kind == ActionOutcome::Kind::Failed) {
                          setError(outcome.failure);
                      }
                  });
}

// Follows the session and not this pane's own action, so the row also shows while the session is
// busy with something else.
void RequestDetailView::updateBusy() {
    m_progress->setVisible(m_session.isBusy());
}

// m_error stays unset until the first failure, so error() can tell no failure from an empty text.
void RequestDetailView::setError(const QString& text) {
    m_error = text;
    m_errorText->setText(text);
}
