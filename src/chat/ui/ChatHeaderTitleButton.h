#pragma once

#include "chat/workspace/ChatConversationHeader.h"

#include <QAbstractButton>

#include <optional>

class ElidedLabel;
class QLabel;

// The header's title, drawn without button chrome: the peer's name, the encryption line and, while
// the peer's registry is verified, the safety-number line with the whole number in its own tooltip.
// A click anywhere on it opens the conversation's materials.
class ChatHeaderTitleButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChatHeaderTitleButton(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSafetyNumber(const std::optional<chat_header::SafetyNumberLine>& line);

    [[nodiscard]] ElidedLabel* title() const { return m_title; }
    [[nodiscard]] QLabel* safetyNumber() const;

    // As wide as its longest line, so the space after it is no button; it shrinks to elide the name.
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ElidedLabel* m_title = nullptr;
    ElidedLabel* m_encryption = nullptr;
    ElidedLabel* m_safety = nullptr;
};
