#include "chat/store/ChatAttachmentFiles.h"

#include "chat/e2ee/ChatCrypto.h"
#include "chat/e2ee/ChatE2EE.h"
#include "support/CraftedFileNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using ChatE2EE::AttachmentKind;

namespace {

const QUuid kBlob(QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d"));
const QString kPrefix = QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d-");
// 255 bytes less the 37 of the prefix.
constexpr qsizetype kNameBudget = 218;

// The permission bits as the file system holds them.
unsigned fileModeOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return 0xffff;
    }
    return status.st_mode & 07777;
}

QString repeated(const QString& piece, qsizetype times) {
    return piece.repeated(times);
}

struct NameCase {
    const char* name;
    AttachmentKind kind;
    std::optional<QString> filename;
    QString expected; // without the prefix
};

class OpenedMediaFileNameTest : public ::testing::TestWithParam<NameCase> {};

const NameCase kNameCases[] = {
    {"Plain", AttachmentKind::File, QStringLiteral("отчёт 2024.pdf"), QStringLiteral("отчёт 2024.pdf")},
    {"VoiceDefault", AttachmentKind::Voice, std::nullopt, QStringLiteral("voice.m4a")},
    {"VideoCircleDefault", AttachmentKind::VideoCircle, std::nullopt, QStringLiteral("video-circle.mov")},
    {"FileDefault", AttachmentKind::File, std::nullopt, QStringLiteral("file")},
    {"FolderPartsWithSlashes", AttachmentKind::File, QStringLiteral("/etc/secret/a.txt"),
     QStringLiteral("a.txt")},
    {"FolderPartsWithBackslashes", AttachmentKind::File, QStringLiteral("C:\\Users\\x\\b.doc"),
     QStringLiteral("b.doc")},
    {"EmptyTakesTheDefault", AttachmentKind::Voice, QString(), QStringLiteral("voice.m4a")},
    {"OnlySlashesTakeTheDefault", AttachmentKind::File, QStringLiteral("//\\/"), QStringLiteral("file")},
    {"DotTakesTheDefault", AttachmentKind::File, QStringLiteral("."), QStringLiteral("file")},
    {"DotDotTakesTheDefault", AttachmentKind::VideoCircle, QStringLiteral(".."),
     QStringLiteral("video-circle.mov")},
    {"TrailingDotDotTakesTheDefault", AttachmentKind::File, QStringLiteral("a/.."), QStringLiteral("file")},
    {"BreaksBecomeSpacesOtherControlsGo", AttachmentKind::File,
     QStringLiteral("a\nb\tc\u007f") + QChar(u'\0'), QStringLiteral("a b c")},
    // Dots are looked at after the controls between them are gone.
    {"DotsAroundAnOverrideTakeTheDefault", AttachmentKind::File, QStringLiteral(".\u202E."),
     QStringLiteral("file")},
    {"OnlyAnOverrideTakesTheDefault", AttachmentKind::Voice, QStringLiteral("\u202E"),
     QStringLiteral("voice.m4a")},
    {"ExactlyTheBudget", AttachmentKind::File, repeated(QStringLiteral("a"), kNameBudget),
     repeated(QStringLiteral("a"), kNameBudget)},
    {"LongAsciiKeepsExtension", AttachmentKind::File,
     repeated(QStringLiteral("a"), 250) + QStringLiteral(".pdf"),
     repeated(QStringLiteral("a"), kNameBudget - 4) + QStringLiteral(".pdf")},
    // Two bytes a letter: 107 letters and ".txt" fill 218 bytes exactly.
    {"LongCyrillicCutBetweenLetters", AttachmentKind::File,
     repeated(QStringLiteral("я"), 200) + QStringLiteral(".txt"),
     repeated(QStringLiteral("я"), 107) + QStringLiteral(".txt")},
    // Four bytes (a surrogate pair) a character: never half a pair. 53 * 4 + 4 = 216.
    {"LongEmojiNeverSplitsAPair", AttachmentKind::File,
     repeated(QStringLiteral("😀"), 100) + QStringLiteral(".png"),
     repeated(QStringLiteral("😀"), 53) + QStringLiteral(".png")},
    // "e" with a combining acute (3 bytes) stays whole: 71 * 3 = 213, one more would be 216 + ".md" 219.
    {"CombiningMarksStayWithTheirLetter", AttachmentKind::File,
     repeated(QStringLiteral("e\u0301"), 100) + QStringLiteral(".md"),
     repeated(QStringLiteral("e\u0301"), 71) + QStringLiteral(".md")},
    // An "extension" too long to be one is cut with the rest.
    {"OverlongExtensionIsCut", AttachmentKind::File,
     QStringLiteral("a.") + repeated(QStringLiteral("x"), 300),
     QStringLiteral("a.") + repeated(QStringLiteral("x"), kNameBudget - 2)},
    // One letter under hundreds of marks: cut between code points rather than give up the name.
    {"HugeClusterCutBetweenCodePoints", AttachmentKind::File,
     QStringLiteral("a") + repeated(QStringLiteral("\u0301"), 200),
     QStringLiteral("a") + repeated(QStringLiteral("\u0301"), (kNameBudget - 1) / 2)},
};

TEST_P(OpenedMediaFileNameTest, IsOneSafeComponentOfAtMost255Bytes) {
    const NameCase& c = GetParam();
    const QString name = ChatAttachmentFiles::openedMediaFileName(kBlob, c.kind, c.filename);
    EXPECT_EQ(name, kPrefix + c.expected);
    EXPECT_LE(name.toUtf8().size(), 255);
    EXPECT_FALSE(name.contains(u'/'));
    // Valid UTF-16 throughout, so the name encodes without replacement characters.
    EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name);
}

INSTANTIATE_TEST_SUITE_P(Names, OpenedMediaFileNameTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

class OpenedMediaCraftedNameTest : public ::testing::TestWithParam<crafted_names::NameCase> {};

// A file manager or an "open with" dialog shows the file's own name: it must read as the bubble does.
TEST_P(OpenedMediaCraftedNameTest, NamesTheFileAsTheBubbleShowsIt) {
    const crafted_names::NameCase& row = GetParam();
    EXPECT_EQ(ChatAttachmentFiles::openedMediaFileName(kBlob, AttachmentKind::File, row.sent),
              kPrefix + (row.shown.isEmpty() ? QStringLiteral("file") : row.shown));
}

INSTANTIATE_TEST_SUITE_P(Names, OpenedMediaCraftedNameTest, ::testing::ValuesIn(crafted_names::kNames),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChatAttachmentFilesTest, FoldersAndFilesArePrivateAndWritesReplaceWhole) {
    QTemporaryDir dir;
    const QString deep = QDir(dir.path()).filePath(QStringLiteral("one/two/three"));
    ChatAttachmentFiles::makePrivateFolders(deep);
    for (const QString& folder :
         {QStringLiteral("one"), QStringLiteral("one/two"), QStringLiteral("one/two/three")}) {
        const QString path = QDir(dir.path()).filePath(folder);
        EXPECT_TRUE(QFileInfo(path).isDir());
        EXPECT_EQ(fileModeOf(path), 0700u) << folder.toStdString();
    }
    // Again: nothing to create, no failure.
    ChatAttachmentFiles::makePrivateFolders(deep);

    const QString path = QDir(deep).filePath(QStringLiteral("x.bin"));
    ChatAttachmentFiles::writePrivateFileAtomically(path, "first");
    ChatAttachmentFiles::writePrivateFileAtomically(path, "second");
    EXPECT_EQ(ChatAttachmentFiles::readWholeFile(path), QByteArray("second"));
    EXPECT_EQ(fileModeOf(path), 0600u);
    // No temporary file is left next to it.
    EXPECT_EQ(QDir(deep).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("x.bin")});

    EXPECT_TRUE(ChatAttachmentFiles::holdsExactly(path, 6, ChatCrypto::sha256("second")));
    EXPECT_FALSE(ChatAttachmentFiles::holdsExactly(path, 6, ChatCrypto::sha256("seconD")));
    EXPECT_FALSE(ChatAttachmentFiles::holdsExactly(path, 5, ChatCrypto::sha256("second")));
    EXPECT_FALSE(ChatAttachmentFiles::holdsExactly(path + QStringLiteral(".missing"), 6,
                                                   ChatCrypto::sha256("second")));

    // A folder path through an existing file cannot be made.
    EXPECT_ANY_THROW(
        ChatAttachmentFiles::makePrivateFolders(QDir(deep).filePath(QStringLiteral("x.bin/sub"))));
}

} // namespace
