#pragma once

#include "calls/CallMediaSession.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QVideoFrame>

// A render source fed frame by frame by its media engine: each presented frame goes to every host
// that still shows this source, and a host mounted later starts with the latest frame.
class CallVideoFrameSource final : public CallVideoRenderSource {
    Q_OBJECT
public:
    using CallVideoRenderSource::CallVideoRenderSource;
    // Leaves every host it still shows, so no view keeps a frame of a track that is gone.
    ~CallVideoFrameSource() override;

    void mount(CallVideoHost& host, bool mirrored) override;
    void unmount(CallVideoHost& host) override;

    void present(const QVideoFrame& frame);
    // A frame holding a copy of `image` (any format; converted to 32-bit RGB when needed).
    [[nodiscard]] static QVideoFrame frameFromImage(const QImage& image);
    // The frame's picture; null for an invalid frame. A packed RGB frame is read in place, without a
    // copy and without Qt's converter (which announces on the console the first time it runs without a
    // GPU); the image keeps the frame mapped while it or a copy of it lives.
    [[nodiscard]] static QImage imageFromFrame(const QVideoFrame& frame);
    [[nodiscard]] const QVideoFrame& latestFrame() const { return m_latest; }
    // Hosts that show this source now.
    [[nodiscard]] int hostCount() const;

private:
    QList<QPointer<CallVideoHost>> m_hosts;
    QVideoFrame m_latest;
    QImage m_latestImage; // m_latest's picture once a host needed it
};
