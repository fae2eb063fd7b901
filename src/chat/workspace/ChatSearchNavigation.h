#pragma once

#include "chat/workspace/ChatMessageSearch.h"

#include <QCoroTask>
#include <QPointer>

class ChatWorkspaceServices;
class ChatWorkspaceState;

// What a click on a hit does. Neither is tied to the view: the selection runs to its end, and the
// state is touched afterwards only while the workspace lives.
namespace chat_search {

// Always selects the hit's conversation (also when it is open), asks the pane for the message and
// empties the global query, so the list returns with that conversation selected.
QCoro::Task<void> openGlobalHit(QPointer<ChatWorkspaceServices> services, QPointer<ChatWorkspaceState> state,
                                Hit hit);
// Selects only when another conversation is open, asks the pane for the message and closes the panel;
// the query stays for the next opening.
QCoro::Task<void> openPanelHit(QPointer<ChatWorkspaceServices> services, QPointer<ChatWorkspaceState> state,
                               Hit hit);

} // namespace chat_search
