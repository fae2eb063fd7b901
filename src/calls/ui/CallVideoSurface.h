#pragma once

#include <QWidget>

#include <memory>

class CallVideoRenderSource;
class VideoRenderView;

// Hosts one video render source in a view of its own, black until frames come. The source is
// mounted when the surface is made and unmounted when it goes; a new source object replaces the
// mounted one (unmount, then mount), while the same object again leaves it mounted untouched.
class CallVideoSurface final : public QWidget {
    Q_OBJECT
public:
    CallVideoSurface(std::shared_ptr<CallVideoRenderSource> source, bool mirrored, QWidget* parent = nullptr);
    ~CallVideoSurface() override;

    void setSource(std::shared_ptr<CallVideoRenderSource> source);
    [[nodiscard]] CallVideoRenderSource* source() const { return m_source.get(); }
    [[nodiscard]] bool isMirrored() const { return m_mirrored; }
    // The view the source is mounted in.
    [[nodiscard]] VideoRenderView* view() const { return m_view; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    VideoRenderView* m_view = nullptr;
    std::shared_ptr<CallVideoRenderSource> m_source; // the mounted one
    const bool m_mirrored;
};
