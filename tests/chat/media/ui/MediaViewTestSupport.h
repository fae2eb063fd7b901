/*
 * Gives media view tests an attachment manifest and a shown window, with playback running over
 * fake players and a clock that moves when poll() advances it.
 */
#pragma once

#include "chat/e2ee/ChatAttachmentManifest.h"
#include "chat/media/playback/ChatInlinePlaybackGroup.h"

#include "chat/media/support/FakeChatMediaPlayer.h"
#include "support/PostedEvents.h"
#include "support/VirtualClock.h"

#include <QWidget>

#include <chrono>
#include <optional>

// Each call draws a fresh random id, so two manifests of the same kind and duration still differ.
inline ChatE2EE::AttachmentManifest mediaManifest(ChatE2EE::AttachmentKind kind,
                                                  std::optional<std::uint64_t> durationMS = 0) {
    return ChatE2EE::AttachmentManifest(
        QUuid::createUuid(), kind, ChatCrypto::SecretBytes(QByteArray(32, '\x01')), QByteArray(32, '\x02'), 3,
        3, 1, std::nullopt, std::nullopt, durationMS);
}

// A process-wide group over fake players and virtual time, and a shown window to put views in.
struct MediaViewWorld {
    // Declared before the group, which is built from the clock and the players and is destroyed
    // before them.
    VirtualClock clock;
    FakeChatMediaPlayerFactory players;
    ChatInlinePlaybackGroup group{clock, players};
    QWidget window;

    MediaViewWorld() {
        window.resize(800, 600);
        window.show();
    }
    // Advances first, so that events posted by the 180 ms step are run in the same call.
    void poll() {
        clock.advance(std::chrono::milliseconds(180));
        testing_support::runPosted();
    }
};
