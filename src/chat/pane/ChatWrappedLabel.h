#pragma once

#include <QLabel>

#include <optional>

// A plain-text label that wraps and asks for the width its text needs, up to `widest`, rather than
// the shape Qt guesses for wrapped labels: a long message fills its bubble before it wraps, a short
// one keeps the bubble small.
class ChatWrappedLabel final : public QLabel {
    Q_OBJECT
public:
    explicit ChatWrappedLabel(int widest, QWidget* parent = nullptr);

    void setText(const QString& text);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    const int m_widest;
    mutable std::optional<QSize> m_hint;
};
