/*
 * Keeps the set of calls that hold the media and turns bus notices into two signals: one that
 * stops playbacks at each call start, and one for the shared flag when the set becomes empty or
 * stops being empty.
 */
#include "chat/media/playback/ChatInlinePlaybackGroup.h"

#include "calls/CallNotificationBus.h"
#include "chat/media/playback/ChatInlinePlayback.h"

ChatInlinePlaybackGroup::ChatInlinePlaybackGroup(Clock& clock, ChatMediaPlayerFactory& players,
                                                 QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_players(players) {}

ChatInlinePlaybackGroup::~ChatInlinePlaybackGroup() = default;

void ChatInlinePlaybackGroup::followCalls(CallNotificationBus& bus) {
    connect(&bus, &CallNotificationBus::velarinCallMediaWillStart, this,
            &ChatInlinePlaybackGroup::callMediaWillStart);
    connect(&bus, &CallNotificationBus::velarinCallMediaDidEnd, this,
            &ChatInlinePlaybackGroup::callMediaDidEnd);
}

void ChatInlinePlaybackGroup::callMediaWillStart(const QUuid& callID) {
    const bool wasUsing = isCallUsingMedia();
    // Inserted before the signals, so their listeners already read isCallUsingMedia as true.
    m_callsUsingMedia.insert(callID);
    // Every playback stops, not only the active one: a playback still loading must not start after.
    Q_EMIT callMediaStarting();
    if (!wasUsing) {
        Q_EMIT callUsingMediaChanged();
    }
}

void ChatInlinePlaybackGroup::callMediaDidEnd(const QUuid& callID) {
    // An unknown or repeated ID removes nothing and stays silent. With calls A and B, the end of A
    // leaves the flag true; only the end of B signals. No playback is resumed here.
    if (m_callsUsingMedia.remove(callID) && !isCallUsingMedia()) {
        Q_EMIT callUsingMediaChanged();
    }
}
