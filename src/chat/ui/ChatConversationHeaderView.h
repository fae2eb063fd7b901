#pragma once

#include "calls/core/CallState.h"
#include "chat/workspace/ChatConversationHeader.h"

#include <QWidget>

#include <optional>

class ElidedLabel;
class QLabel;
class QToolButton;

// The open conversation's header: the peer's name, the encryption line, the safety-number line
// (while the peer's registry is verified, the whole number in its tooltip) and the two call buttons.
// A click only announces the call; the workspace discards the capture and starts it.
class ChatConversationHeaderView final : public QWidget {
    Q_OBJECT
public:
    explicit ChatConversationHeaderView(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSafetyNumber(const std::optional<chat_header::SafetyNumberLine>& line);
    void setCallButtonsEnabled(bool enabled);

    [[nodiscard]] ElidedLabel* title() const { return m_title; }
    [[nodiscard]] QLabel* safetyNumber() const { return m_safety; }
    [[nodiscard]] QToolButton* materialsButton() const { return m_materials; }
    [[nodiscard]] QToolButton* searchButton() const { return m_search; }
    [[nodiscard]] QToolButton* audioCallButton() const { return m_audio; }
    [[nodiscard]] QToolButton* videoCallButton() const { return m_video; }

Q_SIGNALS:
    void callRequested(CallState::Media media);
    void materialsRequested();
    void searchToggled();

private:
    ElidedLabel* m_title = nullptr;
    QLabel* m_safety = nullptr;
    QToolButton* m_materials = nullptr;
    QToolButton* m_search = nullptr;
    QToolButton* m_audio = nullptr;
    QToolButton* m_video = nullptr;
};
