/*
 * Encodes a generated 440 Hz tone through FFmpegAacFileWriter and reads the file back with the
 * ffprobe and ffmpeg tools. Each input case runs open, chunked writes and finish in that order,
 * then checks codec, length, size and, through the zero-crossing rate, that the sound survived.
 * Two further tests cover the sample cap and the refusal of an unknown sample format; they use no
 * tools, so they run even where the main suite is skipped.
 */
#include "chat/capture/FFmpegAacFileWriter_p.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace writer_tests {

// `seconds` of a 440 Hz tone at half scale in `format`, interleaved over its channels.
QByteArray tone(const QAudioFormat& format, double seconds) {
    const int frames = static_cast<int>(seconds * format.sampleRate());
    QByteArray bytes;
    bytes.reserve(frames * format.bytesPerFrame());
    for (int i = 0; i < frames; ++i) {
        const double value = 0.5 * std::sin(2.0 * M_PI * 440.0 * i / format.sampleRate());
        // Every channel of a frame gets the same value, so mixing stereo down to mono keeps the
        // tone.
        for (int channel = 0; channel < format.channelCount(); ++channel) {
            switch (format.sampleFormat()) {
            case QAudioFormat::UInt8: {
                // Unsigned 8-bit audio has its silence at 128, so half scale swings between about
                // 64 and 191.
                const auto sample = static_cast<quint8>(128 + value * 127);
                bytes.append(reinterpret_cast<const char*>(&sample), sizeof sample);
                break;
            }
            case QAudioFormat::Int16: {
                const auto sample = static_cast<qint16>(value * 32767);
                bytes.append(reinterpret_cast<const char*>(&sample), sizeof sample);
                break;
            }
            case QAudioFormat::Int32: {
                // The factor is a double because a float cannot hold 2147483647 and would round it
                // up to 2147483648.
                const auto sample = static_cast<qint32>(value * 2147483647.0);
                bytes.append(reinterpret_cast<const char*>(&sample), sizeof sample);
                break;
            }
            default: {
                const auto sample = static_cast<float>(value);
                bytes.append(reinterpret_cast<const char*>(&sample), sizeof sample);
                break;
            }
            }
        }
    }
    return bytes;
}

QAudioFormat formatOf(QAudioFormat::SampleFormat sampleFormat, int rate, int channels) {
    QAudioFormat format;
    format.setSampleFormat(sampleFormat);
    format.setSampleRate(rate);
    format.setChannelCount(channels);
    return format;
}

// One tool's text output, or empty when it cannot run.
QString run(const QString& tool, const QStringList& arguments) {
    QProcess process;
    // ffmpeg logs to standard error, and the astats report is part of that log, so the channels
    // are merged for readAll() to see it.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, arguments);
    // False covers a tool that did not start as well as one still running after 30 seconds. The
    // exit code is not looked at, so a failing tool's message is returned like any other output.
    if (!process.waitForFinished(30000)) {
        return {};
    }
    return QString::fromUtf8(process.readAll());
}

// The zero-crossing rate of the decoded sound: about 0.037 for the tone at 24 kHz, near 0.5 for the
// noise that misaligned samples make.
double zeroCrossingRate(const QString& path) {
    const QString report =
        run(QStringLiteral("ffmpeg"),
            {QStringLiteral("-hide_banner"), QStringLiteral("-i"), path, QStringLiteral("-af"),
             QStringLiteral("astats"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    const qsizetype at = report.lastIndexOf(QStringLiteral("Zero crossings rate: "));
    // -1 lies below the test's lower bound of 0.02, so a missing report fails the check.
    if (at < 0) {
        return -1;
    }
    // 21 is the length of the searched label, so the text starts at the number and is cut at the
    // end of the line.
    return report.mid(at + 21).section(u'\n', 0, 0).trimmed().toDouble();
}

struct InputCase {
    const char* name;
    QAudioFormat::SampleFormat sampleFormat;
    int rate;
    int channels;
    int chunk; // bytes per write, chosen to split sample frames
};

class FFmpegAacFileWriterTest : public ::testing::TestWithParam<InputCase> {
protected:
    void SetUp() override {
        // GTEST_SKIP() in SetUp() also keeps the test body from running.
        if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
            GTEST_SKIP() << "ffmpeg and ffprobe are needed to read the file back";
        }
    }
    QTemporaryDir m_folder;
};

TEST_P(FFmpegAacFileWriterTest, AnyInputBecomesSmallMonoAacOfTheSameLength) {
    const QAudioFormat input = formatOf(GetParam().sampleFormat, GetParam().rate, GetParam().channels);
    const QString path = m_folder.filePath(QStringLiteral("voice.m4a"));
    // With 0 there is no cap: all two seconds must get through.
    FFmpegAacFileWriter writer(path, input, 0);
    ASSERT_TRUE(writer.open());
    const QByteArray samples = tone(input, 2.0);
    // Chunks ignore frame borders: 1001 bytes of Int16 mono are 500 frames and one odd byte, which
    // has to be joined with the next write or all later samples shift. UInt8 mono has one-byte
    // frames, so its chunks split none. mid() shortens the last chunk to what is left.
    for (qsizetype at = 0; at < samples.size(); at += GetParam().chunk) {
        ASSERT_TRUE(writer.write(samples.mid(at, GetParam().chunk)));
    }
    EXPECT_NEAR(writer.seconds(), 2.0, 0.01);
    writer.finish();

    const QString facts =
        run(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
             QStringLiteral("stream=codec_name,profile,sample_rate,channels:format=format_name,"
                            "duration"),
             QStringLiteral("-of"), QStringLiteral("default=nw=1"), path});
    EXPECT_TRUE(facts.contains(QStringLiteral("codec_name=aac"))) << facts.toStdString();
    EXPECT_TRUE(facts.contains(QStringLiteral("profile=LC"))) << facts.toStdString();
    EXPECT_TRUE(facts.contains(QStringLiteral("sample_rate=24000"))) << facts.toStdString();
    EXPECT_TRUE(facts.contains(QStringLiteral("channels=1"))) << facts.toStdString();
    EXPECT_TRUE(facts.contains(QStringLiteral("format_name=mov,mp4,m4a"))) << facts.toStdString();
    const double duration = facts.section(QStringLiteral("duration="), 1, 1).section(u'\n', 0, 0).toDouble();
    // An AAC LC frame holds 1024 samples, 42.7 ms at 24 kHz, so 0.1 s leaves room for about two
    // frames of padding.
    EXPECT_NEAR(duration, 2.0, 0.1) << facts.toStdString();
    // 32 kbit/s: about 8 kB for two seconds, with the header.
    EXPECT_LT(QFile(path).size(), 12'000);
    const double crossings = zeroCrossingRate(path);
    EXPECT_GT(crossings, 0.02);
    EXPECT_LT(crossings, 0.06);
}

const InputCase kInputs[] = {
    {"Int16Mono24k", QAudioFormat::Int16, 24000, 1, 1001},
    {"FloatStereo48k", QAudioFormat::Float, 48000, 2, 4099},
    {"Int32Mono44k", QAudioFormat::Int32, 44100, 1, 7},
    {"UInt8Mono8k", QAudioFormat::UInt8, 8000, 1, 333},
};

// The row's name becomes part of the test name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Inputs, FFmpegAacFileWriterTest, ::testing::ValuesIn(kInputs),
                         [](const auto& info) { return std::string(info.param.name); });

// The cap of 24000 samples is one second at 24 kHz. The first write brings 14400 and fits; the
// second would make 28800, so 4800 are dropped. write() still returns true then, and only isFull()
// tells that the cap was reached.
TEST(FFmpegAacFileWriterLimitTest, SamplesPastTheCapAreDroppedAndTheLengthStaysAtTheCap) {
    QTemporaryDir folder;
    const QAudioFormat input = formatOf(QAudioFormat::Int16, 24000, 1);
    FFmpegAacFileWriter writer(folder.filePath(QStringLiteral("capped.m4a")), input, 24000);
    ASSERT_TRUE(writer.open());
    EXPECT_TRUE(writer.write(tone(input, 0.6)));
    EXPECT_FALSE(writer.isFull());
    EXPECT_TRUE(writer.write(tone(input, 0.6)));
    EXPECT_TRUE(writer.isFull());
    EXPECT_DOUBLE_EQ(writer.seconds(), 1.0);
    writer.finish();
    EXPECT_DOUBLE_EQ(writer.seconds(), 1.0);
}

// The format must be turned down before anything is created on disk, so that a refused recording
// leaves no empty file behind.
TEST(FFmpegAacFileWriterLimitTest, InputWithoutAKnownSampleFormatIsRefusedWithoutAFile) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("never.m4a"));
    FFmpegAacFileWriter writer(path, formatOf(QAudioFormat::Unknown, 24000, 1), 0);
    EXPECT_FALSE(writer.open());
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace writer_tests
