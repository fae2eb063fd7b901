#pragma once

#include "chat/compose/ChatComposerStore.h"
#include "chat/workspace/ChatTabState.h"
#include "chat/workspace/ChatWorkspaceState.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

class ChatCaptureImports;
class ChatMediaCapture;
struct ChatPendingAttachment;

// The composer of the open conversation, without a window. It keeps nothing of its own: the draft
// lives in the tab's drafts under the open conversation's peer, the attachments and recordings in
// the tab's capture, the sheets' flags in the workspace state.
class ChatComposer final : public QObject {
    Q_OBJECT
    Q_PROPERTY(ChatTabState::Draft composerState READ composerState WRITE setComposerState NOTIFY
                   composerStateChanged)
    Q_PROPERTY(std::optional<QString> visibleComposerError READ visibleComposerError NOTIFY
                   visibleComposerErrorChanged)
    Q_PROPERTY(std::optional<QString> replyBanner READ replyBanner NOTIFY replyBannerChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)
    Q_PROPERTY(bool callUsesMedia READ callUsesMedia WRITE setCallUsesMedia NOTIFY callUsesMediaChanged)

public:
    // All of them outlive the composer.
    ChatComposer(ChatComposerStore* store, ChatTabState* tabChat, ChatWorkspaceState* state,
                 QObject* parent = nullptr);
    ~ChatComposer() override;

    // The open conversation's draft; the empty draft while none is open.
    [[nodiscard]] ChatTabState::Draft composerState() const;
    // Stored whole under the open conversation, also when empty; dropped while none is open.
    void setComposerState(const ChatTabState::Draft& draft);
    void setText(const QString& text);
    void setReplyTo(const std::optional<QUuid>& replyTo);
    void setSafetyMode(bool safetyMode);

    [[nodiscard]] std::optional<QString> visibleComposerError() const;
    [[nodiscard]] std::optional<QString> replyBanner() const;
    // The send button's rule.
    [[nodiscard]] bool canSend() const;
    [[nodiscard]] bool callUsesMedia() const { return m_callUsesMedia; }
    void setCallUsesMedia(bool value);

    // Hands the draft and the pending attachments to the store. Accepted: the attachments go with
    // the message and the draft empties. Refused: nothing changes and nothing is said.
    void send();
    void insertCodeBlock();
    void attachFile() const;
    void createRequest() const;
    // An image opens in the preview, anything else with the desktop's application.
    void openAttachment(const ChatPendingAttachment& attachment) const;
    void removeAttachment(const ChatPendingAttachment& attachment) const;

    // Recording, through the tab's capture.
    void toggleVoice() const;
    void pressVideoCircle() const;
    void finishVideoCircle() const;
    void cancelVideoCircle() const;

    [[nodiscard]] ChatMediaCapture* capture() const;
    [[nodiscard]] ChatCaptureImports& imports() const { return *m_imports; }
    [[nodiscard]] ChatWorkspaceState* workspaceState() const { return m_state; }

Q_SIGNALS:
    void composerStateChanged();
    void visibleComposerErrorChanged();
    void replyBannerChanged();
    void canSendChanged();
    void callUsesMediaChanged();
    // Recording flags, seconds or the camera moved.
    void recordingChanged();
    void attachmentsChanged();

private:
    // The capture's error goes when the conversation changes, a message goes or a call takes or
    // gives back camera and microphone; its own actions clear it when they start.
    void clearCaptureError() const;
    void draftMayHaveChanged();
    void errorMayHaveChanged();
    void bannerMayHaveChanged();
    void canSendMayHaveChanged();

    const QPointer<ChatComposerStore> m_store;
    const QPointer<ChatTabState> m_tabChat;
    const QPointer<ChatWorkspaceState> m_state;
    ChatCaptureImports* m_imports = nullptr;
    bool m_callUsesMedia = false;
    // What observers last saw, so signals go out only on a real change.
    ChatTabState::Draft m_shownDraft;
    std::optional<QString> m_shownError;
    std::optional<QString> m_shownBanner;
    bool m_shownCanSend = false;
};
