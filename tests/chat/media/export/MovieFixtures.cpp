/*
 * Makes and reads movies by running ffmpeg and ffprobe as child processes, and handles the
 * container's boxes directly in bytes where a test needs exact control. The command line calls
 * share one runner that turns a failed start, a timeout, a crash or a nonzero exit into an empty
 * optional, which the callers pass on as false, an empty list or no picture. The matrix is patched
 * into a file that has already been written, without changing its length.
 */
#include "MovieFixtures.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>

namespace movie_fixtures {

namespace {

// Waits up to two minutes. QProcess collects the output while it waits, so a raw frame larger than
// the pipe does not block the tool.
std::optional<QByteArray> runTool(const QString& tool, const QStringList& arguments) {
    QProcess process;
    process.start(tool, arguments);
    // The order matters: the exit code means something only after a normal exit, and that is known
    // only once the process has finished.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

} // namespace

bool haveTools() {
    return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty();
}

bool makeMovie(const QString& path, const MovieRecipe& recipe) {
    const QString seconds = QString::number(recipe.seconds);
    const QString video = recipe.video.isEmpty() ? QStringLiteral("testsrc=size=%1x%2:rate=30:duration=%3")
                                                       .arg(recipe.width)
                                                       .arg(recipe.height)
                                                       .arg(seconds)
                                                 : recipe.video;
    // "-y" overwrites an existing file; without it ffmpeg would ask, and nobody is there to
    // answer.
    QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i", video};
    if (recipe.audio) {
        args << "-f"
             << "lavfi"
             << "-i" << QStringLiteral("sine=frequency=440:duration=%1").arg(seconds);
    }
    // 4:2:0 stores colour at half the width and height, so the encoder refuses odd sizes. A
    // 481x361 movie is therefore stored as 4:4:4.
    const bool odd = (recipe.width % 2) != 0 || (recipe.height % 2) != 0;
    args << "-t" << seconds << "-c:v"
         << "libx264"
         << "-preset"
         << "ultrafast"
         << "-pix_fmt" << (odd ? "yuv444p" : "yuv420p");
    if (recipe.audio) {
        args << "-c:a" << recipe.audioCodec;
    }
    // Moves the index in front of the media data; otherwise the muxer writes it at the end.
    if (recipe.faststart) {
        args << "-movflags"
             << "+faststart";
    }
    // The format is named explicitly, so the path's extension does not decide it: a
    // "recording.mov" can hold Matroska. The output path comes last because ffmpeg applies options
    // to the file that follows them.
    args << "-f" << recipe.container << path;
    return runTool(QStringLiteral("ffmpeg"), args).has_value();
}

bool makeAudioOnly(const QString& path, double seconds) {
    return runTool(QStringLiteral("ffmpeg"),
                   {"-v", "error", "-y", "-f", "lavfi", "-i", QStringLiteral("sine=duration=%1").arg(seconds),
                    "-c:a", "aac", "-f", "mov", path})
        .has_value();
}

// 480 becomes 480 * 65536 = 31457280. Translations must stay below 32768 in size to fit the 32
// bits. The last entry is 1 in 2.30.
std::array<int32_t, 9> displayMatrix(int a, int b, int c, int d, int tx, int ty) {
    constexpr int32_t kOne = 1 << 16;
    return {a * kOne, b * kOne, 0, c * kOne, d * kOne, 0, tx * kOne, ty * kOne, 1 << 30};
}

bool setDisplayMatrix(const QString& path, const std::array<int32_t, 9>& matrix) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        return false;
    }
    QByteArray data = file.readAll();
    // The type follows a four-byte size, so the box starts four bytes earlier. A result below 4
    // covers both "not found" (-1) and a match with no room for that size.
    const qsizetype at = data.indexOf("tkhd");
    if (at < 4) {
        return false;
    }
    const qsizetype box = at - 4;
    const bool version1 = data[at + 4] == 1;
    // Version 1 stores two times and the duration in 64 bits instead of 32, which moves the matrix
    // 3 * 4 = 12 bytes further, from 48 to 60.
    const qsizetype offset = box + (version1 ? 60 : 48);
    if (offset + 36 > data.size()) {
        return false;
    }
    for (int i = 0; i < 9; ++i) {
        // The cast keeps the bits of a negative entry: -65536 is written as FF FF 00 00.
        qToBigEndian<quint32>(static_cast<quint32>(matrix[i]), data.data() + offset + 4 * i);
    }
    // Reading left the position at the end; without the seek the data would be appended as a
    // second copy.
    return file.seek(0) && file.write(data) == data.size();
}

// Hops from box to box by their sizes without looking inside: after a box of 20 bytes at 0 the
// next is read at 20. A file that cannot be opened gives an empty list.
QStringList topLevelBoxes(const QString& path) {
    QFile file(path);
    QStringList boxes;
    if (!file.open(QIODevice::ReadOnly)) {
        return boxes;
    }
    const QByteArray data = file.readAll();
    qsizetype at = 0;
    while (at + 8 <= data.size()) {
        quint64 size = qFromBigEndian<quint32>(data.constData() + at);
        boxes << QString::fromLatin1(data.mid(at + 4, 4));
        // A size of 1 means that the real one follows the type in 64 bits; 0 means that the box
        // runs to the end of the file, so nothing can come after it.
        if (size == 1 && at + 16 <= data.size()) {
            size = qFromBigEndian<quint64>(data.constData() + at + 8);
        } else if (size == 0) {
            break;
        }
        // A box is never shorter than its 8-byte header. Going on with a smaller size would land
        // inside that header.
        if (size < 8) {
            break;
        }
        at += static_cast<qsizetype>(size);
    }
    return boxes;
}

QStringList probeStreams(const QString& path, const QString& selector, const QString& entries) {
    const auto out =
        runTool(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", selector, "-show_entries",
                                            entries, "-of", "default=nw=1", path});
    // A failed ffprobe gives the same empty list as a file without such a stream.
    return out ? QString::fromUtf8(*out).split(u'\n', Qt::SkipEmptyParts) : QStringList{};
}

QColor Picture::pixel(int x, int y) const {
    // Rows are packed without padding, three bytes a pixel. The casts below keep a byte of 255
    // from turning into -1 where char is signed. The point must lie inside the picture.
    const qsizetype at = (static_cast<qsizetype>(y) * width + x) * 3;
    return QColor(static_cast<uchar>(rgb[at]), static_cast<uchar>(rgb[at + 1]),
                  static_cast<uchar>(rgb[at + 2]));
}

std::optional<Picture> firstFrame(const QString& path, int width, int height) {
    const auto out = runTool(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-frames:v", "1", "-f",
                                                        "rawvideo", "-pix_fmt", "rgb24", "-"});
    // The size is an expectation, not a request to scale. Raw video has no header, so the byte
    // count is the only check, and swapped sides would pass it.
    if (!out || out->size() != static_cast<qsizetype>(width) * height * 3) {
        return std::nullopt;
    }
    return Picture{width, height, *out};
}

} // namespace movie_fixtures
