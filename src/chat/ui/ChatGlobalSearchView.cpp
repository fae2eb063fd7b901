/*
 * Provides the search over all chats as two separate widgets, a field row and a results area,
 * which the owner places in its own layout. The query lives in the workspace state: typing and
 * clearing write to it, and its change signal leads to followState(), which updates the field, the
 * clear button and the results' visibility. Hits come in separately through setHits(), so showing
 * the results area does not itself run a search.
 */
#include "chat/ui/ChatGlobalSearchView.h"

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

namespace {

constexpr int kSymbolSide = 14;

} // namespace

// Both widgets are children of the given parent, not of this object, which is a plain QObject. The
// state may be null; the field then still accepts typing but nothing follows it.
ChatGlobalSearchView::ChatGlobalSearchView(ChatWorkspaceState* state, QWidget* parent)
    : QObject(parent)
    , m_state(state) {
    m_row = new QWidget(parent);
    m_row->setObjectName(QStringLiteral("globalSearchRow"));
    auto* box = new QWidget(m_row);
    box->setAutoFillBackground(true);
    ThemeBinding::background(box, VelarinTheme::Role::Fill);
    auto* symbol = new QLabel(box);
    ThemeBinding::symbol(symbol, Symbols::magnifyingglass, VelarinTheme::Role::Secondary, kSymbolSide);
    m_field = new QLineEdit(box);
    m_field->setObjectName(QStringLiteral("globalSearchField"));
    m_field->setPlaceholderText(QStringLiteral("Поиск по всем чатам"));
    // Framed, unlike a plain field: on the row's fill only the frame shows the focus clearly.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited fires for user edits but not for setText(), so the text written by
        // followState() does not come back here.
        if (m_state) {
            m_state->setGlobalSearchText(text);
        }
    });
    m_clear = new QToolButton(box);
    m_clear->setObjectName(QStringLiteral("globalSearchClear"));
    m_clear->setAutoRaise(true);
    m_clear->setToolTip(QStringLiteral("Очистить поиск"));
    m_clear->setAccessibleName(m_clear->toolTip());
    ThemeBinding::symbol(m_clear, Symbols::xmarkCircleFill, VelarinTheme::Role::Secondary);
    connect(m_clear, &QToolButton::clicked, this, [this] {
        // Only the state is cleared; the field empties when followState() hears of the change.
        if (m_state) {
            m_state->setGlobalSearchText(QString());
        }
    });
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(10, 8, 10, 8);
    boxRow->setSpacing(6);
    boxRow->addWidget(symbol);
    boxRow->addWidget(m_field, 1);
    boxRow->addWidget(m_clear);
    auto* outer = new QVBoxLayout(m_row);
    outer->setContentsMargins(12, 8, 12, 8);
    outer->addWidget(box);

    m_column = new QWidget;
    m_rows = new QVBoxLayout(m_column);
    m_rows->setContentsMargins(8, 4, 8, 4);
    m_rows->setSpacing(2);
    m_rows->addStretch();
    m_results = new QScrollArea(parent);
    m_results->setObjectName(QStringLiteral("globalSearchResults"));
    m_results->setFrameShape(QFrame::NoFrame);
    m_results->setWidgetResizable(true);
    m_results->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of the column, which was created without a parent.
    m_results->setWidget(m_column);
    m_results->hide();

    if (m_state) {
        connect(m_state, &ChatWorkspaceState::globalSearchTextChanged, this,
                &ChatGlobalSearchView::followState);
    }
    followState();
}

bool ChatGlobalSearchView::showsResults() const {
    return m_showsResults;
}

void ChatGlobalSearchView::followState() {
    const QString text = m_state ? m_state->globalSearchText() : QString();
    // setText() moves the cursor to the end, so rewriting equal text would make it jump while the
    // user edits mid-word.
    if (m_field->text() != text) {
        m_field->setText(text);
    }
    m_clear->setVisible(!text.isEmpty());
    // The clear button looks at the raw text and the results at the trimmed one: a query of three
    // spaces can be cleared but shows no results.
    const bool shows = !chat_search::trimmedQuery(text).isEmpty();
    m_results->setVisible(shows);
    if (shows != m_showsResults) {
        // Stored before the signal so that a listener calling showsResults() sees the new value.
        // Going from one letter to two emits nothing, as the results were already showing.
        m_showsResults = shows;
        Q_EMIT showsResultsChanged(shows);
    }
}

void ChatGlobalSearchView::setHits(const QList<chat_search::Hit>& hits, const ChatPeerList& peers) {
    // Keeps the front of the list and drops the rest, so the caller has to pass the hits it wants
    // kept first. A shorter list is kept whole.
    m_hits = hits.mid(0, chat_search::kGlobalHitLimit);
    fillSearchHitRows(m_rows, m_column, m_hits, peers, true,
                      [this](const chat_search::Hit& hit) { Q_EMIT hitChosen(hit); });
}

QWidget* ChatGlobalSearchView::hitButton(int index) const {
    return searchHitRow(m_rows, index);
}
