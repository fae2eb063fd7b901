#pragma once

#include "chat/media/playback/ChatInlinePlayback.h"

#include <QObject>
#include <QUuid>

#include <functional>

#include <optional>

class ChatInlinePlaybackGroup;
namespace ChatE2EE {
class AttachmentManifest;
}

// The blob id of the voice message or video circle to play after this one, asked when this one
// ends (the conversation may have grown meanwhile); none, or an empty function, ends the chain.
using ChatNextPlayback = std::function<std::optional<QUuid>()>;

// What an inline player shows: the attachment's blob id, its manifest length and where its file
// comes from. The attachment's key stays with the caller.
struct ChatInlineMedia {
    QUuid blobID;
    double fallbackDuration = 0; // seconds; 0 without a manifest length
    ChatNextPlayback nextPlaybackID;
    ChatInlineLoad load;

    [[nodiscard]] static ChatInlineMedia from(const ChatE2EE::AttachmentManifest& attachment,
                                              ChatNextPlayback nextPlaybackID, ChatInlineLoad load);
};

// The behaviour the voice and circle players share, without widgets: their playback, the autoplay
// chain (play when asked for this blob id, hand on to the next one at the end), giving way to calls
// and stopping when the view leaves the screen.
class ChatInlinePlayerBinding final : public QObject {
    Q_OBJECT
public:
    ChatInlinePlayerBinding(ChatInlineMedia media, ChatInlinePlaybackGroup& group, QObject* parent = nullptr);

    [[nodiscard]] ChatInlinePlayback& playback() { return m_playback; }
    [[nodiscard]] const ChatInlineMedia& media() const { return m_media; }
    [[nodiscard]] ChatInlinePlaybackGroup& group() const { return m_group; }
    // A call holds camera and microphone: the controls do nothing.
    [[nodiscard]] bool isBlocked() const;

    // The play/pause control; nothing while a call uses the media.
    void toggle();
    // Makes the player ahead of the first play (video circles, once shown).
    void prepare();
    // The view came on screen or left it; leaving stops the playback.
    void setShown(bool shown);
    [[nodiscard]] bool isShown() const { return m_shown; }

Q_SIGNALS:
    void blockedChanged();

private:
    void autoplay(const QUuid& blobID);
    void handOn();

    ChatInlineMedia m_media;
    ChatInlinePlaybackGroup& m_group;
    ChatInlinePlayback m_playback;
    bool m_shown = false;
};
