#pragma once

#include "screens/ComposeView.h"
#include "screens/RequestDetailView.h"
#include "screens/logic/RequestFilter.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class LiveSession;
class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QStackedWidget;

// The screen of the requests list with its detail and the new-request sheet. The list shows the
// session's account data through the filter and the search; the selection is a request id, so it
// survives reloads and filters, and the detail shows whatever the latest data hold for that id.
// The screen itself starts no work: decisions run in the detail, creation in the sheet.
class RequestsView final : public QWidget {
    Q_OBJECT
public:
    explicit RequestsView(LiveSession& session, QWidget* parent = nullptr);

    [[nodiscard]] RequestFilter filter() const { return m_filter; }
    void setFilter(RequestFilter filter);
    [[nodiscard]] const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    [[nodiscard]] const std::optional<QUuid>& selection() const { return m_selection; }
    void select(std::optional<QUuid> id);

    // The new-request sheet, with no recipient chosen; an open one is only raised.
    void compose();
    [[nodiscard]] bool isComposing() const { return m_compose != nullptr; }
    [[nodiscard]] ComposeView* composeSheet() const { return m_compose; }
    // The detail of the selected request, or null while the placeholder shows.
    [[nodiscard]] RequestDetailView* detail() const { return m_detail; }

private:
    QWidget* buildListColumn();
    QHBoxLayout* buildHeader(QWidget* left);
    QWidget* buildFilterBar(QWidget* left);
    void rebuildList();
    void updateDetail();
    void highlightSelection();

    LiveSession& m_session;
    RequestFilter m_filter = RequestFilter::Incoming;
    QString m_query;
    std::optional<QUuid> m_selection;

    QButtonGroup* m_filterButtons = nullptr;
    QLineEdit* m_search = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_empty = nullptr;
    QStackedWidget* m_detailStack = nullptr;
    QWidget* m_placeholder = nullptr;
    QPointer<RequestDetailView> m_detail;
    QPointer<ComposeView> m_compose;
};
