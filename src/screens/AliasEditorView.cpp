/*
 * Edits the alias of one person and sends it through the session's setContactAlias(). The field
 * starts with the present alias, and each edit or busy change asks PeopleAlias::canSave() whether
 * the save button may be pressed. A click trims the text, starts the call without waiting and
 * leaves the outcome to finishAction().
 */
#include "screens/AliasEditorView.h"
#include "core/Async.h"
#include "core/PlatformWording.h"

#include "live/LiveSession.h"
#include "screens/ErrorText.h"
#include "screens/logic/ActionOutcome.h"
#include "screens/logic/PeopleAlias.h"
#include "ui/VelarinTheme.h"
#include "ui/ThemeBinding.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoroTask>

// The person is taken by value and kept in a constant member, so a later reload of the session
// cannot change whose alias this sheet edits.
AliasEditorView::AliasEditorView(LiveSession& session, LivePerson person, QWidget* parent)
    : SheetDialog(QString::fromUtf8("Личный псевдоним"), kWidth, parent)
    , m_session(session)
    , m_person(std::move(person)) {
    setObjectName(QStringLiteral("aliasEditor"));
    addExplanation(PeopleAlias::explanation(m_person.nickname))
        ->setObjectName(QStringLiteral("aliasExplanation"));

    m_field = new QLineEdit(m_person.alias.value_or(QString()), this);
    m_field->setObjectName(QStringLiteral("aliasField"));
    m_field->setPlaceholderText(QString::fromUtf8("Оставьте пустым, чтобы сбросить"));
    content()->addWidget(m_field);

    auto* footnote = new QLabel(PlatformWording::text(PlatformWording::Phrase::AliasFootnote), this);
    footnote->setTextFormat(Qt::PlainText);
    footnote->setWordWrap(true);
    footnote->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font()));
    ThemeBinding::foreground(footnote, VelarinTheme::Role::Secondary);
    content()->addWidget(footnote);

    setDismissButton(QString::fromUtf8("Отмена"))->setObjectName(QStringLiteral("aliasCancelButton"));
    QPushButton* save = setPrimaryButton(QString::fromUtf8("Сохранить"));
    save->setObjectName(QStringLiteral("aliasSaveButton"));

    connect(save, &QPushButton::clicked, this, &AliasEditorView::saveAlias);
    connect(m_field, &QLineEdit::textChanged, this, &AliasEditorView::updateSaveButton);
    connect(&m_session, &LiveSession::busyChanged, this, &AliasEditorView::updateSaveButton);
    // Covers an operation already running when the sheet opens, whose start busyChanged reported
    // earlier.
    updateSaveButton();
}

void AliasEditorView::saveAlias() {
    // Trimmed only for sending; the field keeps the text as typed. Spaces alone become an empty
    // alias and so remove the present one.
    const QString alias = PeopleAlias::trimmed(m_field->text());
    async::detach(*this, outcomeOf(m_session.setContactAlias(m_person.id, alias)),
                  [this](const ActionOutcome& outcome) { finishAction(outcome); });
}

void AliasEditorView::updateSaveButton() {
    primaryButton()->setEnabled(PeopleAlias::canSave(m_field->text(), m_session.isBusy()));
}
