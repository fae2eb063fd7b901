#pragma once

#include "calls/core/CallState.h"
#include "chat/workspace/ChatConversationHeader.h"

#include <QWidget>

#include <optional>

class ChatHeaderTitleButton;
class ElidedLabel;
class QLabel;
class QToolButton;

// The open conversation's header: the title button (the peer's name, the encryption line, the
// safety-number line while the peer's registry is verified, the whole number in its tooltip), then
// the materials, search and two call buttons. A click only announces the call; the workspace
// discards the capture and starts it.
class ChatConversationHeaderView final : public QWidget {
    Q_OBJECT
public:
    explicit ChatConversationHeaderView(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSafetyNumber(const std::optional<chat_header::SafetyNumberLine>& line);
    void setCallButtonsEnabled(bool enabled);

    [[nodiscard]] ChatHeaderTitleButton* titleButton() const { return m_titleButton; }
    [[nodiscard]] ElidedLabel* title() const;
    [[nodiscard]] QLabel* safetyNumber() const;
    [[nodiscard]] QToolButton* materialsButton() const { return m_materials; }
    [[nodiscard]] QToolButton* searchButton() const { return m_search; }
    [[nodiscard]] QToolButton* audioCallButton() const { return m_audio; }
    [[nodiscard]] QToolButton* videoCallButton() const { return m_video; }

Q_SIGNALS:
    void callRequested(CallState::Media media);
    void materialsRequested();
    void searchToggled();

private:
    ChatHeaderTitleButton* m_titleButton = nullptr;
    QToolButton* m_materials = nullptr;
    QToolButton* m_search = nullptr;
    QToolButton* m_audio = nullptr;
    QToolButton* m_video = nullptr;
};
