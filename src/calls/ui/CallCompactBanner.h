#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <optional>

class CallService;
class ElidedLabel;
class OverlaySlot;
class QLabel;

// The call's strip over the top of the tab's content while the tab has a call: the media's symbol,
// the peer's name, the call's phase in a word, and a sign that a click opens the call window. It
// takes no space while the tab has no call. It places itself above the other children of the widget
// it is made over: inside the call pill's slot of a page that shows one (the strip over a signed-in
// tab's screens, which keeps the banner's room so it lies over none of them), else centred at the
// top.
class CallCompactBanner final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kPadding = 12;
    static constexpr int kSpacing = 9;

    // Opens the call window of the tab; called on a click, without bringing the application forward.
    using OpenWindow = std::function<void(const QUuid& profileID)>;

    // `calls` outlives the banner or is its parent's; `over` is the widget the banner floats over.
    CallCompactBanner(const QUuid& profileID, CallService& calls, OpenWindow openWindow, QWidget* over);

    [[nodiscard]] const QUuid& profileID() const { return m_profileID; }
    [[nodiscard]] ElidedLabel* nameLabel() const { return m_name; }
    [[nodiscard]] ElidedLabel* statusLabel() const { return m_status; }
    [[nodiscard]] bool isVideo() const { return m_video; }
    [[nodiscard]] QLabel* mediaSymbol() const { return m_symbol; }
    [[nodiscard]] QLabel* openSymbol() const { return m_arrow; }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void drawSymbols();
    void place();
    // The shown slot of the call pill under the widget floated over, if any.
    [[nodiscard]] OverlaySlot* shownSlot() const;
    [[nodiscard]] QRect capsule() const;
    // The texts' width in the whole banner.
    [[nodiscard]] int textWidth() const;

    const QUuid m_profileID;
    const QPointer<CallService> m_calls;
    const OpenWindow m_openWindow;
    QLabel* m_symbol = nullptr;
    ElidedLabel* m_name = nullptr;
    ElidedLabel* m_status = nullptr;
    QLabel* m_arrow = nullptr;
    bool m_video = false;
    // The media the symbol shows; none until the banner first shows.
    std::optional<bool> m_drawnVideo;
    // The slot the banner keeps room in now.
    QPointer<OverlaySlot> m_slot;
};
