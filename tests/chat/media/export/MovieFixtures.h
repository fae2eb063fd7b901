#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

// Movies made at test time with the ffmpeg command line, and what the tests read back from them.
namespace movie_fixtures {

// Whether ffmpeg and ffprobe are on the PATH.
[[nodiscard]] bool haveTools();

struct MovieRecipe {
    int width = 640;
    int height = 480;
    double seconds = 1;
    bool audio = true;
    QString video; // a lavfi source graph instead of testsrc (its size and rate included)
    bool faststart = false;
    QString audioCodec = QStringLiteral("aac");
    QString container = QStringLiteral("mov");
};

// Writes an H.264 movie with a tone; odd sizes are stored as 4:4:4.
[[nodiscard]] bool makeMovie(const QString& path, const MovieRecipe& recipe);
// An AAC-only movie.
[[nodiscard]] bool makeAudioOnly(const QString& path, double seconds);

// Replaces the first track's display matrix (a b u c d v x y w, 16.16 and 2.30 fixed point).
[[nodiscard]] bool setDisplayMatrix(const QString& path, const std::array<int32_t, 9>& matrix);
// A matrix from the linear part and translation of a transform, in whole pixels.
[[nodiscard]] std::array<int32_t, 9> displayMatrix(int a, int b, int c, int d, int tx, int ty);

// The types of the file's top-level boxes, in order.
[[nodiscard]] QStringList topLevelBoxes(const QString& path);

// ffprobe's "key=value" answers for the first stream of `selector` ("v:0", "a").
[[nodiscard]] QStringList probeStreams(const QString& path, const QString& selector, const QString& entries);

// The first frame as RGB24, as the command line shows it (turned upright by the track's matrix).
struct Picture {
    int width = 0;
    int height = 0;
    QByteArray rgb;
    [[nodiscard]] QColor pixel(int x, int y) const;
};
[[nodiscard]] std::optional<Picture> firstFrame(const QString& path, int width, int height);

} // namespace movie_fixtures
