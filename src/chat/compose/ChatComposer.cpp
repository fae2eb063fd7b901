/*
 * Binds the message input of the selected conversation to the tab's drafts, its media capture and
 * the message store. Setters copy the current draft, change one field and write the whole draft
 * back. Changes from any source arrive through signals and pass through the MayHaveChanged
 * methods, which compare the new value with the one last shown and emit only when it differs.
 * Sending hands everything to the store first and empties the draft only after it was accepted.
 * Recording actions are passed to the capture once its state and the call flag allow them.
 */
#include "chat/compose/ChatComposer.h"

#include "chat/capture/ChatMediaCapture.h"
#include "chat/compose/ChatCaptureImports.h"
#include "chat/compose/ChatComposerRules.h"
#include "chat/compose/ChatComposerStore.h"
#include "chat/workspace/ChatWorkspaceState.h"
#include "core/Async.h"

ChatComposer::ChatComposer(ChatComposerStore* store, ChatTabState* tabChat, ChatWorkspaceState* state,
                           QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_tabChat(tabChat)
    , m_state(state) {
    m_imports = new ChatCaptureImports(capture(), this);
    if (m_store) {
        // The banner is checked separately because the draft check returns early when both
        // conversations hold equal drafts, while the messages behind the banner have changed.
        connect(m_store, &ChatComposerStore::selectedPeerIDChanged, this, [this] {
            // An error of the capture was about the conversation the user left.
            clearCaptureError();
            draftMayHaveChanged();
            bannerMayHaveChanged();
        });
        connect(m_store, &ChatComposerStore::errorChanged, this, &ChatComposer::errorMayHaveChanged);
        connect(m_store, &ChatComposerStore::messagesChanged, this, &ChatComposer::bannerMayHaveChanged);
    }
    if (m_tabChat) {
        connect(m_tabChat, &ChatTabState::draftsChanged, this, [this] {
            draftMayHaveChanged();
            bannerMayHaveChanged();
        });
    }
    if (ChatMediaCapture* media = capture()) {
        connect(media, &ChatMediaCapture::errorChanged, this, &ChatComposer::errorMayHaveChanged);
        connect(media, &ChatMediaCapture::attachmentsChanged, this, [this] {
            canSendMayHaveChanged();
            Q_EMIT attachmentsChanged();
        });
        // These signals share one signature, so their member pointers fit in one list, and all are
        // merged into a single signal.
        for (auto signal :
             {&ChatMediaCapture::isRecordingVoiceChanged, &ChatMediaCapture::isRecordingVideoChanged,
              &ChatMediaCapture::isPreparingVideoChanged, &ChatMediaCapture::isStoppingVideoChanged,
              &ChatMediaCapture::recordingSecondsChanged, &ChatMediaCapture::captureSessionChanged}) {
            connect(media, signal, this, &ChatComposer::recordingChanged);
        }
    }
    // Takes the starting values as already shown; without this, the first check would compare
    // against empty defaults and announce changes that never happened.
    m_shownDraft = composerState();
    m_shownError = visibleComposerError();
    m_shownBanner = replyBanner();
    m_shownCanSend = canSend();
}

ChatComposer::~ChatComposer() = default;

ChatMediaCapture* ChatComposer::capture() const {
    // The capture belongs to the tab, so it is null exactly when the tab is missing. It is looked
    // up on each use instead of being stored.
    return m_tabChat ? &m_tabChat->media() : nullptr;
}

ChatTabState::Draft ChatComposer::composerState() const {
    const std::optional<QUuid> peer = m_store ? m_store->selectedPeerID() : std::nullopt;
    if (!peer || !m_tabChat) {
        return {};
    }
    return m_tabChat->draft(*peer);
}

void ChatComposer::setComposerState(const ChatTabState::Draft& draft) {
    // With no conversation selected there is no key to store a draft under.
    const std::optional<QUuid> peer = m_store ? m_store->selectedPeerID() : std::nullopt;
    if (!peer || !m_tabChat) {
        return;
    }
    m_tabChat->setDraft(*peer, draft);
    // The tab emits only on a change; an unchanged draft leaves everything as it is.
    draftMayHaveChanged();
}

void ChatComposer::setText(const QString& text) {
    // Starting from the current draft keeps its other fields: changing the text leaves the reply
    // and the safety mode as they were.
    ChatTabState::Draft draft = composerState();
    draft.text = text;
    setComposerState(draft);
}

void ChatComposer::setReplyTo(const std::optional<QUuid>& replyTo) {
    ChatTabState::Draft draft = composerState();
    draft.replyTo = replyTo;
    setComposerState(draft);
}

void ChatComposer::setSafetyMode(bool safetyMode) {
    ChatTabState::Draft draft = composerState();
    draft.safetyMode = safetyMode;
    setComposerState(draft);
}

std::optional<QString> ChatComposer::visibleComposerError() const {
    const ChatMediaCapture* media = capture();
    return chat_composer::visibleError(media ? media->error() : std::nullopt,
                                       m_store ? m_store->error() : std::nullopt);
}

std::optional<QString> ChatComposer::replyBanner() const {
    // The draft stores just the id of the message replied to; its text is looked up in the
    // selected conversation each time, so the banner follows changes to the messages.
    const std::optional<QUuid> replyTo = composerState().replyTo;
    if (!replyTo || !m_store) {
        return std::nullopt;
    }
    return chat_composer::replyBannerText(m_store->selectedMessages(), replyTo);
}

bool ChatComposer::canSend() const {
    const ChatMediaCapture* media = capture();
    // A missing capture counts as zero attachments, which leaves the decision to the text alone.
    return chat_composer::sendEnabled(composerState().text, media ? media->attachments().size() : 0);
}

void ChatComposer::setCallUsesMedia(bool value) {
    // Setting the same value again must not wipe an error the user may still need to read.
    if (m_callUsesMedia != value) {
        m_callUsesMedia = value;
        // Camera and microphone changed hands: what the capture said about them no longer holds.
        clearCaptureError();
        Q_EMIT callUsesMediaChanged();
    }
}

void ChatComposer::clearCaptureError() const {
    if (ChatMediaCapture* media = capture()) {
        media->setError(std::nullopt);
    }
}

void ChatComposer::send() {
    if (!m_store) {
        return;
    }
    ChatMediaCapture* media = capture();
    // Read, not taken: a refused message leaves them pending.
    const QList<ChatPendingAttachment> attachments =
        media ? media->attachments() : QList<ChatPendingAttachment>{};
    const ChatTabState::Draft draft = composerState();
    // The store decides before anything is cleared, so after a refusal the text, reply and
    // attachments are still there for another attempt.
    if (!m_store->enqueueSend(draft.text, draft.replyTo, attachments, draft.safetyMode)) {
        return;
    }
    if (media) {
        // The queued message owns the files now; what the capture said about them is done with.
        (void)media->takeAttachments();
        media->setError(std::nullopt);
    }
    // Each setter writes and announces its own change. For a plain text message with no reply and
    // safety mode off, only the first one changes the draft and the other two emit nothing.
    setText(QString());
    setReplyTo(std::nullopt);
    setSafetyMode(false);
}

void ChatComposer::insertCodeBlock() {
    setText(chat_composer::withCodeBlock(composerState().text));
}

void ChatComposer::attachFile() const {
    if (m_state) {
        m_state->setImporting(true);
    }
}

void ChatComposer::createRequest() const {
    if (m_state) {
        m_state->setShowingRequestComposer(true);
    }
}

void ChatComposer::openAttachment(const ChatPendingAttachment& attachment) const {
    // Returns after the image branch even without a workspace state, so an image is never passed
    // on to the store's file opening.
    if (chat_composer::isImageType(attachment.mediaType)) {
        if (m_state) {
            m_state->setPreviewImage(
                ChatImagePreview{QUuid::createUuid(), attachment.url, attachment.filename});
        }
        return;
    }
    if (m_store) {
        m_store->openFile(attachment.url);
    }
}

void ChatComposer::removeAttachment(const ChatPendingAttachment& attachment) const {
    if (ChatMediaCapture* media = capture()) {
        media->remove(attachment);
    }
}

void ChatComposer::toggleVoice() const {
    // The button may be pressed while a call holds the microphone; the press is then ignored.
    if (ChatMediaCapture* media = capture(); media && !m_callUsesMedia) {
        // The recording reports through the capture's own state.
        async::detach(*media, media->toggleVoice());
    }
}

void ChatComposer::pressVideoCircle() const {
    ChatMediaCapture* media = capture();
    // Applies to every action of this button, so during a call it neither starts nor stops a
    // circle. finishVideoCircle() and cancelVideoCircle() do not test the call flag and still
    // work.
    if (!media || m_callUsesMedia) {
        return;
    }
    // The action comes from the same rule that describes the button, so a press does what the
    // button shows at that moment.
    const chat_composer::VideoButton button = chat_composer::videoButton(
        media->isRecordingVideo(), media->isPreparingVideo(), media->isStoppingVideo(), m_callUsesMedia);
    switch (button.action) {
    case chat_composer::VideoAction::stop:
        media->stopVideoCircle();
        break;
    case chat_composer::VideoAction::cancel:
        media->cancelVideoCircle();
        break;
    // The previous circle is still being stopped; starting another now would overlap with it.
    case chat_composer::VideoAction::nothing:
        break;
    case chat_composer::VideoAction::start:
        async::detach(*media, media->startVideoCircle());
        break;
    }
}

void ChatComposer::finishVideoCircle() const {
    // Unlike cancelling, finishing is also refused during preparation, when there is no recording
    // to keep yet.
    if (ChatMediaCapture* media = capture();
        media && !media->isPreparingVideo() && !media->isStoppingVideo()) {
        media->stopVideoCircle();
    }
}

void ChatComposer::cancelVideoCircle() const {
    // Cancelling is allowed during preparation, but not once stopping has begun.
    if (ChatMediaCapture* media = capture(); media && !media->isStoppingVideo()) {
        media->cancelVideoCircle();
    }
}

// A single edit can arrive here twice, once from the tab's signal and once from
// setComposerState(); the comparison lets the second call pass without a signal.
void ChatComposer::draftMayHaveChanged() {
    const ChatTabState::Draft draft = composerState();
    if (draft == m_shownDraft) {
        return;
    }
    // Must be worked out before the shown draft is overwritten, as afterwards both sides would be
    // equal.
    const bool replyMoved = draft.replyTo != m_shownDraft.replyTo;
    // Stored before the signal, so a slot that edits the draft again is compared with the new
    // value and not with the old one.
    m_shownDraft = draft;
    Q_EMIT composerStateChanged();
    if (replyMoved) {
        bannerMayHaveChanged();
    }
    canSendMayHaveChanged();
}

void ChatComposer::errorMayHaveChanged() {
    std::optional<QString> error = visibleComposerError();
    if (error != m_shownError) {
        m_shownError = std::move(error);
        Q_EMIT visibleComposerErrorChanged();
    }
}

// Called for drafts, messages and conversation changes alike, because the banner depends on all
// three. Most such events leave its text unchanged and end here.
void ChatComposer::bannerMayHaveChanged() {
    std::optional<QString> banner = replyBanner();
    if (banner != m_shownBanner) {
        m_shownBanner = std::move(banner);
        Q_EMIT replyBannerChanged();
    }
}

void ChatComposer::canSendMayHaveChanged() {
    // Typing a second letter does not change the answer, so the signal goes out only when sending
    // becomes possible or stops being possible.
    const bool value = canSend();
    if (value != m_shownCanSend) {
        m_shownCanSend = value;
        Q_EMIT canSendChanged();
    }
}
