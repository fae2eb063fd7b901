/*
 * Shows the conversations as a list of row widgets and keeps it in step with the rows and
 * selection pushed in from outside. Each item carries only its peer's id, and a user's selection
 * is read back through that id and announced as a signal. The owner then answers with
 * setSelectedPeer(), which records the choice. Since the same list signal fires for changes made
 * by code, a flag marks those changes so that they are not announced as the user's. An optional
 * search view can be placed in the column and swapped with the rows.
 */
#include "chat/ui/ChatConversationListView.h"

#include "ui/ActivitySpinner.h"
#include "ui/ElidedLabel.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Item data slot for the peer's id, which links a list item to its conversation without relying on
// its position.
constexpr int kPeerIDRole = Qt::UserRole + 1;
constexpr int kSpinnerSide = 14;

QFrame* listDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    ThemeBinding::foreground(line, VelarinTheme::Role::Tertiary);
    return line;
}

QPushButton* smallAction(const QString& name, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, button->font()));
    return button;
}

} // namespace

ChatConversationListView::ChatConversationListView(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("conversationList"));
    setFixedWidth(kWidth);

    auto* heading = new QLabel(QStringLiteral("Диалоги"), this);
    heading->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Headline, QFont::DemiBold, font()));
    m_spinner = new ActivitySpinner(kSpinnerSide, this);
    m_spinner->setObjectName(QStringLiteral("conversationListSpinner"));
    m_spinner->hide();
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->addWidget(heading);
    header->addStretch();
    header->addWidget(m_spinner);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("conversationRows"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view may measure one item and take the rest as equal, so every row has to keep the same
    // height.
    m_list->setUniformItemSizes(true);
    // The selection, not the current row: a list taking the keyboard focus makes its first row current
    // without selecting it, and that must open nothing.
    connect(m_list, &QListWidget::itemSelectionChanged, this, &ChatConversationListView::selectionChanged);

    m_error = new ElidedLabel(QString(), this);
    m_error->setObjectName(QStringLiteral("conversationListError"));
    m_error->setContentsMargins(12, 4, 12, 4);
    m_error->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font()));
    ThemeBinding::foreground(m_error, VelarinTheme::Role::Negative);
    m_error->hide();

    m_connectDevice = smallAction(QStringLiteral("connectDeviceButton"), this);
    m_connectDevice->setText(QStringLiteral("Подключить другое устройство"));
    ThemeBinding::foreground(m_connectDevice, VelarinTheme::Role::AccentMark);
    connect(m_connectDevice, &QPushButton::clicked, this, &ChatConversationListView::connectDeviceRequested);
    m_lockToggle = smallAction(QStringLiteral("chatLockToggle"), this);
    ThemeBinding::foreground(m_lockToggle, VelarinTheme::Role::Secondary);
    connect(m_lockToggle, &QPushButton::clicked, this, &ChatConversationListView::lockToggleRequested);
    // Gives the toggle its first caption; the owner calls this again when the real lock setting is
    // known or changes.
    setLockEnabled(true);

    auto* column = new QVBoxLayout(this);
    // Kept so that setGlobalSearch() can later insert widgets around the list.
    m_column = column;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(header);
    column->addWidget(listDivider(this));
    column->addWidget(m_list, 1);
    column->addWidget(m_error);
    column->addWidget(listDivider(this));
    column->addSpacing(10);
    column->addWidget(m_connectDevice, 0, Qt::AlignLeft);
    column->addWidget(m_lockToggle, 0, Qt::AlignLeft);
    column->addSpacing(12);
}

// Returns null for an index outside the list, because QListWidget::item() gives null there.
ChatConversationRowView* ChatConversationListView::rowView(int index) const {
    QListWidgetItem* item = m_list->item(index);
    return item ? qobject_cast<ChatConversationRowView*>(m_list->itemWidget(item)) : nullptr;
}

// Chooses between updating in place and rebuilding. If the ids match one for one, only the changed
// rows are refreshed: with A, B shown, a new subtitle for B touches B's widget alone. Any
// insertion, removal or reordering, such as B, A, rebuilds the whole list, so row pointers held by
// a caller do not survive it.
void ChatConversationListView::setRows(const QList<ChatConversationRow>& rows) {
    if (rows == m_rows) {
        return;
    }
    // Clearing the list drops its selection and fires itemSelectionChanged; the flag keeps
    // selectionChanged() from treating that as a user's choice.
    m_applying = true;
    // The sizes are compared first because this form of std::equal reads as many elements from
    // m_rows as there are in rows.
    const bool sameOrder =
        rows.size() == m_rows.size() && std::equal(rows.cbegin(), rows.cend(), m_rows.cbegin(),
                                                   [](const auto& a, const auto& b) { return a.id == b.id; });
    if (sameOrder) {
        for (int index = 0; index < rows.size(); ++index) {
            if (rows[index] != m_rows[index]) {
                // Relies on m_rows and the list items matching index for index, which holds
                // because both are replaced together in this method.
                rowView(index)->setRow(rows[index]);
            }
        }
    } else {
        m_list->clear();
        for (const ChatConversationRow& row : rows) {
            auto* item = new QListWidgetItem(m_list);
            item->setData(kPeerIDRole, row.id);
            // The item's own text stays empty: the row widget draws it as plain text.
            auto* view = new ChatConversationRowView(row, m_list);
            // An item does not take its size from the widget set on it, so the hint is copied over
            // by hand.
            item->setSizeHint(view->sizeHint());
            m_list->setItemWidget(item, view);
        }
    }
    m_rows = rows;
    m_applying = false;
    // A rebuild has lost the highlight, so the remembered peer is selected again in the new items.
    setSelectedPeer(m_selected);
}

// Remembers the peer even when no row has it. If C is selected while only A and B are listed,
// nothing is highlighted, and the next setRows() that brings C highlights it. Nothing is emitted,
// as the caller already knows the selection.
void ChatConversationListView::setSelectedPeer(const std::optional<QUuid>& peerID) {
    m_selected = peerID;
    m_applying = true;
    QListWidgetItem* found = nullptr;
    // Testing peerID in the loop condition skips the search when there is no selection and guards
    // the dereference below.
    for (int index = 0; peerID && index < m_list->count(); ++index) {
        if (m_list->item(index)->data(kPeerIDRole).toUuid() == *peerID) {
            found = m_list->item(index);
        }
    }
    if (found) {
        m_list->setCurrentItem(found);
    } else {
        // The current item and the selection are separate states in Qt, so both are cleared.
        m_list->setCurrentItem(nullptr);
        m_list->clearSelection();
    }
    m_applying = false;
}

void ChatConversationListView::setLoading(bool loading) {
    m_spinner->setVisible(loading);
}

void ChatConversationListView::setError(const std::optional<QString>& error) {
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
}

// Places the search around the list by index. The header, divider and list stand at 0, 1 and 2, so
// the field goes in at 2 and pushes the list to 3; the results then go in at 2 + 2 = 4, directly
// below the list. They share the list's stretch of 1, so whichever of the two is visible fills the
// column.
void ChatConversationListView::setGlobalSearch(QWidget* fieldRow, QWidget* results) {
    const int rows = m_column->indexOf(m_list);
    m_column->insertWidget(rows, fieldRow);
    m_column->insertWidget(rows + 2, results, 1);
    m_searchResults = results;
    showSearchResults(false);
}

void ChatConversationListView::showSearchResults(bool shown) {
    // Without a search view the rows stay visible whatever is asked, so the column is not left
    // empty.
    m_list->setVisible(!shown || !m_searchResults);
    if (m_searchResults) {
        m_searchResults->setVisible(shown);
    }
}

void ChatConversationListView::setLockEnabled(bool lockEnabled) {
    m_lockToggle->setText(chat_list::lockToggleTitle(lockEnabled));
}

void ChatConversationListView::selectionChanged() {
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    // A deselection opens nothing; the store's selection comes back through setSelectedPeer().
    if (m_applying || selected.isEmpty()) {
        return;
    }
    // Single selection mode allows one selected item at most, so the first is the whole choice.
    const QUuid chosen = selected.front()->data(kPeerIDRole).toUuid();
    // With nothing selected yet, m_selected is empty and differs from any id, so the first choice
    // is announced. m_selected is left alone here and changes only through setSelectedPeer().
    if (chosen != m_selected) {
        Q_EMIT conversationChosen(chosen);
    }
}
