#pragma once

#include "chat/ui/ChatMessagePaneFactory.h"
#include "chat/ui/ChatSharedContentView.h"
#include "calls/core/CallState.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class CallNotificationBus;
class CallService;
class ChatCallStarter;
class ChatComposer;
class ChatComposerView;
class ChatFilePicker;
class ChatImagePreviewPresenter;
class ChatConversationHeaderView;
class ChatConversationListView;
class ChatDecisionDialog;
class ChatGlobalSearchLoader;
class ChatGlobalSearchView;
class ChatSearchPanelView;
class ChatPrivacyGate;
class ChatRequestActions;
class ChatRequestDecisionPerformer;
class ChatStore;
class ChatTabState;
class ChatWorkspaceLoops;
class ChatWorkspaceServices;
class ChatWorkspaceState;
class Clock;
class LiveSession;
class QDialog;
class QLabel;
class QStackedLayout;
struct ChatRequestDecision;

// The two-column chat screen of an account tab: the conversation list at the left, and at the right
// either "Выберите контакт" or the open conversation's column (header, root-key warning, message
// pane, and the composer's place). One instance is one view state: it starts afresh each time the
// section shows a workspace and is never saved. While shown it runs the activation and the refresh
// loops; the confirmation of a request decision is bound to its state.
class ChatWorkspaceView final : public QWidget {
    Q_OBJECT
public:
    // The tab's services; they outlive the workspace.
    struct Services {
        ChatStore* store = nullptr;
        LiveSession* session = nullptr;
        ChatPrivacyGate* gate = nullptr;
        ChatTabState* tabChat = nullptr;
        Clock* clock = nullptr;
        // The call state behind the call buttons; none leaves them enabled.
        CallService* calls = nullptr;
        // The process's call notices: a call taking camera and microphone discards the capture.
        CallNotificationBus* callBus = nullptr;
        // Empty: calls start through `calls`, decisions go through the session's signed actions.
        std::shared_ptr<ChatCallStarter> callStarter;
        std::shared_ptr<ChatRequestActions> requestActions;
        // Empty: a plain placeholder stands where the message pane goes.
        ChatMessagePaneFactory paneFactory;
        // Empty: the desktop's file dialogs pick attachments and photos.
        std::shared_ptr<ChatFilePicker> filePicker;
        // The materials sheet's links, files and players. Empty opener: the desktop's handler; empty
        // file opener: files open nowhere; empty views: plain rows stand for players and images.
        std::shared_ptr<ChatLinkOpener> linkOpener;
        std::function<void(const QUrl&)> openFile;
        ChatSharedMediaViewFactory sharedMediaViews;
        // Images those views found holding no picture that can be shown; empty: none known.
        std::function<bool(const QUuid& blobID)> sharedShownAsFile;
    };

    explicit ChatWorkspaceView(Services services, QWidget* parent = nullptr);
    ~ChatWorkspaceView() override;

    [[nodiscard]] ChatWorkspaceState& state() const { return *m_state; }
    [[nodiscard]] ChatConversationListView* conversationList() const { return m_list; }
    [[nodiscard]] ChatConversationHeaderView* header() const { return m_header; }
    [[nodiscard]] ChatDecisionDialog* decisionDialog() const { return m_dialog; }
    [[nodiscard]] QLabel* rootWarning() const { return m_rootWarningText; }
    [[nodiscard]] QWidget* messagePane() const { return m_pane; }
    [[nodiscard]] ChatComposer* composer() const { return m_composer; }
    [[nodiscard]] ChatComposerView* composerView() const { return m_composerView; }
    [[nodiscard]] ChatImagePreviewPresenter* imagePreview() const { return m_imagePreview; }
    [[nodiscard]] ChatSearchPanelView* searchPanel() const { return m_searchPanel; }
    [[nodiscard]] ChatGlobalSearchView* globalSearch() const { return m_globalSearch; }
    [[nodiscard]] ChatSharedContentView* sharedContent() const { return m_sharedContent; }
    // Whether the right column shows the open conversation (else "Выберите контакт").
    [[nodiscard]] bool showsConversation() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void watchChanges();
    QWidget* makeEmptyState();
    QWidget* makeConversationColumn();
    void refreshList();
    void refreshDetail();
    void refreshCallButtons();
    void presentPairing();
    void chooseConversation(const QUuid& peerID);
    void toggleLock();
    void startCall(CallState::Media media);
    void performDecision(const ChatRequestDecision& decision);
    void refreshSearch();
    void presentSharedContent();
    void refreshSharedContent();

    const Services m_services;
    const QPointer<ChatStore> m_store;
    const QPointer<LiveSession> m_session;
    const QPointer<ChatPrivacyGate> m_gate;
    const QPointer<ChatTabState> m_tabChat;
    // Declared before what reads it, so it goes last.
    ChatWorkspaceState* m_state = nullptr;
    ChatWorkspaceServices* m_loopServices = nullptr;
    ChatWorkspaceLoops* m_loops = nullptr;
    std::shared_ptr<ChatCallStarter> m_callStarter;
    std::unique_ptr<ChatRequestDecisionPerformer> m_performer;

    ChatConversationListView* m_list = nullptr;
    QStackedLayout* m_detail = nullptr;
    QWidget* m_emptyState = nullptr;
    QWidget* m_conversation = nullptr;
    ChatConversationHeaderView* m_header = nullptr;
    QWidget* m_rootWarning = nullptr;
    QLabel* m_rootWarningText = nullptr;
    QWidget* m_pane = nullptr;
    ChatDecisionDialog* m_dialog = nullptr;
    ChatComposer* m_composer = nullptr;
    ChatComposerView* m_composerView = nullptr;
    ChatImagePreviewPresenter* m_imagePreview = nullptr;
    QPointer<QDialog> m_pairingSheet;
    ChatSearchPanelView* m_searchPanel = nullptr;
    ChatGlobalSearchView* m_globalSearch = nullptr;
    ChatGlobalSearchLoader* m_searchLoader = nullptr;
    std::shared_ptr<ChatLinkOpener> m_linkOpener;
    QPointer<ChatSharedContentView> m_sharedContent;
};
