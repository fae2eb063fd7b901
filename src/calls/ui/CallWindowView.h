#pragma once

#include <QPointer>
#include <QWidget>

class CallControlBarView;
class CallScrim;
class CallService;
class CallStatusView;
class CallVideoSurface;
class Clock;
class ElidedLabel;
class QHBoxLayout;
class QLabel;
class QStackedLayout;

// What the call window shows of its tab's call: a dark stage (the peer's video, or their initial,
// name and status), the encryption header, and the control bar. It keeps no state of its own: every
// part is redrawn from the call service when the service says a field changed, and every button
// calls the service. Without a service (the tab is gone) the stage is empty.
class CallWindowView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLocalPreviewWidth = 220;
    static constexpr int kLocalPreviewHeight = 150;
    static constexpr int kLocalPreviewInsetRight = 20;
    static constexpr int kLocalPreviewInsetBottom = 92;
    static constexpr int kLocalPreviewRadius = 16;

    // `calls` may be null; `clock` outlives the view.
    CallWindowView(CallService* calls, Clock& clock, QWidget* parent = nullptr);
    ~CallWindowView() override;

    [[nodiscard]] bool showsVideoStage() const;
    // The audio stage's parts.
    [[nodiscard]] QLabel* initialLabel() const { return m_initial; }
    [[nodiscard]] ElidedLabel* nameLabel() const { return m_name; }
    [[nodiscard]] CallStatusView* statusView() const { return m_status; }
    // The video stage's parts.
    // Made the first time a video call waits for the peer's picture (or the first time asked for).
    [[nodiscard]] QWidget* remotePlaceholder();
    [[nodiscard]] CallVideoSurface* remoteSurface() const { return m_remoteSurface; }
    [[nodiscard]] CallVideoSurface* localSurface() const { return m_localSurface; }
    // Whether the peer's picture fills the stage now: a source that shows nothing (the camera off,
    // no frame yet) leaves the placeholder there instead.
    [[nodiscard]] bool showsRemotePicture() const;
    // The shade behind the header and the control bar, shown while the peer's picture is.
    [[nodiscard]] CallScrim* scrim() const { return m_scrim; }
    // The header's parts: the peer and status of a video call.
    // Made the first time a video call shows them (or the first time asked for).
    [[nodiscard]] QWidget* headerPeer();
    [[nodiscard]] ElidedLabel* headerNameLabel();
    [[nodiscard]] CallStatusView* headerStatusView();
    [[nodiscard]] CallControlBarView* controlBar() const { return m_controls; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeAudioStage();
    QWidget* makeRemotePlaceholder();
    QWidget* makeHeader();
    void makeHeaderPeer();
    void refreshHeaderPeer();
    void refreshState();
    void refreshVideo();
    void refreshStage();
    void placeSurfaces();

    const QPointer<CallService> m_calls;
    Clock& m_clock;
    QStackedLayout* m_stages = nullptr;
    QWidget* m_audioStage = nullptr;
    QLabel* m_initial = nullptr;
    ElidedLabel* m_name = nullptr;
    CallStatusView* m_status = nullptr;
    QWidget* m_remotePlaceholder = nullptr;
    QWidget* m_videoStage = nullptr; // the stage while the peer's video fills the window
    CallVideoSurface* m_remoteSurface = nullptr;
    CallVideoSurface* m_localSurface = nullptr;
    CallScrim* m_scrim = nullptr;
    QHBoxLayout* m_headerRow = nullptr;
    QWidget* m_headerPeer = nullptr;
    ElidedLabel* m_headerName = nullptr;
    CallStatusView* m_headerStatus = nullptr;
    CallControlBarView* m_controls = nullptr;
};
