#pragma once

#include <QLabel>

// A one-line plain-text label that ends in "…" when it is narrower than its text and keeps the
// whole text in text() and in its tooltip. It asks for little width, so it never pushes its
// neighbours out.
class ElidedLabel final : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);

    void setText(const QString& text);

    // The text as drawn at the current width.
    [[nodiscard]] QString shownText() const;

    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
