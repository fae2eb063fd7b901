/*
 * Replaces the media player and its factory in tests, with no media behind them. The factory makes
 * one state per player, keeps a share of it in its list in order of creation, and hands the other
 * share to the player. Commands from the code under test write into that state and its call log;
 * queries read straight from it. Nothing advances by itself: a test moves the position, length or
 * playing flag by hand.
 */
#pragma once

#include "chat/media/playback/ChatMediaPlayer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QStringList>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

// A player whose every reported value the test sets, recording what it was told. Its state outlives
// the player, so a test still reads it after the playback has gone.
struct FakeChatMediaPlayerState {
    QUrl file;
    QStringList calls;
    float rate = 0;
    bool playing = false;
    double position = 0;
    // NaN until the test sets a length, so a fresh player reports a duration that is not yet a
    // number.
    double length = std::numeric_limits<double>::quiet_NaN();
    bool failed = false;
    std::optional<QString> failure;
    std::function<void(const QImage&)> video;
    // While true, a rewind waits until the test calls finishSeek().
    bool holdSeeks = false;
    std::function<void()> pendingSeek;
    bool destroyed = false;

    // Empties the slot before calling, so a callback that rewinds again can store a new one; with
    // nothing held it does nothing.
    void finishSeek() {
        if (auto done = std::exchange(pendingSeek, {})) {
            done();
        }
    }
};

class FakeChatMediaPlayer final : public ChatMediaPlayer {
public:
    explicit FakeChatMediaPlayer(std::shared_ptr<FakeChatMediaPlayerState> state)
        : m_state(std::move(state)) {}
    ~FakeChatMediaPlayer() override { m_state->destroyed = true; }

    void playAtRate(float rate) override {
        m_state->calls << QStringLiteral("play %1").arg(rate);
        m_state->rate = rate;
        m_state->playing = true;
    }
    void pause() override {
        m_state->calls << QStringLiteral("pause");
        m_state->playing = false;
    }
    void setRate(float rate) override {
        m_state->calls << QStringLiteral("rate %1").arg(rate);
        m_state->rate = rate;
    }
    void seek(double seconds) override {
        m_state->calls << QStringLiteral("seek %1").arg(seconds);
        m_state->position = seconds;
    }
    void seekToStart(std::function<void()> done) override {
        m_state->calls << QStringLiteral("seekToStart");
        m_state->position = 0;
        if (m_state->holdSeeks) {
            m_state->pendingSeek = std::move(done);
            return;
        }
        // Queued even though the rewind is already done, so the callback runs from the event loop
        // and not inside the caller's own call.
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(done), Qt::QueuedConnection);
    }
    [[nodiscard]] double currentTime() const override { return m_state->position; }
    [[nodiscard]] double itemDuration() const override { return m_state->length; }
    [[nodiscard]] bool itemFailed() const override { return m_state->failed; }
    [[nodiscard]] std::optional<QString> itemError() const override { return m_state->failure; }
    [[nodiscard]] bool isPlaying() const override { return m_state->playing; }
    void setVideoOutput(std::function<void(const QImage&)> onPicture) override {
        m_state->video = std::move(onPicture);
    }

private:
    std::shared_ptr<FakeChatMediaPlayerState> m_state;
};

class FakeChatMediaPlayerFactory final : public ChatMediaPlayerFactory {
public:
    [[nodiscard]] std::unique_ptr<ChatMediaPlayer> create(const QUrl& file) override {
        if (createFailure) {
            throw std::runtime_error(createFailure->toStdString());
        }
        auto state = std::make_shared<FakeChatMediaPlayerState>();
        state->file = file;
        // The list takes its copy first, because the next line moves the pointer away.
        created.push_back(state);
        return std::make_unique<FakeChatMediaPlayer>(std::move(state));
    }

    std::vector<std::shared_ptr<FakeChatMediaPlayerState>> created;
    // Set: create() throws a std::runtime_error of this text (an engine that cannot make a player).
    std::optional<QString> createFailure;
};
