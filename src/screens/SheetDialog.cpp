/*
 * Lays out the frame that sheets share and gives their buttons, keys and results one behaviour.
 * The constructor fixes the column's order with empty layouts, so explanations, controls and
 * buttons added later land in their own place whatever the order of the calls. The two button
 * setters create a button on first use and only retitle it afterwards. A sheet that runs an action
 * passes the outcome to finishAction(), which updates the error text and closes the sheet on
 * success.
 */
#include "screens/SheetDialog.h"

#include "screens/ErrorText.h"
#include "screens/logic/ActionOutcome.h"
#include "ui/DefaultButton.h"
#include "ui/PrimaryButtonStyle.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

constexpr int kPadding = 24;
constexpr int kSpacing = 14;

} // namespace

SheetDialog::SheetDialog(const QString& title, int width, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(title);
    setFixedWidth(width);

    m_title = new QLabel(title, this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    m_title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::LargeTitle, QFont::Bold, font()));

    m_explanations = new QVBoxLayout;
    m_explanations->setSpacing(6);
    m_content = new QVBoxLayout;
    m_content->setSpacing(10);
    m_error = new ErrorText(this);
    m_buttons = new QHBoxLayout;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSpacing);
    column->setSizeConstraint(QLayout::SetMinAndMaxSize);
    column->addWidget(m_title);
    column->addLayout(m_explanations);
    column->addLayout(m_content);
    column->addWidget(m_error);
    column->addLayout(m_buttons);
    // The size constraint replaces the fixed width with the layout's own limits: a strut of the
    // column's width keeps the sheet at `width`, and wrapped texts take their height from it.
    column->addSpacerItem(new QSpacerItem(width - 2 * kPadding, 0, QSizePolicy::Fixed, QSizePolicy::Fixed));
}

QLabel* SheetDialog::addExplanation(const QString& text) {
    auto* label = new QLabel(text, this);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    ThemeBinding::foreground(label, VelarinTheme::Role::Secondary);
    m_explanations->addWidget(label);
    return label;
}

QPushButton* SheetDialog::setDismissButton(const QString& title) {
    // Later calls change the title only, so the button keeps its place and its connections.
    if (!m_dismiss) {
        m_dismiss = new QPushButton(title, this);
        // Buttons in a dialog are auto-default, which would let this one take Return while it has
        // the focus.
        m_dismiss->setAutoDefault(false);
        connect(m_dismiss, &QPushButton::clicked, this, &QDialog::reject);
        // Inserted at the front, so the button ends up on the left even if the primary one came
        // first. The stretch behind it pushes the rest to the right.
        m_buttons->insertWidget(0, m_dismiss);
        m_buttons->insertStretch(1);
    }
    m_dismiss->setText(title);
    return m_dismiss;
}

QPushButton* SheetDialog::setPrimaryButton(const QString& title) {
    if (!m_primary) {
        // Without a dismissing button nothing has added a stretch yet, and the primary one would
        // not sit at the right edge.
        if (!m_dismiss) {
            m_buttons->addStretch();
        }
        m_primary = new QPushButton(title, this);
        PrimaryButtonStyle::apply(m_primary);
        m_buttons->addWidget(m_primary);
        // No sheet's primary action is one that cannot be taken back: it is the default.
        DefaultButton::set(this, m_primary);
    }
    m_primary->setText(title);
    return m_primary;
}

void SheetDialog::keyPressEvent(QKeyEvent* event) {
    // The shared Return handling goes first. Whatever it declines, Escape among it, falls through
    // to QDialog.
    if (!DefaultButton::handleReturn(this, event)) {
        QDialog::keyPressEvent(event);
    }
}

void SheetDialog::finishAction(const ActionOutcome& outcome) {
    // The current text is passed in so that a cancellation can return it unchanged.
    m_error->setText(outcome.errorAfter(m_error->text()));
    if (outcome.kind == ActionOutcome::Kind::Succeeded) {
        // Closing comes last, because accept() runs the finished handlers and an owner may let go
        // of the sheet there.
        accept();
    }
}
