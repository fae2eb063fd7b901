#pragma once

#include <functional>

class ChatStore;
class ChatWorkspaceState;
class QWidget;

// Builds the open conversation's message pane for a workspace: the pane reads the store and the
// workspace's view state and writes the state's pane fields. Empty: the workspace shows a plain
// placeholder in the pane's place.
using ChatMessagePaneFactory =
    std::function<QWidget*(ChatStore* store, ChatWorkspaceState* state, QWidget* parent)>;
