#include "calls/CallVideoFrameSource.h"

#include "calls/CallVideoHost.h"

#include <QVideoFrameFormat>

#include <algorithm>
#include <cstring>

CallVideoFrameSource::~CallVideoFrameSource() {
    for (const QPointer<CallVideoHost>& host : std::as_const(m_hosts)) {
        if (host) {
            host->detach(this);
        }
    }
}

void CallVideoFrameSource::mount(CallVideoHost& host, bool mirrored) {
    m_hosts.removeIf([&host](const QPointer<CallVideoHost>& known) { return !known || known == &host; });
    m_hosts.append(&host);
    host.attach(this, mirrored);
    if (m_latest.isValid()) {
        if (m_latestImage.isNull()) {
            m_latestImage = imageFromFrame(m_latest);
        }
        host.setFrame(m_latestImage);
    }
}

void CallVideoFrameSource::unmount(CallVideoHost& host) {
    m_hosts.removeIf([&host](const QPointer<CallVideoHost>& known) { return !known || known == &host; });
    host.detach(this);
}

void CallVideoFrameSource::present(const QVideoFrame& frame) {
    m_latest = frame;
    // Converted once for every host, and only while one shows it (a mount converts the latest).
    m_latestImage = QImage();
    // A host another source displaced stays listed until unmounted, but is fed no more.
    for (const QPointer<CallVideoHost>& host : std::as_const(m_hosts)) {
        if (host && host->shows(this)) {
            if (m_latestImage.isNull()) {
                m_latestImage = imageFromFrame(frame);
            }
            host->setFrame(m_latestImage);
        }
    }
}

int CallVideoFrameSource::hostCount() const {
    int count = 0;
    for (const QPointer<CallVideoHost>& host : m_hosts) {
        if (host && host->shows(this)) {
            ++count;
        }
    }
    return count;
}

QVideoFrame CallVideoFrameSource::frameFromImage(const QImage& image) {
    if (image.isNull()) {
        return {};
    }
    const QImage pixels = image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_RGB32
                              ? image
                              : image.convertToFormat(QImage::Format_ARGB32);
    QVideoFrame frame(
        QVideoFrameFormat(pixels.size(), QVideoFrameFormat::pixelFormatFromImageFormat(pixels.format())));
    if (!frame.map(QVideoFrame::WriteOnly)) {
        return {};
    }
    const int rowBytes = std::min<int>(pixels.bytesPerLine(), frame.bytesPerLine(0));
    for (int y = 0; y < pixels.height(); ++y) {
        std::memcpy(frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0), pixels.constScanLine(y),
                    size_t(rowBytes));
    }
    frame.unmap();
    return frame;
}

QImage CallVideoFrameSource::imageFromFrame(const QVideoFrame& frame) {
    if (!frame.isValid()) {
        return {};
    }
    const QImage::Format format = QVideoFrameFormat::imageFormatFromPixelFormat(frame.pixelFormat());
    if (format == QImage::Format_Invalid) {
        return frame.toImage();
    }
    // The image reads the frame's own bytes, no copy (a frame a second, each a few megabytes, on the
    // main thread): the frame stays mapped, and alive, until the image and its copies are gone.
    auto* mapped = new QVideoFrame(frame);
    if (!mapped->map(QVideoFrame::ReadOnly)) {
        delete mapped;
        return {};
    }
    const uchar* bits = mapped->bits(0);
    return QImage(
        bits, mapped->width(), mapped->height(), mapped->bytesPerLine(0), format,
        [](void* held) {
            auto* heldFrame = static_cast<QVideoFrame*>(held);
            heldFrame->unmap();
            delete heldFrame;
        },
        mapped);
}
