/*
 * Runs the background work of the chat workspace while it is showing: one activation that reopens
 * the remembered conversation, and two repeating refreshes, for the chat and for the account.
 * startShowing() starts the three tasks and stopShowing() cancels them, with m_showing guarding
 * both. Changes of selection, calls and hiding also decide when a capture is thrown away. After a
 * wait the tasks check that they are still current before touching the services.
 */
#include "chat/workspace/ChatWorkspaceLoops.h"

#include "calls/CallNotificationBus.h"
#include "chat/capture/ChatMediaCapture.h"
#include "chat/workspace/ChatConversationList.h"
#include "chat/workspace/ChatWorkspaceServices.h"
#include "chat/workspace/ChatWorkspaceState.h"
#include "core/Clock.h"
#include "core/Staleness.h"

#include <chrono>

using namespace std::chrono_literals;

namespace {

constexpr auto kChatRefreshInterval = 2s;
constexpr auto kAccountRefreshInterval = 10s;

} // namespace

ChatWorkspaceLoops::ChatWorkspaceLoops(ChatWorkspaceServices* services, Clock* clock,
                                       ChatWorkspaceState* state, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_clock(clock)
    , m_state(state) {
    connect(services, &ChatWorkspaceServices::selectionChanged, this, [this] {
        // A recording begun for one friend never ends up pending in another's conversation.
        discardCaptureInProgress();
        // The new loop begins with a full sleep, so after a switch of conversation the next
        // periodic refresh is two seconds away. While hidden there is no loop to restart.
        if (m_showing) {
            restartChatRefresh();
        }
    });
    connect(services, &ChatWorkspaceServices::errorsChanged, this, &ChatWorkspaceLoops::updateListError);
    // Picks up errors that were there before the connection was made.
    updateListError();
}

ChatWorkspaceLoops::~ChatWorkspaceLoops() = default;

void ChatWorkspaceLoops::setCapture(ChatMediaCapture* capture) {
    m_capture = capture;
}

void ChatWorkspaceLoops::watchCallMedia(CallNotificationBus* bus) {
    connect(bus, &CallNotificationBus::velarinCallMediaWillStart, this, [this] {
        // Unconditional: pending attachments go even when nothing records.
        if (m_showing && m_capture) {
            m_capture->discardAll();
        }
    });
}

void ChatWorkspaceLoops::startShowing() {
    // A second call must not replace the running tasks, which would activate the services again.
    if (m_showing) {
        return;
    }
    m_showing = true;
    m_activation = async::TaskHandle::start([this](std::stop_token stop) { return runActivation(stop); });
    restartChatRefresh();
    m_accountRefresh =
        async::TaskHandle::start([this](std::stop_token stop) { return runAccountRefresh(stop); });
}

void ChatWorkspaceLoops::stopShowing(Hiding hiding) {
    if (m_showing) {
        m_showing = false;
        if (m_services) {
            // Stored on hiding, so that the next activation finds it as the remembered
            // conversation.
            m_services->rememberOpenConversation(m_services->selectedPeerID());
        }
        m_activation.cancel();
        m_chatRefresh.cancel();
        m_accountRefresh.cancel();
    }
    // Also after a minimised window: the workspace may leave while nothing of it is on screen.
    if (hiding == Hiding::leftScreen) {
        // Stands outside the block above on purpose: if the window was hidden first, m_showing is
        // already false when the workspace leaves the screen, yet a recording must still go.
        discardCaptureInProgress();
    }
}

// discardAll() would take pending attachments too, so it is called just while a capture is in one
// of these stages. With nothing in progress, finished attachments survive a change of
// conversation.
void ChatWorkspaceLoops::discardCaptureInProgress() {
    if (!m_capture) {
        return;
    }
    const ChatMediaCapture& capture = *m_capture;
    if (capture.isRecordingVoice() || capture.isRecordingVideo() || capture.isPreparingVideo() ||
        capture.isStoppingVideo() || capture.isProcessingVideo()) {
        m_capture->discardAll();
    }
}

void ChatWorkspaceLoops::restartChatRefresh() {
    // Assigning a new handle stops the previous loop; its pending sleep ends at once.
    m_chatRefresh = async::TaskHandle::start([this](std::stop_token stop) { return runChatRefresh(stop); });
}

void ChatWorkspaceLoops::updateListError() {
    if (!m_services || !m_state) {
        return;
    }
    // The conversation column replaces the composer only when the selection is in the list.
    const std::optional<QUuid> selected = m_services->selectedPeerID();
    // A selected friend who is missing from the list counts as not open, the same as no selection.
    const bool open = selected && m_services->hasPeer(*selected);
    m_state->setListError(chat_list::listError(open, m_services->storeError(), m_services->gateError()));
}

QCoro::Task<void> ChatWorkspaceLoops::runActivation(std::stop_token stop) {
    QPointer<ChatWorkspaceServices> services = m_services;
    if (!services) {
        co_return;
    }
    // The check holds its own weak pointer to the services, so it notices their end as well as a
    // stop or the end of this object.
    const async::Staleness current(this, stop, [services] { return !services.isNull(); });
    // Read before the store starts: activation may change what the tab remembers.
    const std::optional<QUuid> remembered = services->lastPeerID();
    auto activating = services->activate();
    co_await std::move(activating);
    // The order matters: isCurrent() covers services that went away during the wait, before they
    // are dereferenced. Services that stay locked leave the selection alone.
    if (!current.isCurrent() || !services->isUnlocked()) {
        co_return;
    }
    // Nothing to reopen when no conversation was remembered, its friend is no longer listed, or it
    // is already selected.
    if (!remembered || !services->hasPeer(*remembered) || services->selectedPeerID() == remembered) {
        co_return;
    }
    auto selecting = services->select(*remembered);
    co_await std::move(selecting);
}

QCoro::Task<void> ChatWorkspaceLoops::runChatRefresh(std::stop_token stop) {
    QPointer<ChatWorkspaceServices> services = m_services;
    // Copied into locals so the loop needs no member after a wait. The clock is a plain pointer
    // and must outlive the loop.
    Clock* clock = m_clock;
    const async::Staleness current(this, stop, [services] { return !services.isNull(); });
    while (current.isCurrent()) {
        // Sleeping first leaves the initial load to activation. The pause counts from the end of a
        // refresh, so one that takes 1 s puts 3 s between two starts, and refreshes of this loop
        // do not overlap.
        auto sleeping = clock->sleep(kChatRefreshInterval, stop);
        co_await std::move(sleeping);
        // A stop ends the sleep early, so waking up does not mean that a refresh is due.
        if (!current.isCurrent()) {
            co_return;
        }
        auto refreshing = services->refreshChat();
        co_await std::move(refreshing);
    }
}

// Same pattern as the chat loop at a slower pace, but a change of selection does not restart it:
// account data does not depend on the open conversation.
QCoro::Task<void> ChatWorkspaceLoops::runAccountRefresh(std::stop_token stop) {
    QPointer<ChatWorkspaceServices> services = m_services;
    Clock* clock = m_clock;
    const async::Staleness current(this, stop, [services] { return !services.isNull(); });
    while (current.isCurrent()) {
        auto sleeping = clock->sleep(kAccountRefreshInterval, stop);
        co_await std::move(sleeping);
        if (!current.isCurrent()) {
            co_return;
        }
        auto refreshing = services->refreshAccount();
        co_await std::move(refreshing);
    }
}
