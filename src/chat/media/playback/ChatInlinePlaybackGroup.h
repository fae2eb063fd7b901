#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>

class CallNotificationBus;
class ChatInlinePlayback;
class ChatMediaPlayerFactory;
class Clock;

// What every inline playback of the process shares: the clock of its polling, the player factory,
// the one playback that plays now, whether a call holds camera and microphone, and the autoplay
// hand-over between views. One per process, made by the composition root; it outlives the views.
class ChatInlinePlaybackGroup final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isCallUsingMedia READ isCallUsingMedia NOTIFY callUsingMediaChanged)

public:
    ChatInlinePlaybackGroup(Clock& clock, ChatMediaPlayerFactory& players, QObject* parent = nullptr);
    ~ChatInlinePlaybackGroup() override;

    [[nodiscard]] Clock& clock() const { return m_clock; }
    [[nodiscard]] ChatMediaPlayerFactory& players() const { return m_players; }

    // The playback playing now; none once it stopped or was destroyed.
    [[nodiscard]] ChatInlinePlayback* activePlayback() const { return m_active.data(); }

    // True from a call's media start until that call's media end.
    [[nodiscard]] bool isCallUsingMedia() const { return !m_callsUsingMedia.isEmpty(); }
    // Follows the calls' media notices of the process.
    void followCalls(CallNotificationBus& bus);
    void callMediaWillStart(const QUuid& callID);
    void callMediaDidEnd(const QUuid& callID);

    // Asks the view showing `blobID` to play it.
    void postAutoplayMedia(const QUuid& blobID) { Q_EMIT velarinChatAutoplayMedia(blobID); }

Q_SIGNALS:
    void callUsingMediaChanged();
    // A call has taken camera and microphone: every playback stops.
    void callMediaStarting();
    void velarinChatAutoplayMedia(const QUuid& blobID);

private:
    friend class ChatInlinePlayback;
    void setActivePlayback(ChatInlinePlayback* playback) { m_active = playback; }

    Clock& m_clock;
    ChatMediaPlayerFactory& m_players;
    QPointer<ChatInlinePlayback> m_active;
    QSet<QUuid> m_callsUsingMedia;
};
