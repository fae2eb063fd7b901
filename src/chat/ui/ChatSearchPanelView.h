#pragma once

#include "chat/workspace/ChatMessageSearch.h"

#include <QPointer>
#include <QWidget>

class ChatWorkspaceState;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

// The in-conversation search under the conversation header: "Поиск в диалоге", its close control,
// the field bound to the state's query and, while the typed query is not empty, the newest hits
// (at most 30). The workspace hands the hits in; a click is only announced.
class ChatSearchPanelView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kResultsMaxHeight = 180;

    explicit ChatSearchPanelView(ChatWorkspaceState* state, QWidget* parent = nullptr);

    void setHits(const QList<chat_search::Hit>& hits, const ChatPeerList& peers);

    [[nodiscard]] QLineEdit* field() const { return m_field; }
    [[nodiscard]] QToolButton* closeButton() const { return m_close; }
    [[nodiscard]] QScrollArea* resultsArea() const { return m_results; }
    [[nodiscard]] QList<chat_search::Hit> shownHits() const { return m_hits; }
    [[nodiscard]] QWidget* hitButton(int index) const;

Q_SIGNALS:
    void hitChosen(const chat_search::Hit& hit);

private:
    void followState();

    QPointer<ChatWorkspaceState> m_state;
    QLineEdit* m_field = nullptr;
    QToolButton* m_close = nullptr;
    QScrollArea* m_results = nullptr;
    QWidget* m_column = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QList<chat_search::Hit> m_hits;
};
