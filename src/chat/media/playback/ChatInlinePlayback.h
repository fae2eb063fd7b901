#pragma once

#include "core/Async.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class ChatInlinePlaybackGroup;
class ChatMediaPlayer;

// The local file of a decrypted attachment, or none when it cannot be had.
using ChatInlineLoad = std::function<QCoro::Task<std::optional<QUrl>>()>;

// The playback state of one received voice message or video circle shown in a conversation. It
// makes its one player lazily, through the view's load closure, and follows position and end by
// polling every 0.18 s on the group's clock while playing. Across the group at most one playback
// plays: starting one pauses the one that played.
//
//   empty ─load─▶ loading ─▶ ready ─toggle/play─▶ playing ─end─▶ ready (completionCount + 1)
//                    └─ none ─▶ empty + error        ├─ toggle/stop/another starts ─▶ ready
//                                                    └─ item failed ─▶ ready + error
class ChatInlinePlayback final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY loadingChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY playingChanged)
    Q_PROPERTY(double currentTime READ currentTime NOTIFY currentTimeChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(float rate READ rate NOTIFY rateChanged)
    Q_PROPERTY(int completionCount READ completionCount NOTIFY completionCountChanged)
    Q_PROPERTY(std::optional<QString> error READ error NOTIFY errorChanged)

public:
    static constexpr double kRewindMargin = 0.15;
    static constexpr double kEndMargin = 0.08;

    explicit ChatInlinePlayback(ChatInlinePlaybackGroup& group, QObject* parent = nullptr);
    ~ChatInlinePlayback() override;

    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    [[nodiscard]] bool isPlaying() const { return m_isPlaying; }
    [[nodiscard]] double currentTime() const { return m_currentTime; }
    [[nodiscard]] double duration() const { return m_duration; }
    [[nodiscard]] float rate() const { return m_rate; }
    [[nodiscard]] int completionCount() const { return m_completionCount; }
    [[nodiscard]] const std::optional<QString>& error() const { return m_error; }
    // Made by the first successful load and kept for the life of the playback.
    [[nodiscard]] ChatMediaPlayer* player() const { return m_player.get(); }
    [[nodiscard]] ChatInlinePlaybackGroup& group() const { return m_group; }

    // `fallbackDuration` is the manifest's length in seconds (0 without one). None of these fails:
    // every outcome shows in the fields above.
    //
    // Makes the player ahead of the first play, when there is none and no load runs.
    QCoro::Task<void> prepare(double fallbackDuration, ChatInlineLoad load);
    // Starts when neither playing nor loading (the autoplay chain).
    QCoro::Task<void> play(double fallbackDuration, ChatInlineLoad load);
    // The play/pause control.
    QCoro::Task<void> toggle(double fallbackDuration, ChatInlineLoad load);

    // Moves the position; nothing without a player or for a target that is not finite.
    void seek(double seconds);
    // 1.0 → 1.5 → 2.0 → 1.0; any other rate goes back to 1.0.
    void cycleRate();
    // Pauses and ends the polling; the position stays.
    void stop();

    // The rate after `rate` in the cycle.
    [[nodiscard]] static float nextRate(float rate);

Q_SIGNALS:
    void loadingChanged();
    void playingChanged();
    void currentTimeChanged();
    void durationChanged();
    void rateChanged();
    void completionCountChanged();
    void errorChanged();
    // The player exists from now on.
    void playerCreated();

private:
    QCoro::Task<bool> preparePlayer(double fallbackDuration, ChatInlineLoad load);
    void startMonitor();
    // One poll; false when the monitor is to end.
    bool pollOnce();

    void setLoading(bool value);
    void setPlaying(bool value);
    void setCurrentTime(double value);
    void setDuration(double value);
    void setError(std::optional<QString> value);

    ChatInlinePlaybackGroup& m_group;
    // Ends the waits of running operations when the playback goes away.
    std::stop_source m_lifetime;
    async::TaskHandle m_monitor;
    std::unique_ptr<ChatMediaPlayer> m_player;
    bool m_isLoading = false;
    bool m_isPlaying = false;
    double m_currentTime = 0;
    double m_duration = 0;
    float m_rate = 1.0F;
    int m_completionCount = 0;
    std::optional<QString> m_error;
};
