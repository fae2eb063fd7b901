#pragma once

#include "chat/timeline/ChatTimelineItem.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <utility>

class ChatBubbleActions;
class ChatDaySeparator;
class ChatMessageBubble;
class ChatRequestCard;
class NewMessagesSeparator;
class QVBoxLayout;

// One row of the conversation, for one timeline item: the day heading where a day begins, the line
// of new messages above the first unread one, and the bubble or the request card. Updating it with
// the same item again changes only what differs.
class ChatTimelineRow final : public QWidget {
    Q_OBJECT
public:
    ChatTimelineRow(ChatBubbleActions* actions, QWidget* parent = nullptr);

    // `dayHeading`: the heading above the item, none when it continues the day of the one before.
    // Whether anything shown changed.
    bool setItem(const ChatTimelineItem& item, const ChatDisplayedMessage* replied,
                 const std::optional<QString>& dayHeading, bool unreadLine);

    [[nodiscard]] ChatMessageBubble* bubble() const { return m_bubble; }
    [[nodiscard]] ChatRequestCard* card() const { return m_card; }
    [[nodiscard]] ChatDaySeparator* daySeparator() const { return m_day; }
    [[nodiscard]] NewMessagesSeparator* unreadLine() const { return m_unread; }

    // Lays the row's parts out in its current size now, not when the event loop gets to it, so their
    // positions can be read at once.
    void settleLayout();

    // Drops the sizes its parts hold from before: a hidden row's parts pass their new sizes up only
    // once shown, and a row taken up again is measured before that.
    void forgetSizes();

    // The row's height at `width`.
    [[nodiscard]] int heightAt(int width) const;

    // Whether something inside asked for another size since the last call (a card unfolded, an image
    // arrived): the row is to be measured again.
    [[nodiscard]] bool takeResized() { return std::exchange(m_resized, false); }

Q_SIGNALS:
    // Something inside asked for another size.
    void contentChanged();

protected:
    bool event(QEvent* event) override;

private:
    ChatBubbleActions* const m_actions;
    QVBoxLayout* m_layout = nullptr;
    ChatDaySeparator* m_day = nullptr;
    NewMessagesSeparator* m_unread = nullptr;
    ChatMessageBubble* m_bubble = nullptr;
    ChatRequestCard* m_card = nullptr;
    bool m_resized = false;
};
