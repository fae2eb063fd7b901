#pragma once

#include "core/Async.h"
#include "core/Clock.h"

#include <QWidget>

#include <chrono>
#include <memory>

class CallVideoRenderSource;
class QImage;
class VideoRenderView;

// Hosts one video render source in a view of its own, black until frames come. The source is
// mounted when the surface is made and unmounted when it goes; a new source object replaces the
// mounted one (unmount, then mount), while the same object again leaves it mounted untouched.
//
// A source stays mounted while its track sends nothing (the peer switched the camera off, the
// network stalls) or only black frames (a disabled track): the surface says whether it shows a
// picture, so the window can put its placeholder there instead of a black stage.
class CallVideoSurface final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY hasPictureChanged)
public:
    // A picture counts as gone once no frame came for this long.
    static constexpr std::chrono::seconds kStall{2};

    // `clock` outlives the surface.
    CallVideoSurface(std::shared_ptr<CallVideoRenderSource> source, bool mirrored, Clock& clock,
                     QWidget* parent = nullptr);
    ~CallVideoSurface() override;

    void setSource(std::shared_ptr<CallVideoRenderSource> source);
    [[nodiscard]] CallVideoRenderSource* source() const { return m_source.get(); }
    [[nodiscard]] bool isMirrored() const { return m_mirrored; }
    // The view the source is mounted in.
    [[nodiscard]] VideoRenderView* view() const { return m_view; }
    // A frame with something in it came within the last kStall.
    [[nodiscard]] bool hasPicture() const { return m_hasPicture; }

    // Whether a frame is all black, as a disabled camera track sends them; sampled, not read whole.
    [[nodiscard]] static bool isBlank(const QImage& image);

Q_SIGNALS:
    void hasPictureChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void frameArrived();
    void watchStall();
    void setHasPicture(bool hasPicture);

    Clock& m_clock;
    VideoRenderView* m_view = nullptr;
    std::shared_ptr<CallVideoRenderSource> m_source; // the mounted one
    const bool m_mirrored;
    bool m_hasPicture = false;
    Clock::Duration m_lastPicture{};
    async::TaskHandle m_stallWatch;
};
