/*
 * Carries out a click on a search hit: select the conversation, wait for that to finish, then name
 * the message to jump to. The weak pointers and the hit are taken by value, so they live in the
 * coroutine across the wait.
 */
#include "chat/workspace/ChatSearchNavigation.h"

#include "chat/workspace/ChatWorkspaceServices.h"
#include "chat/workspace/ChatWorkspaceState.h"

namespace chat_search {

QCoro::Task<void> openGlobalHit(QPointer<ChatWorkspaceServices> services, QPointer<ChatWorkspaceState> state,
                                Hit hit) {
    if (services) {
        auto selecting = services->select(hit.peerID);
        co_await std::move(selecting);
    }
    if (!state) {
        co_return;
    }
    state->setJumpToMessageID(hit.message.id);
    state->setGlobalSearchText(QString());
}

QCoro::Task<void> openPanelHit(QPointer<ChatWorkspaceServices> services, QPointer<ChatWorkspaceState> state,
                               Hit hit) {
    // A hit in the open conversation skips the selection and jumps without waiting.
    if (services && services->selectedPeerID() != hit.peerID) {
        auto selecting = services->select(hit.peerID);
        co_await std::move(selecting);
    }
    if (!state) {
        co_return;
    }
    state->setJumpToMessageID(hit.message.id);
    state->setShowsSearch(false);
}

} // namespace chat_search
