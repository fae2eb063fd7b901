#pragma once

#include <QWidget>

#include <optional>

class QLabel;

// A screen's own failure text: the warning symbol and the text in the negative colour, hidden
// while there is none. The text is always plain.
class ErrorText final : public QWidget {
    Q_OBJECT
public:
    explicit ErrorText(QWidget* parent = nullptr);

    void setText(const std::optional<QString>& text);
    void clear() { setText(std::nullopt); }
    [[nodiscard]] std::optional<QString> text() const { return m_text; }
    [[nodiscard]] QLabel* symbol() const { return m_icon; }

private:
    QLabel* m_icon = nullptr;
    QLabel* m_label = nullptr;
    std::optional<QString> m_text;
    bool m_iconBound = false;
};
