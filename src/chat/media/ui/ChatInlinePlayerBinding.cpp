/*
 * Ties one attachment's playback to the group its player belongs to. An autoplay request from the
 * group reaches autoplay(), which starts playback only for its own blob id; a completion reaches
 * handOn(), which asks for the next id and posts it back to the group. That round trip forms the
 * chain, with no binding knowing another.
 */
#include "chat/media/ui/ChatInlinePlayerBinding.h"

#include "chat/e2ee/ChatAttachmentManifest.h"
#include "chat/media/playback/ChatInlinePlaybackGroup.h"
#include "core/Async.h"

#include <QCoroTask>

ChatInlineMedia ChatInlineMedia::from(const ChatE2EE::AttachmentManifest& attachment,
                                      ChatNextPlayback nextPlaybackID, ChatInlineLoad load) {
    const std::optional<std::uint64_t> milliseconds = attachment.durationMS();
    // Milliseconds become seconds: 2500 gives 2.5.
    return {attachment.blobID(), milliseconds ? double(*milliseconds) / 1000.0 : 0.0,
            std::move(nextPlaybackID), std::move(load)};
}

ChatInlinePlayerBinding::ChatInlinePlayerBinding(ChatInlineMedia media, ChatInlinePlaybackGroup& group,
                                                 QObject* parent)
    : QObject(parent)
    , m_media(std::move(media))
    , m_group(group)
    , m_playback(group) {
    connect(&group, &ChatInlinePlaybackGroup::velarinChatAutoplayMedia, this,
            &ChatInlinePlayerBinding::autoplay);
    connect(&group, &ChatInlinePlaybackGroup::callUsingMediaChanged, this,
            &ChatInlinePlayerBinding::blockedChanged);
    connect(&m_playback, &ChatInlinePlayback::completionCountChanged, this, &ChatInlinePlayerBinding::handOn);
}

bool ChatInlinePlayerBinding::isBlocked() const {
    return m_group.isCallUsingMedia();
}

void ChatInlinePlayerBinding::toggle() {
    if (isBlocked()) {
        return;
    }
    async::detach(*this, m_playback.toggle(m_media.fallbackDuration, m_media.load));
}

void ChatInlinePlayerBinding::prepare() {
    // Not held back by a call, unlike toggle() and autoplay().
    async::detach(*this, m_playback.prepare(m_media.fallbackDuration, m_media.load));
}

void ChatInlinePlayerBinding::setShown(bool shown) {
    m_shown = shown;
    // m_shown is already false here, so a completion reported from now on hands nothing on.
    if (!shown) {
        m_playback.stop();
    }
}

void ChatInlinePlayerBinding::autoplay(const QUuid& blobID) {
    // The null check keeps a request without an id from matching media that has none either.
    if (isBlocked() || blobID.isNull() || blobID != m_media.blobID) {
        return;
    }
    async::detach(*this, m_playback.play(m_media.fallbackDuration, m_media.load));
}

void ChatInlinePlayerBinding::handOn() {
    if (!m_shown || !m_media.nextPlaybackID) {
        return;
    }
    // Asked only now, at the end of playback, so the answer reflects the conversation as it
    // stands.
    if (const std::optional<QUuid> next = m_media.nextPlaybackID()) {
        m_group.postAutoplayMedia(*next);
    }
}
