#pragma once

#include <functional>

class ChatStore;
class QUuid;
class ChatWorkspaceState;
class QWidget;

// What the pane's reply action does with a message: the workspace makes it the composer's reply target.
using ChatReplyAction = std::function<void(const QUuid& messageID)>;

// Builds the open conversation's message pane for a workspace: the pane reads the store and the
// workspace's view state and writes the state's pane fields. Empty: the workspace shows a plain
// placeholder in the pane's place.
using ChatMessagePaneFactory = std::function<QWidget*(ChatStore* store, ChatWorkspaceState* state,
                                                      const ChatReplyAction& reply, QWidget* parent)>;
