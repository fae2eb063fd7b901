/*
 * Builds a two-column screen and keeps both columns in step with three values: the filter, the
 * query and the selected id. Clicks, typing and calls from code meet in the same setters, which
 * return early when nothing changes; setFilter and setQuery rebuild the rows, while select moves
 * the highlight and refreshes the detail. The session's snapshotChanged signal redraws both
 * columns. The list's signals are blocked while code changes its rows or highlight, so those
 * changes do not come back as a new selection. The widgets must be built before the first redraw,
 * which uses them without null checks.
 */
#include "screens/RequestsView.h"

#include "live/LiveSession.h"
#include "screens/ComposeView.h"
#include "screens/RequestDetailView.h"
#include "screens/RequestRow.h"
#include "screens/logic/RequestList.h"
#include "ui/Symbols.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kColumnSpacing = 12;
constexpr int kFilterSidePadding = 12;
constexpr int kFilterTopPadding = 10;
constexpr int kListMinWidth = 300;
constexpr int kPlaceholderIconSide = 48;
// Holds a row's request id as a QUuid: rebuildList() writes it, the selection handler and
// highlightSelection() read it back.
constexpr int kIdRole = Qt::UserRole;

QString filterObjectName(RequestFilter filter) {
    switch (filter) {
    case RequestFilter::Incoming:
        return QStringLiteral("filterIncoming");
    case RequestFilter::Outgoing:
        return QStringLiteral("filterOutgoing");
    case RequestFilter::History:
        return QStringLiteral("filterHistory");
    }
    return {};
}

QWidget* makePlaceholder(QWidget* parent) {
    auto* placeholder = new QWidget(parent);
    placeholder->setObjectName(QStringLiteral("requestPlaceholder"));
    auto* icon = new QLabel(placeholder);
    ThemeBinding::symbol(icon, Symbols::checkmarkSeal, VelarinTheme::Role::Secondary, kPlaceholderIconSide);
    auto* title = new QLabel(QStringLiteral("Выберите заявку"), placeholder);
    title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Title2, QFont::Bold, placeholder->font()));
    auto* description = new QLabel(QStringLiteral("Здесь появятся детали и действия."), placeholder);
    ThemeBinding::foreground(description, VelarinTheme::Role::Secondary);

    auto* column = new QVBoxLayout(placeholder);
    column->addStretch();
    for (QLabel* label : {icon, title, description}) {
        label->setTextFormat(Qt::PlainText);
        column->addWidget(label, 0, Qt::AlignHCenter);
    }
    column->addStretch();
    return placeholder;
}

} // namespace

RequestsView::RequestsView(LiveSession& session, QWidget* parent)
    : QWidget(parent)
    , m_session(session) {
    setObjectName(QStringLiteral("requestsView"));

    // --- left column: title and new-request button, search, filter, list
    QWidget* left = buildListColumn();

    // --- right column: the selected request or the placeholder
    m_detailStack = new QStackedWidget;
    m_detailStack->setObjectName(QStringLiteral("requestsDetailColumn"));
    m_placeholder = makePlaceholder(m_detailStack);
    m_detailStack->addWidget(m_placeholder);

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    split->addWidget(left);
    split->addWidget(m_detailStack);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(split);

    connect(&m_session, &LiveSession::snapshotChanged, this, [this] {
        rebuildList();
        updateDetail();
    });
    // The signal reports only later changes, so a snapshot the session already holds is drawn
    // here.
    rebuildList();
    updateDetail();
}

QWidget* RequestsView::buildListColumn() {
    auto* left = new QWidget;
    QHBoxLayout* header = buildHeader(left);

    m_search = new QLineEdit(left);
    m_search->setObjectName(QStringLiteral("requestsSearch"));
    m_search->setPlaceholderText(QStringLiteral("Имя или тема"));
    m_search->setClearButtonEnabled(true);
    connect(m_search, &QLineEdit::textChanged, this, &RequestsView::setQuery);
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(kFilterSidePadding, 0, kFilterSidePadding, 0);
    searchRow->addWidget(m_search);

    QWidget* filterBar = buildFilterBar(left);

    m_list = new QListWidget(left);
    m_list->setObjectName(QStringLiteral("requestsList"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSpacing(2);
    // At most one row can be selected, so the first item is the whole selection; an empty one
    // becomes nullopt and brings the placeholder back.
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> chosen = m_list->selectedItems();
        select(chosen.isEmpty() ? std::nullopt : std::optional(chosen.first()->data(kIdRole).toUuid()));
    });

    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(kColumnSpacing);
    leftColumn->addLayout(header);
    leftColumn->addLayout(searchRow);
    leftColumn->addWidget(filterBar);
    m_empty = new QLabel(left);
    m_empty->setObjectName(QStringLiteral("requestsEmpty"));
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setAlignment(Qt::AlignHCenter);
    ThemeBinding::foreground(m_empty, VelarinTheme::Role::Secondary);
    leftColumn->addWidget(m_empty);
    leftColumn->addWidget(m_list, 1);
    left->setMinimumWidth(kListMinWidth);
    return left;
}

QHBoxLayout* RequestsView::buildHeader(QWidget* left) {
    auto* title = new QLabel(QStringLiteral("Заявки"), left);
    title->setTextFormat(Qt::PlainText);
    title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Title, QFont::Bold, font()));
    auto* newRequest = new QToolButton(left);
    newRequest->setObjectName(QStringLiteral("newRequestButton"));
    newRequest->setText(QStringLiteral("Новая заявка"));
    newRequest->setIcon(Symbols::icon(Symbols::plus));
    newRequest->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    newRequest->setAutoRaise(true);
    newRequest->setToolTip(QStringLiteral("Новая заявка (%1)")
                               .arg(QKeySequence(QKeySequence::New).toString(QKeySequence::NativeText)));
    connect(newRequest, &QToolButton::clicked, this, &RequestsView::compose);
    auto* shortcut = new QShortcut(QKeySequence::New, this);
    connect(shortcut, &QShortcut::activated, this, &RequestsView::compose);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(kFilterSidePadding, kFilterTopPadding, kFilterSidePadding, 0);
    header->addWidget(title);
    header->addStretch();
    header->addWidget(newRequest);
    return header;
}

QWidget* RequestsView::buildFilterBar(QWidget* left) {
    auto* filterBar = new QWidget(left);
    filterBar->setObjectName(QStringLiteral("requestsFilter"));
    filterBar->setAccessibleName(QStringLiteral("Фильтр"));
    auto* filterRow = new QHBoxLayout(filterBar);
    filterRow->setContentsMargins(kFilterSidePadding, kFilterTopPadding, kFilterSidePadding, 0);
    filterRow->setSpacing(0);
    m_filterButtons = new QButtonGroup(this);
    m_filterButtons->setExclusive(true);
    for (const RequestFilter filter : requestFilterAllCases()) {
        auto* segment = new QToolButton(filterBar);
        segment->setObjectName(filterObjectName(filter));
        segment->setText(::title(filter));
        segment->setCheckable(true);
        // The initial check follows m_filter. It must not lead to a rebuild, since
        // buildListColumn() creates m_list only after this bar; idClicked does not fire for
        // setChecked(), so none happens.
        segment->setChecked(filter == m_filter);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The chosen segment on the accent: a sunken grey alone is lost in the dark appearance.
        const auto paint = [segment] {
            const bool dark = ThemeBinding::isDark();
            QPalette palette = segment->palette();
            if (segment->isChecked()) {
                palette.setColor(QPalette::Button, VelarinTheme::color(VelarinTheme::Role::Accent, dark));
                palette.setColor(QPalette::ButtonText,
                                 VelarinTheme::color(VelarinTheme::Role::OnAccent, dark));
            } else {
                // The segment's own palette may still hold the accent from when it was checked, so
                // the plain colour comes from the application's palette.
                palette.setColor(QPalette::Button, QApplication::palette().color(QPalette::Button));
                palette.setColor(QPalette::ButtonText, VelarinTheme::color(VelarinTheme::Role::Text, dark));
            }
            segment->setPalette(palette);
        };
        ThemeBinding::follow(segment, paint);
        // In an exclusive group a change of choice toggles two segments, the old one and the new
        // one, and each recolours itself here.
        connect(segment, &QToolButton::toggled, segment, paint);
        // The id is the filter's numeric value: the click handler casts it back, and setFilter()
        // finds the segment by it.
        m_filterButtons->addButton(segment, int(filter));
        filterRow->addWidget(segment);
    }
    connect(m_filterButtons, &QButtonGroup::idClicked, this,
            [this](int id) { setFilter(static_cast<RequestFilter>(id)); });
    return filterBar;
}

void RequestsView::setFilter(RequestFilter filter) {
    // A click has already checked the segment. A call from code has not, so the segment is checked
    // here and the exclusive group clears the previous one.
    if (QAbstractButton* segment = m_filterButtons->button(int(filter)); segment && !segment->isChecked()) {
        segment->setChecked(true);
    }
    if (filter == m_filter) {
        return;
    }
    m_filter = filter;
    rebuildList();
}

// Serves both typing and calls from code. With an empty field, setQuery("ab") first sets the
// field's text; textChanged then calls this again with "ab", the texts now match, and that inner
// call stores the query and rebuilds the list.
void RequestsView::setQuery(const QString& query) {
    if (m_search->text() != query) {
        m_search->setText(query); // comes back here through textChanged
        return;
    }
    if (query == m_query) {
        return;
    }
    m_query = query;
    rebuildList();
}

// An id that no request has is accepted: it is kept, no row is highlighted and the placeholder
// shows. m_selection is set before the two calls below because both read it.
void RequestsView::select(std::optional<QUuid> id) {
    if (id == m_selection) {
        return;
    }
    m_selection = id;
    highlightSelection();
    updateDetail();
}

void RequestsView::compose() {
    if (m_compose) {
        m_compose->raise();
        m_compose->activateWindow();
        return;
    }
    auto* sheet = new ComposeView(m_session, std::nullopt, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Cleared as soon as the dialog finishes, because the deletion on close comes later: until
    // then compose() would raise the finished sheet instead of opening a new one.
    connect(sheet, &QDialog::finished, this, [this] { m_compose = nullptr; });
    m_compose = sheet;
    sheet->open();
}

// Neither a filter nor a query touches the selection: a hidden selected request keeps its detail.
void RequestsView::rebuildList() {
    // While the rows are replaced, itemSelectionChanged must not reach select(): with no row
    // selected it would pass nullopt and lose the user's choice.
    const QSignalBlocker blocker(m_list);
    m_list->clear();
    if (const auto& snapshot = m_session.snapshot()) {
        for (const LiveRequest& request : listedRequests(snapshot->requests, m_filter, m_query)) {
            auto* item = new QListWidgetItem(m_list);
            item->setData(kIdRole, request.id);
            // The row is drawn by its widget; screen readers read this instead.
            item->setData(
                Qt::AccessibleTextRole,
                QStringList{request.title, ::title(request.status), request.person.displayName()}.join(
                    QStringLiteral(", ")));
            auto* row = new RequestRow(request);
            // The list lays rows out by the item's size hint, not by the widget placed on it, so
            // the row's hint is copied to the item.
            item->setSizeHint(row->sizeHint());
            m_list->setItemWidget(item, row);
        }
    }
    m_empty->setText(emptyRequestListText(m_query));
    // The empty text waits for a snapshot: before that, no rows means no data yet, not no matches.
    m_empty->setVisible(m_list->count() == 0 && m_session.snapshot().has_value());
    highlightSelection();
}

// The first row of the selected id, or none when the list hides it.
void RequestsView::highlightSelection() {
    // Without this, clearSelection() would report an empty selection and the handler would wipe
    // m_selection, the very value being shown.
    const QSignalBlocker blocker(m_list);
    QListWidgetItem* selected = nullptr;
    for (int i = 0; m_selection && i < m_list->count() && !selected; ++i) {
        if (m_list->item(i)->data(kIdRole).toUuid() == *m_selection) {
            selected = m_list->item(i);
        }
    }
    m_list->clearSelection();
    if (selected) {
        selected->setSelected(true);
        // Moves the current row, from which the arrow keys continue; NoUpdate leaves the selection
        // set above as it is.
        m_list->setCurrentItem(selected, QItemSelectionModel::NoUpdate);
    }
}

// The detail looks the id up in all the account's requests, not only the listed ones. Another
// request gets a pane of its own: a failure shown for one request never shows under another.
void RequestsView::updateDetail() {
    const auto& snapshot = m_session.snapshot();
    const LiveRequest* found =
        m_selection && snapshot ? findRequest(snapshot->requests, *m_selection) : nullptr;
    if (found && m_detail && m_detail->item().id == found->id) {
        m_detail->setItem(*found);
        m_detailStack->setCurrentWidget(m_detail);
        return;
    }
    if (m_detail) {
        // removeWidget() does not delete the pane. Deletion waits for the event loop, so a pane
        // whose own handler led here can still finish; m_detail is cleared now because the pane
        // lives on until then.
        m_detailStack->removeWidget(m_detail);
        m_detail->hide();
        m_detail->deleteLater();
        m_detail = nullptr;
    }
    // Reached with no selection, no snapshot, or an id the snapshot lacks. m_selection stays set,
    // so the detail opens if a later snapshot brings the request.
    if (!found) {
        m_detailStack->setCurrentWidget(m_placeholder);
        return;
    }
    m_detail = new RequestDetailView(m_session, *found, m_detailStack);
    m_detailStack->addWidget(m_detail);
    m_detailStack->setCurrentWidget(m_detail);
}
