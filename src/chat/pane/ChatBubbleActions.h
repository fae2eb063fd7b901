#pragma once

#include "chat/pane/ChatBubbleMediaFactory.h"

#include <QString>
#include <QUuid>

#include <optional>

class QWidget;

// What a bubble and a request card may do, for one message or request at a time; the pane binds it
// to the store, the workspace state and the media views.
class ChatBubbleActions {
public:
    virtual ~ChatBubbleActions() = default;

    [[nodiscard]] virtual std::optional<QString> reaction(const QUuid& messageID) const = 0;
    [[nodiscard]] virtual bool isPinned(const QUuid& messageID) const = 0;
    virtual void setReaction(const std::optional<QString>& reaction, const QUuid& messageID) = 0;
    virtual void togglePinned(const QUuid& messageID) = 0;
    virtual void reply(const QUuid& messageID) = 0;
    virtual void retry(const QUuid& messageID) = 0;
    // The time of day of a message's send time, or the text itself when it is no time.
    [[nodiscard]] virtual QString time(const QString& sentAt) const = 0;
    // The view of one attachment of a message.
    [[nodiscard]] virtual QWidget*
    mediaView(const QUuid& messageID, const ChatE2EE::AttachmentManifest& manifest, QWidget* parent) = 0;
};
