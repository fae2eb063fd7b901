#pragma once

#include <QAbstractButton>

class QLabel;

// One search hit: the conversation's title in bold caption above the message text, at most two
// lines of it (the whole text in the tooltip). Both are outside text, shown plain.
class ChatSearchHitButton final : public QAbstractButton {
    Q_OBJECT
public:
    ChatSearchHitButton(const QString& title, const QString& text, bool captionText,
                        QWidget* parent = nullptr);

    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] QLabel* textLabel() const { return m_text; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title = nullptr;
    QLabel* m_text = nullptr;
};
