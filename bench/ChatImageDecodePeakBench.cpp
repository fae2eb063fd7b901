// The memory one decode of a received picture takes: the crafted files a friend can send (a 1-bit
// bitmap of 81 bytes claiming 2 × 50, 60 or 65 million pixels, an icon claiming 16 × 16 around a
// transparent 8000 × 8000 PNG), top-down bitmaps that tell no size before decoding, one over the
// bound and one within it, and, for scale, PNGs within the bound. Each file is decoded by the
// inline image's reader (fitted within 640 × 720 device pixels), by the preview's (the whole
// picture and its levels) and by the import of a picture to send (a JPEG of at most 4096 on its
// longer side, read from the file's bytes), each in a process of its own; printed: the process's
// peak resident size before and after the decode, their difference, and what came out.
//
//   velarin_bench_chat_image_decode_peak

#include "chat/compose/ui/ChatImagePreviewView.h"
#include "chat/media/import/ChatImageImport.h"
#include "chat/media/ui/ChatImageCache.h"
#include "core/Errors.h"
#include "support/CraftedImages.h"
#include "ui/BoundedImage.h"

#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

namespace {

// The high-water mark of this process's resident memory (VmHWM: unlike getrusage's figure, it does
// not carry the parent's over the exec).
long peakMegabytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').first().toLong() / 1024;
        }
    }
    return -1;
}

struct File {
    const char* name;
    QByteArray (*make)();
};

const File kFiles[] = {
    {"bitmap-2x50M.bmp", [] { return crafted_images::monoBitmap(2, 50'000'000); }},
    {"bitmap-2x60M.bmp", [] { return crafted_images::monoBitmap(2, 60'000'000); }},
    {"bitmap-2x65M.bmp", [] { return crafted_images::monoBitmap(2, 65'000'000); }},
    {"icon-16-around-8000x8000.ico",
     [] { return crafted_images::iconAround(crafted_images::blankPng(8000, 8000, true)); }},
    // No size before decoding: decoded within the allocation limit, then judged.
    {"topdown-8000x8000.bmp", [] { return crafted_images::topDownBitmap(8000, 8000); }},
    {"topdown-5792x5792.bmp", [] { return crafted_images::topDownBitmap(5792, 5792); }},
    {"png-5000x5000-alpha.png", [] { return crafted_images::blankPng(5000, 5000, true); }},
    {"png-5792x5792-grey.png", [] { return crafted_images::blankPng(5792, 5792); }},
};

// In the child: one decode, then the figures.
int decodeOne(const QString& path, const QString& reader) {
    const long before = peakMegabytes();
    QSize size;
    if (reader == QLatin1String("inline")) {
        if (const QImage image = ChatImageCache::decode(path, {640, 720}); !image.isNull()) {
            size = image.size();
        }
    } else if (reader == QLatin1String("preview")) {
        const ChatPreviewPicture picture = ChatImagePreviewView::decode(path);
        size = picture.isNull() ? QSize() : picture.levels.first().size();
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return 1;
        }
        const QByteArray bytes = file.readAll();
        // Under the allocation limit the program runs with once it has shown a received picture.
        BoundedImage::limitAllocations();
        try {
            size = QImage::fromData(ChatImageImport::encodeJpeg(bytes)).size();
        } catch (const LiveError&) {
        }
    }
    const long after = peakMegabytes();
    std::printf("%-30s %-8s peak %5ld MB -> %5ld MB (+%4ld MB)  %s\n", qPrintable(path.section('/', -1)),
                qPrintable(reader), before, after, after - before,
                size.isValid() ? qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()))
                               : "refused");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--decode") == 0) {
        return decodeOne(QString::fromLocal8Bit(argv[2]), QString::fromLatin1(argv[3]));
    }
    QTemporaryDir folder;
    for (const File& file : kFiles) {
        const QString path = folder.filePath(QString::fromLatin1(file.name));
        if (!crafted_images::writeFile(path, file.make())) {
            std::fprintf(stderr, "cannot write %s\n", file.name);
            return 1;
        }
        for (const char* reader : {"inline", "preview", "import"}) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--decode"), path, QString::fromLatin1(reader)});
            child.waitForFinished(-1);
            if (child.exitStatus() != QProcess::NormalExit) {
                std::printf("%-30s %-8s crashed\n", file.name, reader);
            }
        }
    }
    return 0;
}
