#pragma once

#include <QImage>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// The media engine under one inline playback: one player over one local file. Everything it
// reports is read by polling; nothing here calls back except the end of a rewind.
class ChatMediaPlayer {
public:
    virtual ~ChatMediaPlayer() = default;

    virtual void playAtRate(float rate) = 0;
    virtual void pause() = 0;
    // The rate of a running player.
    virtual void setRate(float rate) = 0;
    // Moves to `seconds` exactly (no tolerance either side).
    virtual void seek(double seconds) = 0;
    // Moves to the start and calls `done` once the engine reports the move finished, later, never
    // inside this call. A player destroyed first never calls it.
    virtual void seekToStart(std::function<void()> done) = 0;

    // Seconds; not finite while unknown.
    [[nodiscard]] virtual double currentTime() const = 0;
    // The item's own length in seconds; not finite or 0 while unknown.
    [[nodiscard]] virtual double itemDuration() const = 0;
    [[nodiscard]] virtual bool itemFailed() const = 0;
    // The engine's description of the failure, when it gave one.
    [[nodiscard]] virtual std::optional<QString> itemError() const = 0;
    // The engine is actually playing (not merely asked to).
    [[nodiscard]] virtual bool isPlaying() const = 0;

    // Receives each picture of a video on the main thread; an empty function for sound only.
    virtual void setVideoOutput(std::function<void(const QImage&)> onPicture) = 0;
};

// Makes the players; chosen by the composition root.
class ChatMediaPlayerFactory {
public:
    virtual ~ChatMediaPlayerFactory() = default;
    [[nodiscard]] virtual std::unique_ptr<ChatMediaPlayer> create(const QUrl& file) = 0;
};
