#pragma once

#include "chat/workspace/ChatConversationList.h"

#include <QUuid>
#include <QWidget>

class ElidedLabel;
class QLabel;

// What one row of the conversation list shows.
struct ChatConversationRow {
    QUuid id;
    QString title;
    QString subtitle;
    chat_list::Marker marker;

    friend bool operator==(const ChatConversationRow&, const ChatConversationRow&) = default;
};

// One conversation row: the avatar disc with the title's first character, the title and the
// subtitle on one line each (elided, whole in the tooltip), and the unread badge or the pending
// request dot. Every text is plain.
class ChatConversationRowView final : public QWidget {
    Q_OBJECT
public:
    explicit ChatConversationRowView(const ChatConversationRow& row, QWidget* parent = nullptr);

    void setRow(const ChatConversationRow& row);
    [[nodiscard]] const ChatConversationRow& row() const { return m_row; }

    [[nodiscard]] QLabel* avatar() const { return m_avatar; }
    [[nodiscard]] ElidedLabel* title() const { return m_title; }
    [[nodiscard]] ElidedLabel* subtitle() const { return m_subtitle; }
    // The badge or the dot; hidden without a marker.
    [[nodiscard]] QLabel* marker() const { return m_marker; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColours();

    ChatConversationRow m_row;
    QLabel* m_avatar = nullptr;
    ElidedLabel* m_title = nullptr;
    ElidedLabel* m_subtitle = nullptr;
    QLabel* m_marker = nullptr;
};
