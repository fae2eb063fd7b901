#pragma once

#include "core/Async.h"

#include <QObject>
#include <QPointer>

#include <stop_token>

class CallNotificationBus;
class ChatMediaCapture;
class ChatWorkspaceServices;
class ChatWorkspaceState;
class Clock;

// The work tied to a shown workspace:
//   shown      -> activation (store started, the remembered conversation reopened when still listed)
//              -> chat refresh every 2 s after the previous one returned, restarted on every selection
//              -> account refresh every 10 s after the previous one returned
//   selection changed -> a recording or circle under way is discarded with every pending attachment,
//                  so it never reaches the friend selected after it; attachments alone stay.
//   hidden     -> the open conversation is remembered for the next showing
//   hidden / destroyed -> every task stops; a sleep ends early and no call follows it.
//   left the screen -> a recording or circle under way is discarded with every pending attachment,
//                  so no microphone or camera runs with nothing on screen; attachments alone stay.
// While shown, a call taking camera and microphone discards the chat's recording and attachments.
// It also keeps the state's list error: the store's or the gate's failure while no conversation is
// open, where no composer shows it.
class ChatWorkspaceLoops final : public QObject {
    Q_OBJECT
public:
    ChatWorkspaceLoops(ChatWorkspaceServices* services, Clock* clock, ChatWorkspaceState* state,
                       QObject* parent = nullptr);
    ~ChatWorkspaceLoops() override;

    // How the workspace went out of sight. A minimised window comes back as it was; anything else
    // (another section or tab, the chats locked, pairing required, the workspace gone) left it.
    enum class Hiding { leftScreen, windowMinimised };

    // The tab's capture; without it leaving and calls discard nothing.
    void setCapture(ChatMediaCapture* capture);
    // The process's call notices.
    void watchCallMedia(CallNotificationBus* bus);

    void startShowing();
    void stopShowing(Hiding hiding = Hiding::leftScreen);
    [[nodiscard]] bool isShowing() const { return m_showing; }

private:
    void restartChatRefresh();
    void updateListError();
    void discardCaptureInProgress();

    QCoro::Task<void> runActivation(std::stop_token stop);
    QCoro::Task<void> runChatRefresh(std::stop_token stop);
    QCoro::Task<void> runAccountRefresh(std::stop_token stop);

    QPointer<ChatWorkspaceServices> m_services;
    Clock* const m_clock;
    QPointer<ChatWorkspaceState> m_state;
    QPointer<ChatMediaCapture> m_capture;
    bool m_showing = false;
    async::TaskHandle m_activation;
    async::TaskHandle m_chatRefresh;
    async::TaskHandle m_accountRefresh;
};
