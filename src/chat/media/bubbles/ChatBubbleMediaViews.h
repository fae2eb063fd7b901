#pragma once

#include "chat/pane/ChatBubbleMediaFactory.h"

#include <QHash>
#include <QSet>
#include <QSize>
#include <QUuid>

#include <memory>

class CallNotificationBus;
class ChatImageCache;
class ChatInlinePlaybackGroup;
class ChatMediaPlayerFactory;
class Clock;

// The views of the bubbles' attachments, one set for the whole process: voice and circle players
// that play one at a time and give way to a call's media, inline images decoded once through a
// shared cache, and file rows for everything else. A player keeps its row alive while it loads or
// plays, so scrolling away does not cut it off. A picture's size, once decoded, is remembered by
// its attachment: its view made again (the row scrolled back to) takes that size before it loads,
// so the row has its height when the pane places it. A picture whose file holds nothing that can be
// shown is remembered too: its views made again are file rows from the start.
class ChatBubbleMediaViews final : public ChatBubbleMediaFactory {
public:
    // Over the given players; without `calls` nothing interrupts the playback.
    ChatBubbleMediaViews(Clock& clock, CallNotificationBus* calls,
                         std::unique_ptr<ChatMediaPlayerFactory> players);
    ~ChatBubbleMediaViews() override;
    ChatBubbleMediaViews(const ChatBubbleMediaViews&) = delete;
    ChatBubbleMediaViews& operator=(const ChatBubbleMediaViews&) = delete;

    [[nodiscard]] QWidget* createMediaView(const ChatBubbleMedia& media, QWidget* parent) override;
    [[nodiscard]] bool showsAsFile(const QUuid& blobID) const override;

    [[nodiscard]] ChatInlinePlaybackGroup& playbacks() const { return *m_group; }
    [[nodiscard]] ChatImageCache& images() const { return *m_images; }

private:
    std::unique_ptr<ChatMediaPlayerFactory> m_players;
    std::unique_ptr<ChatInlinePlaybackGroup> m_group;
    std::unique_ptr<ChatImageCache> m_images;
    QHash<QUuid, QSize> m_pictureSizes;
    QSet<QUuid> m_shownAsFiles;
};
