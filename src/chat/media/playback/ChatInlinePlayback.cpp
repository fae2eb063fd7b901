/*
 * Drives one player through load, play, rewind and end, and publishes the result as properties.
 * toggle is the central path: it loads a player if there is none, rewinds one standing at its end,
 * takes the group's active slot from whichever playback held it, then starts the engine and the
 * polling monitor. Each wait may outlast this object or the conditions checked before it, so both
 * are tested again afterwards. From then on pollOnce copies the engine's state into the fields
 * until failure or end.
 */
#include "chat/media/playback/ChatInlinePlayback.h"

#include "chat/media/playback/ChatInlinePlaybackGroup.h"
#include "chat/media/playback/ChatMediaPlayer.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/Staleness.h"

#include <chrono>
#include <cmath>

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(180);

QString loadFailureText() {
    return QStringLiteral("Не удалось загрузить вложение.");
}

QString playbackFailureText() {
    return QStringLiteral("Не удалось воспроизвести вложение.");
}

} // namespace

ChatInlinePlayback::ChatInlinePlayback(ChatInlinePlaybackGroup& group, QObject* parent)
    : QObject(parent)
    , m_group(group) {
    connect(&group, &ChatInlinePlaybackGroup::callMediaStarting, this, &ChatInlinePlayback::stop);
}

ChatInlinePlayback::~ChatInlinePlayback() {
    // Wakes a toggle waiting for its rewind, which then returns without touching the members.
    m_lifetime.request_stop();
}

// Exact comparison works here because 1.0, 1.5 and 2.0 are all represented exactly in a float.
float ChatInlinePlayback::nextRate(float rate) {
    if (rate == 1.0F) {
        return 1.5F;
    }
    if (rate == 1.5F) {
        return 2.0F;
    }
    return 1.0F;
}

// True means a player exists; false covers a failed load, a load already running and an owner that
// went away. The closure is taken by value so that it lives in the coroutine frame for the whole
// wait.
QCoro::Task<bool> ChatInlinePlayback::preparePlayer(double fallbackDuration, ChatInlineLoad load) {
    if (m_player) {
        co_return true;
    }
    if (m_isLoading) {
        co_return false;
    }
    // Set before the first suspension, so a second press during the load finds it and backs off.
    setLoading(true);
    setError(std::nullopt);
    const async::Staleness alive(this, {});
    std::optional<QUrl> file;
    try {
        auto loading = load();
        file = co_await std::move(loading);
    } catch (...) {
        file.reset(); // a loader that throws failed like one that found nothing
    }
    // Must come before any member is touched: the playback may have been destroyed during the
    // load.
    if (!alive.isCurrent()) {
        co_return false;
    }
    if (!file) {
        setLoading(false);
        setError(loadFailureText());
        co_return false;
    }
    m_player = m_group.players().create(*file);
    // The fallback serves until a poll reads the item's own length. An unusable one becomes 0,
    // meaning unknown, which switches off the rewind and end tests that require a positive
    // duration.
    const bool usable = std::isfinite(fallbackDuration) && fallbackDuration > 0;
    setDuration(usable ? fallbackDuration : 0);
    setLoading(false);
    Q_EMIT playerCreated();
    co_return true;
}

QCoro::Task<void> ChatInlinePlayback::prepare(double fallbackDuration, ChatInlineLoad load) {
    if (m_player || m_isLoading) {
        co_return;
    }
    auto preparing = preparePlayer(fallbackDuration, std::move(load));
    static_cast<void>(co_await std::move(preparing));
}

QCoro::Task<void> ChatInlinePlayback::play(double fallbackDuration, ChatInlineLoad load) {
    if (m_isPlaying || m_isLoading) {
        co_return;
    }
    auto toggling = toggle(fallbackDuration, std::move(load));
    co_await std::move(toggling);
}

QCoro::Task<void> ChatInlinePlayback::toggle(double fallbackDuration, ChatInlineLoad load) {
    if (m_isLoading) {
        co_return;
    }
    if (m_isPlaying) {
        stop();
        co_return;
    }
    // While a call holds camera and microphone nothing starts, not even a load.
    if (m_group.isCallUsingMedia()) {
        co_return;
    }
    const async::Staleness alive(this, {});
    if (!m_player) {
        auto preparing = preparePlayer(fallbackDuration, std::move(load));
        const bool ready = co_await std::move(preparing);
        if (!alive.isCurrent() || !ready) {
            co_return;
        }
    }
    // With a 10 s item, play from 9.85 s on starts over, while 9.5 s resumes in place. The margin
    // is wider than kEndMargin, so a playback that ended by itself is within it.
    if (m_duration > 0 && m_currentTime >= m_duration - kRewindMargin) {
        ChatMediaPlayer* const player = m_player.get();
        async::WaitAwaitable rewound(m_lifetime.get_token(),
                                     [player](const std::shared_ptr<async::Waiter>& waiter) {
                                         // Held weakly, so a rewind that finishes after the wait
                                         // is over completes nothing and keeps nothing alive.
                                         player->seekToStart([weak = std::weak_ptr<async::Waiter>(waiter)] {
                                             if (const auto waiting = weak.lock()) {
                                                 waiting->complete();
                                             }
                                         });
                                     });
        try {
            co_await std::move(rewound);
        } catch (const CancellationError&) {
            co_return; // the playback is gone
        }
        if (!alive.isCurrent()) {
            co_return;
        }
        // No monitor runs yet, so the field would otherwise still show the old end.
        setCurrentTime(0);
    }
    // A call may have taken the media, or the user pressed again, during the load or the rewind.
    if (m_isPlaying || m_group.isCallUsingMedia()) {
        co_return;
    }
    // The other playback clears the group's slot in its own stop, so the slot is claimed only
    // afterwards. There is no suspension between the check above and the start.
    if (ChatInlinePlayback* const active = m_group.activePlayback(); active && active != this) {
        active->stop();
    }
    m_group.setActivePlayback(this);
    m_player->playAtRate(m_rate);
    setPlaying(true);
    startMonitor();
}

void ChatInlinePlayback::seek(double seconds) {
    if (!std::isfinite(seconds) || !m_player) {
        return;
    }
    // Only the lower side is clamped. The field is set here as well because nothing polls a paused
    // player; while playing, the next poll overwrites it with the engine's position.
    const double target = std::max(0.0, seconds);
    m_player->seek(target);
    setCurrentTime(target);
}

void ChatInlinePlayback::cycleRate() {
    const float next = nextRate(m_rate);
    if (next == m_rate) {
        return;
    }
    // Kept even while paused or without a player: the next start passes it to playAtRate.
    m_rate = next;
    if (m_isPlaying && m_player) {
        m_player->setRate(next);
    }
    Q_EMIT rateChanged();
}

// Callable in any state, since a call's start reaches idle and loading playbacks too. A running
// load is not ended here; toggle asks the group about calls again once it finishes. The slot is
// released only when held by this playback, otherwise another one's entry would be lost.
void ChatInlinePlayback::stop() {
    m_monitor = async::TaskHandle();
    if (m_player) {
        m_player->pause();
    }
    setPlaying(false);
    if (m_group.activePlayback() == this) {
        m_group.setActivePlayback(nullptr);
    }
}

void ChatInlinePlayback::startMonitor() {
    m_monitor =
        async::TaskHandle::start([this, clock = &m_group.clock()](std::stop_token stop) -> QCoro::Task<void> {
            const async::Staleness current(this, stop);
            // The staleness test stands first because pollOnce uses members. The first poll comes
            // before any sleep, so an early failure or the real length shows without waiting an
            // interval.
            while (current.isCurrent() && pollOnce()) {
                try {
                    auto pause = clock->sleep(kPollInterval, stop);
                    co_await std::move(pause);
                } catch (const CancellationError&) {
                    // the next turn ends the loop
                }
            }
        });
}

// Duration and position are refreshed first, because the end test below compares the new values.
// Failure is tested before the end, so a broken item is not counted as completed.
bool ChatInlinePlayback::pollOnce() {
    if (!m_player) {
        return false;
    }
    if (const double length = m_player->itemDuration(); std::isfinite(length) && length > 0) {
        setDuration(length);
    }
    if (const double position = m_player->currentTime(); std::isfinite(position)) {
        setCurrentTime(std::max(0.0, position));
    }
    if (m_player->itemFailed()) {
        setError(m_player->itemError().value_or(playbackFailureText()));
        setPlaying(false);
        return false;
    }
    // Both signs are needed: a 10 s item has ended at 9.92 s or later with the engine no longer
    // playing. Near the end but still sounding, or silent halfway through, polling goes on.
    if (m_duration > 0 && m_currentTime >= m_duration - kEndMargin && !m_player->isPlaying()) {
        setPlaying(false);
        if (m_group.activePlayback() == this) {
            m_group.setActivePlayback(nullptr);
        }
        // Counted last, so a listener that starts the next playback finds this one idle and the
        // slot free.
        ++m_completionCount;
        Q_EMIT completionCountChanged();
        return false;
    }
    return true;
}

void ChatInlinePlayback::setLoading(bool value) {
    if (m_isLoading != value) {
        m_isLoading = value;
        Q_EMIT loadingChanged();
    }
}

void ChatInlinePlayback::setPlaying(bool value) {
    if (m_isPlaying != value) {
        m_isPlaying = value;
        Q_EMIT playingChanged();
    }
}

// Stores before signalling, and only on a change, so polls of a still position stay silent.
// Callers pass finite values; NaN differs from itself and would signal every time.
void ChatInlinePlayback::setCurrentTime(double value) {
    if (m_currentTime != value) {
        m_currentTime = value;
        Q_EMIT currentTimeChanged();
    }
}

void ChatInlinePlayback::setDuration(double value) {
    if (m_duration != value) {
        m_duration = value;
        Q_EMIT durationChanged();
    }
}

void ChatInlinePlayback::setError(std::optional<QString> value) {
    if (m_error != value) {
        m_error = std::move(value);
        Q_EMIT errorChanged();
    }
}
