/*
 * Wraps a message or a request in one type so that both can be sorted and listed together.
 * message() and request() give access to the held value, while id() and date() build on them to
 * supply the sort keys common to both kinds.
 */
#include "chat/timeline/ChatTimelineItem.h"

#include "chat/timeline/ChatDatePresentation.h"

ChatTimelineItem::ChatTimelineItem(ChatDisplayedMessage message)
    : m_value(std::move(message)) {}

ChatTimelineItem::ChatTimelineItem(LiveRequest request)
    : m_value(std::move(request)) {}

ChatTimelineItem::Kind ChatTimelineItem::kind() const {
    return std::holds_alternative<ChatDisplayedMessage>(m_value) ? Kind::message : Kind::request;
}

const ChatDisplayedMessage* ChatTimelineItem::message() const {
    return std::get_if<ChatDisplayedMessage>(&m_value);
}

const LiveRequest* ChatTimelineItem::request() const {
    return std::get_if<LiveRequest>(&m_value);
}

QString ChatTimelineItem::id() const {
    if (const auto* m = message()) {
        return QStringLiteral("message:") + m->id.toString(QUuid::WithoutBraces).toLower();
    }
    // The variant has two alternatives, so request() cannot be null once message() was.
    return QStringLiteral("request:") + request()->id.toString(QUuid::WithoutBraces).toLower();
}

QDateTime ChatTimelineItem::date() const {
    if (const auto* m = message()) {
        // An unreadable send time becomes the distant past, which sorts the message to the start
        // of the timeline instead of dropping it.
        return ChatDatePresentation::date(m->sentAt).value_or(ChatDatePresentation::distantPast());
    }
    // A request decoded from the service always has a valid creation time; a hand-made one without
    // it would otherwise compare unpredictably.
    const QDateTime& created = request()->createdAt;
    return created.isValid() ? created : ChatDatePresentation::distantPast();
}
