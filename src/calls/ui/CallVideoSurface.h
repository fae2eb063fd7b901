#pragma once

#include <QWidget>

class CallVideoRenderSource;

// Hosts one video render source in a black view of its own. The source is mounted when the surface
// is made and unmounted when it goes; a new source object replaces the mounted one (unmount, then
// mount), while the same object, or a change of the mirror flag alone, leaves it mounted untouched.
class CallVideoSurface final : public QWidget {
    Q_OBJECT
public:
    // `source` must outlive its mounting: the media session keeps it until it hands out another.
    CallVideoSurface(CallVideoRenderSource& source, bool mirrored, QWidget* parent = nullptr);
    ~CallVideoSurface() override;

    void setSource(CallVideoRenderSource& source);
    [[nodiscard]] CallVideoRenderSource* source() const { return m_source; }
    [[nodiscard]] bool isMirrored() const { return m_mirrored; }
    // The view the source is mounted in.
    [[nodiscard]] QWidget* host() const { return m_host; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_host = nullptr;
    CallVideoRenderSource* m_source = nullptr; // the mounted one
    const bool m_mirrored;
};
