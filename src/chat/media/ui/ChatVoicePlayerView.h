#pragma once

#include "chat/media/ui/ChatInlinePlayerBinding.h"

#include <QWidget>

class ActivitySpinner;
class QLabel;
class QSlider;
class QStackedWidget;
class QToolButton;

// A received voice message inside a message bubble: play button, position slider with the clock
// "0:07 / 0:42", and the rate button. It loads nothing by itself: the first play loads the file.
//
// Children for tests, by object name: "voicePlayButton", "voiceSlider", "voiceClock",
// "voiceRateButton", "voiceError".
class ChatVoicePlayerView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaximumWidth = 340;

    ChatVoicePlayerView(const ChatE2EE::AttachmentManifest& attachment, ChatNextPlayback nextPlaybackID,
                        ChatInlineLoad load, ChatInlinePlaybackGroup& group, QWidget* parent = nullptr);
    ~ChatVoicePlayerView() override;

    [[nodiscard]] ChatInlinePlayback& playback() { return m_binding->playback(); }
    [[nodiscard]] ChatInlinePlayerBinding& binding() { return *m_binding; }

    // The slider's end in seconds: never empty, never short of the position.
    [[nodiscard]] static double sliderEnd(double duration, double fallback, double currentTime);
    // "1×", "1.5×", "2×".
    [[nodiscard]] static QString rateTitle(float rate);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void refreshButton();
    void seekFromSlider(int milliseconds);

    ChatInlinePlayerBinding* const m_binding; // child
    QToolButton* m_playButton = nullptr;
    ActivitySpinner* m_spinner = nullptr;
    QStackedWidget* m_buttonStack = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_clock = nullptr;
    QToolButton* m_rateButton = nullptr;
    QLabel* m_error = nullptr;
    bool m_refreshing = false;
};
