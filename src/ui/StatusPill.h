#pragma once

#include "live/LiveModel.h"

#include <QWidget>

// The state of an approval request as a coloured capsule: its symbol and title in the status colour
// on a faint fill of the same colour. The size follows from the text.
class StatusPill final : public QWidget {
    Q_OBJECT
public:
    explicit StatusPill(ApprovalStatus status, QWidget* parent = nullptr);

    [[nodiscard]] ApprovalStatus status() const { return m_status; }
    void setStatus(ApprovalStatus status);

    // The status colour in `palette`, at full opacity.
    [[nodiscard]] static QColor color(ApprovalStatus status, const QPalette& palette);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    [[nodiscard]] QFont labelFont() const;
    [[nodiscard]] int symbolSide() const;

    ApprovalStatus m_status;
};
