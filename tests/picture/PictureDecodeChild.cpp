// Decodes FILE as one reader of a friend's picture does and prints, on one line, the rise of this
// process's peak resident size over the decode (KiB), the CPU time it took (ms) and the size that
// came out ("refused" when none):
//
//   velarin_picture_decode_child FILE inline|preview|chip|import

#include "chat/compose/ui/ChatImagePreviewView.h"
#include "chat/media/import/ChatImageImport.h"
#include "chat/media/ui/ChatImageCache.h"
#include "core/Errors.h"
#include "ui/BoundedImage.h"

#include <QFile>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <sys/resource.h>

namespace {

// VmHWM: unlike getrusage's figure, it does not carry the parent's over the exec.
long peakKilobytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

long cpuMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return long(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           long(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

QSize decode(const QString& path, const QString& reader) {
    if (reader == QLatin1String("inline")) {
        return ChatImageCache::decode(path, {640, 720}).size();
    }
    if (reader == QLatin1String("preview")) {
        // As the preview loads: the quick picture first, then the whole one.
        static_cast<void>(ChatImagePreviewView::decodeQuick(path));
        const ChatPreviewPicture picture = ChatImagePreviewView::decode(path);
        return picture.isNull() ? QSize() : picture.levels.first().size();
    }
    if (reader == QLatin1String("chip")) {
        // The pending chip's bound: filling a square of 56, never more than a strip of it.
        constexpr int side = 56;
        return BoundedImage::read(
                   path,
                   [](QSize natural) {
                       const double factor =
                           std::max(double(side) / natural.width(), double(side) / natural.height());
                       const auto filled = [factor](int length) {
                           return int(std::clamp(std::round(length * factor), 1.0, side * 16.0));
                       };
                       return QSize(filled(natural.width()), filled(natural.height())).boundedTo(natural);
                   })
            .image.size();
    }
    // Import and paste: the file's bytes, as a pasted picture comes.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    try {
        return QImage::fromData(ChatImageImport::encodeJpeg(bytes)).size();
    } catch (const LiveError&) {
        return {};
    }
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 3) {
        return 2;
    }
    const long before = peakKilobytes();
    const long cpuBefore = cpuMilliseconds();
    const QSize size = decode(QString::fromLocal8Bit(argv[1]), QString::fromLatin1(argv[2]));
    const long rise = peakKilobytes() - before;
    const long cpu = cpuMilliseconds() - cpuBefore;
    std::printf("%ld %ld %s\n", rise, cpu,
                size.isValid() && !size.isEmpty()
                    ? qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()))
                    : "refused");
    return 0;
}
