// The chat media prober over arbitrary bytes, and the square geometry over whatever it reads: a
// received or damaged recording must end in a load error or a refusal, never in a crash.
#include "chat/media/export/ChatSquareGeometry.h"
#include "chat/media/ffmpeg/FfmpegMediaProber.h"

#include "core/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

// The prober reads files; the input goes into one file per process, in memory where there is a tmpfs.
QString inputPath() {
    const QString dir =
        QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    return dir + QStringLiteral("/velarin-fuzz-probe-%1.mov").arg(::getpid());
}

bool writeInput(const QString& path, const uint8_t* data, size_t size) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<size_t>(n);
    }
    ::close(fd);
    return written == size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString path = [] {
        const QString p = inputPath();
        std::atexit([] { ::unlink(QFile::encodeName(inputPath()).constData()); });
        return p;
    }();
    if (!writeInput(path, data, size)) {
        return 0;
    }
    try {
        const ChatMediaProbe probe = FfmpegMediaProber().probe(path);
        if (probe.video) {
            const ChatSquareGeometry g =
                ChatSquareGeometry::compute(probe.video->naturalSize, probe.video->preferredTransform);
            if (g.side < 2 || g.sourceCrop.width() != g.side || g.sourceCrop.height() != g.side ||
                g.sourceCrop.x() < 0 || g.sourceCrop.y() < 0 ||
                g.sourceCrop.right() >= static_cast<int>(probe.video->naturalSize.width()) ||
                g.sourceCrop.bottom() >= static_cast<int>(probe.video->naturalSize.height())) {
                std::abort(); // a square outside the frame it was cut from
            }
        }
    } catch (const ChatMediaLoadError&) {
    } catch (const LiveError&) {
    }
    return 0;
}
