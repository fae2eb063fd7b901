#pragma once

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QWidget>

#include <memory>

class CallVideoHost;
class CallVideoRenderSource;

// A view that shows one call or chat video source: it owns the host the source mounts into, paints
// each picture the host receives filling the view (cropped, never letterboxed), mirrored left to
// right when the source was mounted so, and black while no frame is there.
class VideoRenderView final : public QWidget {
    Q_OBJECT
public:
    explicit VideoRenderView(QWidget* parent = nullptr);
    // Unmounts what it shows.
    ~VideoRenderView() override;

    // Shows `source` (none shows nothing): the old source is unmounted, the new one mounted, and the
    // view keeps the source alive until it is replaced. The same source again only updates the
    // mirror flag.
    void setSource(std::shared_ptr<CallVideoRenderSource> source, bool mirrored);
    [[nodiscard]] const std::shared_ptr<CallVideoRenderSource>& source() const { return m_source; }

    [[nodiscard]] CallVideoHost& host() const { return *m_host; }
    // The picture as last received; null while none.
    [[nodiscard]] const QImage& currentImage() const;

    // Where a frame of `frame` size is drawn to fill `target` keeping its proportions; centred, the
    // overflow cut off.
    [[nodiscard]] static QRectF fillRect(QSize frame, QSize target);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CallVideoHost* const m_host; // child
    std::shared_ptr<CallVideoRenderSource> m_source;
};
