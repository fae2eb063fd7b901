/*
 * Shows a search field and its hits, with the query held in ChatWorkspaceState rather than in the
 * panel. Typing writes to the state, and the state's searchTextChanged brings the text back
 * through followState, which also shows or hides the results area. Hits arrive separately through
 * setHits, and a click on one leaves as the hitChosen signal.
 */
#include "chat/ui/ChatSearchPanelView.h"

#include "chat/ui/ChatSearchHitButton.h"
#include "chat/workspace/ChatWorkspaceState.h"
#include "ui/Symbols.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

ChatSearchPanelView::ChatSearchPanelView(ChatWorkspaceState* state, QWidget* parent)
    : QWidget(parent)
    , m_state(state) {
    setObjectName(QStringLiteral("searchPanel"));
    setAutoFillBackground(true);
    ThemeBinding::background(this, VelarinTheme::Role::Fill);

    auto* heading = new QLabel(QStringLiteral("Поиск в диалоге"), this);
    heading->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::DemiBold, font()));
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("searchPanelClose"));
    m_close->setAutoRaise(true);
    m_close->setToolTip(QStringLiteral("Закрыть поиск"));
    m_close->setAccessibleName(m_close->toolTip());
    ThemeBinding::symbol(m_close, Symbols::xmark, VelarinTheme::Role::Secondary);
    connect(m_close, &QToolButton::clicked, this, [this] {
        // m_state is a QPointer, so it turns null if the state is destroyed before the panel, and
        // the handlers then do nothing.
        if (m_state) {
            m_state->setShowsSearch(false);
            m_state->setSearchText(QString());
        }
    });
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(heading);
    top->addStretch();
    top->addWidget(m_close);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("searchPanelField"));
    m_field->setPlaceholderText(QStringLiteral("Поиск в диалоге"));
    // textEdited reports only the user's typing, not setText, so followState can write to the
    // field without sending the query back to the state.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_state) {
            m_state->setSearchText(text);
        }
    });

    // Made without a parent; setWidget below hands it to the scroll area, which then owns it.
    m_column = new QWidget;
    m_rows = new QVBoxLayout(m_column);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(4);
    // fillSearchHitRows and searchHitRow count on this stretch being the last item; it also keeps
    // a few hits at the top.
    m_rows->addStretch();
    m_results = new QScrollArea(this);
    m_results->setObjectName(QStringLiteral("searchPanelResults"));
    m_results->setFrameShape(QFrame::NoFrame);
    m_results->setWidgetResizable(true);
    m_results->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_results->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_results->setMaximumHeight(kResultsMaxHeight);
    // The hits take the focus themselves.
    m_results->setFocusPolicy(Qt::NoFocus);
    m_results->setWidget(m_column);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    layout->addLayout(top);
    layout->addWidget(m_field);
    layout->addWidget(m_results);

    if (m_state) {
        connect(m_state, &ChatWorkspaceState::searchTextChanged, this, &ChatSearchPanelView::followState);
    }
    // Takes over a query the state already holds. It uses m_field and m_results, so it must run
    // after both exist.
    followState();
}

void ChatSearchPanelView::followState() {
    const QString text = m_state ? m_state->searchText() : QString();
    // Setting an equal text would still move the cursor to the end, which would disturb typing in
    // the middle of the query.
    if (m_field->text() != text) {
        m_field->setText(text);
    }
    // The untyped panel shows no results area; blanks alone show an empty one.
    m_results->setVisible(!text.isEmpty());
}

void ChatSearchPanelView::setHits(const QList<chat_search::Hit>& hits, const ChatPeerList& peers) {
    // mid accepts a shorter list and returns it whole. The cut copy is what shownHits reports, so
    // it matches the buttons.
    m_hits = hits.mid(0, chat_search::kPanelHitLimit);
    fillSearchHitRows(m_rows, m_column, m_hits, peers, false,
                      [this](const chat_search::Hit& hit) { Q_EMIT hitChosen(hit); });
}

QWidget* ChatSearchPanelView::hitButton(int index) const {
    return searchHitRow(m_rows, index);
}
