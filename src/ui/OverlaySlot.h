#pragma once

#include <QEvent>
#include <QLatin1StringView>
#include <QSize>
#include <QWidget>

namespace OverlaySlots {
// Where the call's pill stands: a strip across the top of a signed-in tab's screens.
inline constexpr QLatin1StringView kCallPill{"callPillSlot"};
} // namespace OverlaySlots

// A place kept in a layout for a widget that floats over one of its ancestors (the call's pill over
// a tab's content): the floating widget reserves its whole room here while it shows, so the layout
// moves its neighbours aside instead of letting it lie over them, and places itself inside the slot.
// The slot takes no room until then. It tells its ancestors, with an event of type changedEvent(),
// when it moves, resizes, shows or hides, so that a floating widget watching the ancestor it floats
// over follows it.
class OverlaySlot final : public QWidget {
    Q_OBJECT
public:
    explicit OverlaySlot(const QString& name, QWidget* parent = nullptr);

    [[nodiscard]] static QEvent::Type changedEvent();

    // The room to keep, from `minimum` to `preferred`; empty sizes free it.
    void reserve(QSize minimum, QSize preferred);

    [[nodiscard]] QSize sizeHint() const override { return m_preferred; }
    [[nodiscard]] QSize minimumSizeHint() const override { return m_minimum; }

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void announce();

    QSize m_minimum{0, 0};
    QSize m_preferred{0, 0};
};
