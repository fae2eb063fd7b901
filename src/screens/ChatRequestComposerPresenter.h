#pragma once

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <optional>

class ComposeView;
class ChatWorkspaceState;
class LiveSession;
class QWidget;

// Binds the chat workspace's new-request sheet to its state: `showingRequestComposer` set opens the
// sheet addressed to the open conversation's friend, cleared closes it, and the sheet closing by any
// means clears it.
class ChatRequestComposerPresenter final : public QObject {
    Q_OBJECT
public:
    // All outlive the presenter; `openPeer` names the open conversation's friend, if any.
    ChatRequestComposerPresenter(ChatWorkspaceState& state, LiveSession& session,
                                 std::function<std::optional<QUuid>()> openPeer, QWidget* window);
    ~ChatRequestComposerPresenter() override;

    [[nodiscard]] ComposeView* sheet() const;

private:
    void present();

    ChatWorkspaceState& m_state;
    LiveSession& m_session;
    const std::function<std::optional<QUuid>()> m_openPeer;
    QWidget* const m_window;
    QPointer<QObject> m_sheet;
};
