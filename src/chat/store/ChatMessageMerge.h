#pragma once

#include "chat/store/ChatDisplayedMessage.h"

#include <QList>
#include <QSet>
#include <QUuid>

// The order of a conversation's shown messages: by sequence (local messages without one last), then
// by the sender's time text.
[[nodiscard]] bool chatMessagePrecedes(const ChatDisplayedMessage& a, const ChatDisplayedMessage& b);

// Merges `added` (any order) into `held`, leaving `held` as a stable sort of both would. A message
// whose id `held` already shows is dropped, so local entries keep their states. A held list in order
// (the usual case) is not copied or sorted again: only the part that the new messages reach moves.
// Gives the ids it added.
QSet<QUuid> mergeChatMessages(QList<ChatDisplayedMessage>& held, QList<ChatDisplayedMessage> added);

// Takes the messages of `ids` out of `held`, keeping the order of the rest.
void withdrawChatMessages(QList<ChatDisplayedMessage>& held, const QSet<QUuid>& ids);
