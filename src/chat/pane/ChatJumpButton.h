#pragma once

#include <QAbstractButton>

// The round button over the pane's bottom right corner that goes to the latest message: a chevron in
// a 28-point circle with a faint outline and shadow, drawn in the palette it stands in.
class ChatJumpButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChatJumpButton(QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
