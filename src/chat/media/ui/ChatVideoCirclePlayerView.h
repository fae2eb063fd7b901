#pragma once

#include "chat/media/ui/ChatInlinePlayerBinding.h"

#include <QWidget>

class ChatVideoCircleFace;
class QLabel;
class QToolButton;
class QVariantAnimation;

// A received video circle inside a message bubble: the round face (164 across while paused, 236
// while playing), below it the clock and the rate button. Its player is made as soon as it comes on
// screen, so the first picture is there before the first click.
//
// Children for tests, by object name: "circleFace", "circleClock", "circleRateButton",
// "circleCaption", "circleError".
class ChatVideoCirclePlayerView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPausedSide = 164;
    static constexpr int kPlayingSide = 236;
    static constexpr int kPausedCaptionWidth = 154;
    static constexpr int kPlayingCaptionWidth = 226;

    ChatVideoCirclePlayerView(const ChatE2EE::AttachmentManifest& attachment, ChatNextPlayback nextPlaybackID,
                              ChatInlineLoad load, ChatInlinePlaybackGroup& group, QWidget* parent = nullptr);
    ~ChatVideoCirclePlayerView() override;

    [[nodiscard]] ChatInlinePlayback& playback() { return m_binding->playback(); }
    [[nodiscard]] ChatInlinePlayerBinding& binding() { return *m_binding; }
    [[nodiscard]] ChatVideoCircleFace& face() const { return *m_face; }
    // The face's side once its animation has run.
    [[nodiscard]] int targetSide() const { return m_targetSide; }

    // The ring's share: the position over the larger of the two lengths, at most 1; 0 without a length.
    [[nodiscard]] static double progress(double currentTime, double duration, double fallback);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void attachVideo();

    ChatInlinePlayerBinding* const m_binding; // child
    ChatVideoCircleFace* m_face = nullptr;
    QWidget* m_caption = nullptr;
    QLabel* m_clock = nullptr;
    QToolButton* m_rateButton = nullptr;
    QLabel* m_error = nullptr;
    QVariantAnimation* m_sizeAnimation = nullptr;
    int m_targetSide = kPausedSide;
};
