#pragma once

#include "chat/ui/ChatConversationRowView.h"

#include <QList>
#include <QUuid>
#include <QWidget>

#include <optional>

class ActivitySpinner;
class ElidedLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// The left column of the chat workspace: "Диалоги" with the loading spinner, one row per
// conversation in the order given, the column's failure line, and the two small actions (another
// device, the chat lock). The list shows the selection it is given; the user's choice (click or
// Up/Down) is only announced, never applied here, so the store's selection stays the truth.
class ChatConversationListView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 280;

    explicit ChatConversationListView(QWidget* parent = nullptr);

    // Rows whose id stays keep their widget and are updated in place.
    void setRows(const QList<ChatConversationRow>& rows);
    void setSelectedPeer(const std::optional<QUuid>& peerID);
    void setLoading(bool loading);
    // One line in the negative colour, whole in the tooltip; hidden without text.
    void setError(const std::optional<QString>& error);
    void setLockEnabled(bool lockEnabled);
    // The global search's field goes above the rows, its results in their place while shown.
    void setGlobalSearch(QWidget* fieldRow, QWidget* results);
    void showSearchResults(bool shown);

    [[nodiscard]] QListWidget* list() const { return m_list; }
    [[nodiscard]] ChatConversationRowView* rowView(int index) const;
    [[nodiscard]] ElidedLabel* errorLine() const { return m_error; }
    [[nodiscard]] ActivitySpinner* spinner() const { return m_spinner; }
    [[nodiscard]] QPushButton* connectDeviceButton() const { return m_connectDevice; }
    [[nodiscard]] QPushButton* lockToggleButton() const { return m_lockToggle; }

Q_SIGNALS:
    void conversationChosen(QUuid peerID);
    void connectDeviceRequested();
    void lockToggleRequested();

private:
    void selectionChanged();

    QListWidget* m_list = nullptr;
    class QVBoxLayout* m_column = nullptr;
    QWidget* m_searchResults = nullptr;
    ElidedLabel* m_error = nullptr;
    ActivitySpinner* m_spinner = nullptr;
    QPushButton* m_connectDevice = nullptr;
    QPushButton* m_lockToggle = nullptr;
    QList<ChatConversationRow> m_rows;
    std::optional<QUuid> m_selected;
    // Set while the view itself moves the list's current row.
    bool m_applying = false;
};
