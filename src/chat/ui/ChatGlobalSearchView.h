#pragma once

#include "chat/workspace/ChatMessageSearch.h"

#include <QPointer>
#include <QWidget>

class ChatWorkspaceState;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

// The search over every conversation at the top of the conversation list: the field bound to the
// state's global query with its clear control, and the results list (the 50 newest hits) that takes
// the place of the conversation rows while the trimmed query is not empty. Hits are handed in; a
// click is only announced.
class ChatGlobalSearchView final : public QObject {
    Q_OBJECT
public:
    ChatGlobalSearchView(ChatWorkspaceState* state, QWidget* parent);

    // The field row and the results list, for the conversation list to place.
    [[nodiscard]] QWidget* fieldRow() const { return m_row; }
    [[nodiscard]] QScrollArea* results() const { return m_results; }
    [[nodiscard]] QLineEdit* field() const { return m_field; }
    [[nodiscard]] QToolButton* clearButton() const { return m_clear; }
    // Whether the results stand in place of the conversation rows.
    [[nodiscard]] bool showsResults() const;

    void setHits(const QList<chat_search::Hit>& hits, const ChatPeerList& peers);
    [[nodiscard]] QList<chat_search::Hit> shownHits() const { return m_hits; }
    [[nodiscard]] QWidget* hitButton(int index) const;

Q_SIGNALS:
    void hitChosen(const chat_search::Hit& hit);
    void showsResultsChanged(bool shows);

private:
    void followState();

    QPointer<ChatWorkspaceState> m_state;
    QWidget* m_row = nullptr;
    QLineEdit* m_field = nullptr;
    QToolButton* m_clear = nullptr;
    QScrollArea* m_results = nullptr;
    QWidget* m_column = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QList<chat_search::Hit> m_hits;
    bool m_showsResults = false;
};
