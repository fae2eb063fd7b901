#pragma once

#include "chat/store/ChatDisplayedMessage.h"
#include "live/LiveModel.h"

#include <QDateTime>
#include <QString>

#include <variant>

// One row of the open conversation: a message or an approval request exchanged with the friend.
class ChatTimelineItem final {
public:
    enum class Kind { message, request };

    explicit ChatTimelineItem(ChatDisplayedMessage message);
    explicit ChatTimelineItem(LiveRequest request);

    [[nodiscard]] Kind kind() const;
    // Null unless the item is of that kind.
    [[nodiscard]] const ChatDisplayedMessage* message() const;
    [[nodiscard]] const LiveRequest* request() const;

    // "message:" or "request:" and the lowercased UUID, so a message and a request never share one.
    [[nodiscard]] QString id() const;
    // A request's creation, a message's parsed send time, or the distant past for an unreadable time.
    [[nodiscard]] QDateTime date() const;

private:
    std::variant<ChatDisplayedMessage, LiveRequest> m_value;
};
