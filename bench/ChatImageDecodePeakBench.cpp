// The memory one decode of a received picture takes: the crafted files a friend can send (a 1-bit
// bitmap of 81 bytes claiming 2 × 50, 60 or 65 million pixels, an icon claiming 16 × 16 around a
// transparent 8000 × 8000 PNG), top-down bitmaps that tell no size before decoding, one over the
// bound and one within it, and, for scale, PNGs within the bound; JPEGs of 64 × 48 whose frame
// claims up to 65500 a side (progressive, arithmetic, lossless, two frames, one named .gif), PNGs
// the reader decodes whole (16-bit, interlaced) and 8-bit ones over the pixel bound, GIFs whose
// screen or frame is large, and drawings that inflate, reuse their elements or embed a large
// picture. Each file is decoded by the inline image's reader (fitted within 640 × 720 device
// pixels), by the preview's (the quick picture, then the whole one and its levels) and by the
// import of a picture to send (a JPEG of at most 4096 on its longer side, read from the file's
// bytes), each in a process of its own; printed: the process's peak resident size before and after
// the decode, their difference, the CPU time it took, and what came out.
//
//   velarin_bench_chat_image_decode_peak [part of a file name]
//   velarin_bench_chat_image_decode_peak --decode FILE inline|preview|import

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

#include <sys/resource.h>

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

// The CPU time this process has taken, in seconds.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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
    // JPEGs of 64 × 48 whose frame claims far more.
    {"jpeg-prog-20000.jpg",
     [] { return crafted_images::claimingJpeg(crafted_images::smallJpeg(true), 20000, 20000); }},
    {"jpeg-prog-30000.jpg",
     [] { return crafted_images::claimingJpeg(crafted_images::smallJpeg(true), 30000, 30000); }},
    {"jpeg-prog-grey-40000.jpg",
     [] { return crafted_images::claimingJpeg(crafted_images::smallJpeg(true, true), 40000, 40000); }},
    {"jpeg-arith-prog-20000.jpg",
     [] { return crafted_images::claimingJpeg(crafted_images::smallJpeg(true), 20000, 20000, 0xca); }},
    {"jpeg-base-20000.jpg",
     [] { return crafted_images::claimingJpeg(crafted_images::smallJpeg(false), 20000, 20000); }},
    {"jpeg-base-65500.jpg",
     [] { return crafted_images::claimingJpeg(crafted_images::smallJpeg(false), 65500, 65500); }},
    {"jpeg-base-60000x30000.jpg",
     [] { return crafted_images::claimingJpeg(crafted_images::smallJpeg(false), 60000, 30000); }},
    {"jpeg-lossless-20000.jpg",
     [] { return crafted_images::claimingJpeg(crafted_images::smallJpeg(false), 20000, 20000, 0xc3); }},
    {"jpeg-two-frames.jpg",
     [] { return crafted_images::withSecondFrame(crafted_images::smallJpeg(false), 20000, 20000, 0xc2); }},
    {"jpeg-prog-named.gif",
     [] { return crafted_images::claimingJpeg(crafted_images::smallJpeg(true), 20000, 20000); }},
    // PNGs within the pixel bound that the reader decodes whole.
    {"png-16bit-rgba-5792.png", [] { return crafted_images::zeroPng(5792, 5792, 16, 6); }},
    {"png-16bit-grey-5792.png", [] { return crafted_images::zeroPng(5792, 5792, 16, 0); }},
    {"png-interlaced-rgba-5792.png", [] { return crafted_images::zeroPng(5792, 5792, 8, 6, true); }},
    {"png-rgb-11000x11000.png", [] { return crafted_images::zeroPng(11000, 11000, 8, 2); }},
    {"png-rgb-16000x16000.png", [] { return crafted_images::zeroPng(16000, 16000, 8, 2); }},
    // GIFs whose screen or frame is large.
    {"gif-screen-14406x4193.gif", [] { return crafted_images::gif(14406, 4193, 1, 1); }},
    {"gif-frame-65535.gif", [] { return crafted_images::gif(1, 1, 65535, 65535); }},
    {"gif-screen-65535.gif", [] { return crafted_images::gif(65535, 65535, 1, 1); }},
    // Drawings: inflating, amplifying, reaching outside.
    {"svgz-200MiB.svgz",
     [] {
         return crafted_images::svgz(crafted_images::svg({}).chopped(6), "<g></g>", (200 << 20) / 7,
                                     "</svg>");
     }},
    {"svgz-200MiB-named.png",
     [] {
         return crafted_images::svgz(crafted_images::svg({}).chopped(6), "<g></g>", (200 << 20) / 7,
                                     "</svg>");
     }},
    {"svg-use-amplified.svg",
     [] {
         QByteArray body = "<defs><rect id='l0' width='1' height='1'/>";
         for (int level = 1; level <= 7; ++level) {
             body += "<g id='l" + QByteArray::number(level) + "'>";
             for (int i = 0; i < 10; ++i) {
                 body += "<use xlink:href='#l" + QByteArray::number(level - 1) + "'/>";
             }
             body += "</g>";
         }
         return crafted_images::svg(body + "</defs><use xlink:href='#l7'/>");
     }},
    {"svg-data-png-16bit.svg",
     [] {
         return crafted_images::svg("<image width='640' height='480' xlink:href='data:image/png;base64," +
                                    crafted_images::zeroPng(5792, 5792, 16, 6).toBase64() + "'/>");
     }},
};

// In the child: one decode, then the figures.
int decodeOne(const QString& path, const QString& reader) {
    const long before = peakMegabytes();
    const double cpuBefore = cpuSeconds();
    QSize size;
    if (reader == QLatin1String("inline")) {
        if (const QImage image = ChatImageCache::decode(path, {640, 720}); !image.isNull()) {
            size = image.size();
        }
    } else if (reader == QLatin1String("preview")) {
        // As the preview loads: the quick picture first, then the whole one.
        static_cast<void>(ChatImagePreviewView::decodeQuick(path));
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
    std::printf("%-30s %-8s peak %5ld MB -> %5ld MB (+%4ld MB) cpu %6.2f s  %s\n",
                qPrintable(path.section('/', -1)), qPrintable(reader), before, after, after - before,
                cpuSeconds() - cpuBefore,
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
    // Optionally only the files whose names hold the given text.
    const QString only = argc == 2 ? QString::fromLocal8Bit(argv[1]) : QString();
    for (const File& file : kFiles) {
        if (!only.isEmpty() && !QString::fromLatin1(file.name).contains(only)) {
            continue;
        }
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
