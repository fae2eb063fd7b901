#pragma once

#include "calls/CallMediaSession.h"

#include <QImage>
#include <QList>
#include <QPointer>

// A render source fed picture by picture by its media engine: each presented picture goes to every
// host that still shows this source, and a host mounted later starts with the latest picture.
class CallVideoFrameSource final : public CallVideoRenderSource {
    Q_OBJECT
public:
    using CallVideoRenderSource::CallVideoRenderSource;
    // Leaves every host it still shows, so no view keeps a picture of a track that is gone.
    ~CallVideoFrameSource() override;

    void mount(CallVideoHost& host, bool mirrored) override;
    void unmount(CallVideoHost& host) override;

    void present(QImage picture);
    [[nodiscard]] const QImage& latestImage() const { return m_latest; }
    // Hosts that show this source now.
    [[nodiscard]] int hostCount() const;

private:
    QList<QPointer<CallVideoHost>> m_hosts;
    QImage m_latest;
};
