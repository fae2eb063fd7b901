#pragma once

#include "chat/e2ee/ChatAttachmentManifest.h"
#include "chat/media/ChatPendingAttachment.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QTypeInfo>
#include <QUuid>

#include <optional>

enum class ChatMessageDeliveryState { sent, sending, failed };

// One shown message; no equality on purpose (two loads of one message are merged by id).
struct ChatDisplayedMessage {
    QUuid id; // the client message id
    std::optional<QString> text;
    QString sentAt;
    bool outgoing = false;
    std::optional<QUuid> replyTo;
    QList<ChatE2EE::AttachmentManifest> attachments;
    std::optional<qint64> sequence;
    ChatMessageDeliveryState deliveryState = ChatMessageDeliveryState::sent;
    std::optional<ChatPendingMediaKind> pendingMediaKind;
    std::optional<QString> failureMessage;
};

// Every member moves by its bytes (Qt's implicitly shared types, optionals of them): a growing list
// of a long history is then moved by realloc() instead of element by element.
Q_DECLARE_TYPEINFO(ChatDisplayedMessage, Q_RELOCATABLE_TYPE);

using ChatMessagesByPeer = QHash<QUuid, QList<ChatDisplayedMessage>>;
