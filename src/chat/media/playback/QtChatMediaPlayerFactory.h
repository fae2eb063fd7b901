#pragma once

#include "chat/media/playback/ChatMediaPlayer.h"

// The product's players: Qt Multimedia's media player with its own audio output.
class QtChatMediaPlayerFactory final : public ChatMediaPlayerFactory {
public:
    [[nodiscard]] std::unique_ptr<ChatMediaPlayer> create(const QUrl& file) override;
};
