/*
 * Imports files into a drafts directory and checks the copy, the size limit, failure, cancellation
 * and the handling of names. The file tests share a fixture that keeps sources and drafts apart,
 * so after a refusal an empty drafts listing proves that no partial copy stayed. The name tests
 * need no files and call the string helpers directly.
 */
#include "chat/media/import/ChatFileImport.h"

#include "chat/media/import/ImportTestSupport.h"
#include "core/Errors.h"
#include "support/Coro.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using testing_support::run;

namespace {

class ChatFileImportTest : public ::testing::Test {
protected:
    // `size` is the whole length of the file, with `content` at its start and zeros after it. A
    // size no larger than the content, such as the default use with 0, leaves the content as it
    // is.
    QString makeSource(const QString& name, qint64 size, const QByteArray& content = {}) {
        const QString path = sources.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        if (size > content.size()) {
            EXPECT_TRUE(file.resize(size)); // sparse: no time spent writing
        }
        return path;
    }
    // The default token has no stop source behind it, so such an import cannot be cancelled.
    testing_support::Outcome<ChatPendingAttachment> import(const QString& path, std::stop_token stop = {}) {
        return run(ChatFileImport::importFile(QUrl::fromLocalFile(path), drafts.target(), stop), 30000);
    }
    // Gives an empty string when there is no error, so comparing it with an expected text also
    // fails if the import unexpectedly succeeded.
    QString errorText(const testing_support::OutcomeBase& outcome) {
        return outcome.error ? describeError(outcome.error) : QString();
    }

    // Separate from the drafts, so a source is not counted as a leftover copy.
    QTemporaryDir sources;
    TestDrafts drafts;
};

TEST_F(ChatFileImportTest, CopyKeepsTheFileItsNameAndTypeAndIsPrivate) {
    const QString path = makeSource(QStringLiteral("Отчёт за март.PDF"), 0, "%PDF-1.4 body");
    const auto outcome = import(path);
    ASSERT_TRUE(outcome.ok()) << errorText(outcome).toStdString();
    const ChatPendingAttachment& attachment = *outcome.value;
    EXPECT_EQ(attachment.kind, ChatPendingMediaKind::file);
    EXPECT_EQ(attachment.filename, QStringLiteral("Отчёт за март.PDF"));
    // The type is found although the extension is in capitals, while the name and the copy's own
    // extension keep them.
    EXPECT_EQ(attachment.mediaType, QStringLiteral("application/pdf"));
    // "%PDF-1.4" has 8 bytes, then a space and "body": 13.
    EXPECT_EQ(attachment.size, 13);
    EXPECT_FALSE(attachment.durationMilliseconds.has_value());
    EXPECT_FALSE(attachment.id.isNull());
    const QString copy = attachment.url.toLocalFile();
    EXPECT_TRUE(copy.startsWith(drafts.root.path()));
    EXPECT_TRUE(copy.endsWith(QStringLiteral(".PDF")));
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("%PDF-1.4 body"));
    // Only the owner may read and write the copy.
    EXPECT_EQ(fileMode(file.fileName()), 0600);
    EXPECT_TRUE(QFile::exists(path)) << "the source is left alone";
}

// The limit is 78,643,200 bytes inclusive. A larger regular file is refused by its size before any
// copy is made; a source that reports no size (a device) is cut at the limit.
struct SizeRow {
    const char* name;
    qint64 size; // of a sparse regular file; -1 for /dev/zero
    bool accepted;
};

// Takes the directories and helpers from the file fixture and adds a size row.
class ChatFileImportSizeTest : public ChatFileImportTest, public ::testing::WithParamInterface<SizeRow> {};

TEST_P(ChatFileImportSizeTest, LimitIsSeventyFiveMebibytesAndNothingIsLeftWhenRefused) {
    // A negative size picks the endless device and makes no source. Reading it never reaches an
    // end, so the import itself has to count what it has copied.
    const QString path = GetParam().size < 0 ? QStringLiteral("/dev/zero")
                                             : makeSource(QStringLiteral("big.bin"), GetParam().size);
    const auto outcome = import(path);
    if (GetParam().accepted) {
        ASSERT_TRUE(outcome.ok()) << errorText(outcome).toStdString();
        EXPECT_EQ(outcome.value->size, GetParam().size);
        EXPECT_EQ(drafts.files().size(), 1);
    } else {
        // Both kinds of refusal, by known size and while copying, must give the same text and
        // leave nothing.
        EXPECT_EQ(errorText(outcome), QStringLiteral("Файл больше 75 МБ."));
        EXPECT_TRUE(drafts.files().isEmpty()) << drafts.files().join(u' ').toStdString();
    }
}

// The first two rows stand on both sides of the limit: 75 * 1048576 = 78643200 bytes pass, one
// more does not. The cast in the third row makes the shift happen in 64 bits, as 40 << 30 does not
// fit an int.
INSTANTIATE_TEST_SUITE_P(Sizes, ChatFileImportSizeTest,
                         ::testing::Values(SizeRow{"Exactly", kChatImportMaximumBytes, true},
                                           SizeRow{"OneByteMore", kChatImportMaximumBytes + 1, false},
                                           SizeRow{"ManyGigabytes", qint64(40) << 30, false},
                                           SizeRow{"EndlessDevice", -1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatFileImportTest, MissingSourceGivesTheSystemTextAndLeavesNothing) {
    const auto outcome = import(sources.filePath(QStringLiteral("gone.txt")));
    ASSERT_FALSE(outcome.ok());
    // The wording comes from the system, so just its presence is checked. It must not count as a
    // cancellation, which is a different outcome from a failure.
    EXPECT_FALSE(errorText(outcome).isEmpty());
    EXPECT_FALSE(isCancellation(outcome.error));
    EXPECT_TRUE(drafts.files().isEmpty());
}

TEST_F(ChatFileImportTest, StoppedImportEndsAsCancellationWithoutLeavingACopy) {
    // 60 << 20 is 62914560 bytes, below the limit, so a refusal by size cannot be what ends this
    // import.
    const QString path = makeSource(QStringLiteral("movie.mkv"), 60 << 20);
    std::stop_source stop;
    // Started without waiting, unlike `import`, so that the stop can be requested while the
    // outcome is still being followed.
    auto outcome = testing_support::start(
        ChatFileImport::importFile(QUrl::fromLocalFile(path), drafts.target(), stop.get_token()));
    stop.request_stop();
    // The request only asks for a stop; the import has to finish on its own before its error and
    // the drafts can be checked.
    ASSERT_TRUE(testing_support::waitUntil([&] { return outcome->finished; }, 30000));
    EXPECT_TRUE(isCancellation(outcome->error));
    EXPECT_TRUE(drafts.files().isEmpty());
}

// --- names, types and draft extensions ---------------------------------------------------------

struct NameRow {
    const char* name;
    QString given;
    QString filename;
    QString mediaType;
    QString extension;
};

class ChatFileImportNameTest : public ::testing::TestWithParam<NameRow> {};

// All three helpers get the raw name, not the cleaned one, so each has to cope with blanks,
// control characters and missing extensions by itself.
TEST_P(ChatFileImportNameTest, NameTypeAndDraftExtension) {
    EXPECT_EQ(ChatFileImport::cleanedFilename(GetParam().given), GetParam().filename);
    EXPECT_EQ(ChatFileImport::mediaType(GetParam().given), GetParam().mediaType);
    EXPECT_EQ(ChatFileImport::draftExtension(GetParam().given), GetParam().extension);
}

const QString kOctets = QStringLiteral("application/octet-stream");
// 304 characters. The cleaned name is cut to 255 letters and loses its ".txt", but the type and
// the draft extension must still come from the full name.
const QString kLongName = QString(300, u'a') + QStringLiteral(".txt");
// 254 letters and then emoji, each a surrogate pair: the 255th scalar is the first emoji, whole.
const QString kEmojiName = QString(254, u'b') + QString::fromUtf8("😀😀😀");

// A name without an extension falls back to "bin" and the general type; an unknown extension is
// kept but gets the general type. A name of blanks becomes "file". In "ControlCharacters"
// QStringLiteral keeps the embedded null because it takes its length from the literal, so the null
// really reaches the helpers. "LongWithPairs" must end after 255 characters, which are 256 UTF-16
// units; cutting at 255 units would split the emoji.
INSTANTIATE_TEST_SUITE_P(
    Names, ChatFileImportNameTest,
    ::testing::Values(
        NameRow{"Plain", QStringLiteral("photo.png"), QStringLiteral("photo.png"),
                QStringLiteral("image/png"), QStringLiteral("png")},
        NameRow{"NoExtension", QStringLiteral("README"), QStringLiteral("README"), kOctets,
                QStringLiteral("bin")},
        NameRow{"UnknownExtension", QStringLiteral("data.velarinxyz"), QStringLiteral("data.velarinxyz"),
                kOctets, QStringLiteral("velarinxyz")},
        NameRow{"OnlyBlanks", QStringLiteral("  \t "), QStringLiteral("file"), kOctets,
                QStringLiteral("bin")},
        NameRow{"ControlCharacters", QStringLiteral("re\u0001port\n\u0000.txt\u007F"),
                QStringLiteral("report.txt"), QStringLiteral("text/plain"), QStringLiteral("txt")},
        NameRow{"TrimmedBlanks", QStringLiteral("  notes.md \n"), QStringLiteral("notes.md"),
                QStringLiteral("text/markdown"), QStringLiteral("md")},
        NameRow{"Backslash", QStringLiteral("dir\\evil.txt"), QStringLiteral("evil.txt"),
                QStringLiteral("text/plain"), QStringLiteral("txt")},
        NameRow{"Long", kLongName, QString(255, u'a'), QStringLiteral("text/plain"), QStringLiteral("txt")},
        NameRow{"LongWithPairs", kEmojiName, QString(254, u'b') + QString::fromUtf8("😀"), kOctets,
                QStringLiteral("bin")},
        NameRow{"ExtensionWithControl", QStringLiteral("x.t\u0001xt"), QStringLiteral("x.txt"),
                QStringLiteral("text/plain"), QStringLiteral("txt")}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
