/*
 * Checks where drafts are kept and which existing folders are refused. The constructor only
 * settles the path; draftURL() is the step that creates a missing folder with mode 0700, accepts a
 * private one of this user, or throws ChatDraftsFolderError. A parameterized test runs that
 * refusal over a table of prepared folders, and the last test follows it through a capture over
 * fakes.
 */
#include "ChatCaptureFixture.h"

#include "chat/capture/ChatDraftsFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace drafts_tests {

// Uses lstat, so a symbolic link is reported itself and not its target. For a missing path the
// zeroed struct gives 0, which cannot pass for 0700.
mode_t modeOf(const QString& path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    // Drops the file type and keeps the permission bits along with setuid, setgid and sticky.
    return info.st_mode & 07777;
}

TEST(ChatDraftsFolderTest, NewFolderIsCreatedPrivateAndNamesFreshFilesWithoutCreatingThem) {
    QTemporaryDir parent;
    // Neither "deeper" nor "still" exists yet, so missing parents have to be created as well.
    const ChatDraftsFolder drafts(parent.path() + QStringLiteral("/deeper/still"));
    const QUrl first = drafts.draftURL(QStringLiteral("m4a"));
    const QUrl second = drafts.draftURL(QStringLiteral("m4a"));

    EXPECT_EQ(drafts.path(), parent.path() + QStringLiteral("/deeper/still/VelarinChatDrafts"));
    EXPECT_EQ(modeOf(drafts.path()), 0700u);
    EXPECT_NE(first, second);
    const QFileInfo info(first.toLocalFile());
    EXPECT_EQ(info.absolutePath(), drafts.path());
    EXPECT_EQ(info.suffix(), QStringLiteral("m4a"));
    EXPECT_EQ(info.completeBaseName(), info.completeBaseName().toLower());
    // The base name must be a UUID: fromString() gives a null one for text it cannot parse.
    EXPECT_FALSE(QUuid::fromString(info.completeBaseName()).isNull());
    EXPECT_FALSE(info.exists());
}

TEST(ChatDraftsFolderTest, PrivateFolderOfThisUserIsUsedAsItIs) {
    QTemporaryDir parent;
    const ChatDraftsFolder drafts(parent.path());
    // Succeeds only if the constructor has not already created the folder, since mkdir fails on an
    // existing path.
    ASSERT_EQ(::mkdir(QFile::encodeName(drafts.path()).constData(), 0700), 0);
    // Still there afterwards, which shows that an accepted folder is neither emptied nor made
    // anew.
    capture_fakes::writeBytes(drafts.path() + QStringLiteral("/kept.bin"), 3);

    EXPECT_NO_THROW((void)drafts.draftURL(QStringLiteral("mov")));
    EXPECT_EQ(modeOf(drafts.path()), 0700u);
    EXPECT_TRUE(QFile::exists(drafts.path() + QStringLiteral("/kept.bin")));
}

// A folder someone else could have prepared is never written into.
struct UnsafeFolderCase {
    const char* name;
    // Called after the ChatDraftsFolder is constructed but before the first draftURL(), with the
    // drafts path and the folder it lies in.
    std::function<void(const QString& path, const QString& parent)> prepare;
    bool needsRoot = false;
};

class UnsafeDraftsFolderTest : public ::testing::TestWithParam<UnsafeFolderCase> {};

TEST_P(UnsafeDraftsFolderTest, IsRefusedWithTheDraftsFolderError) {
    // Without root the chown fails and leaves a 0700 folder of this very user, which is one that
    // draftURL() accepts.
    if (GetParam().needsRoot && ::getuid() != 0) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    QTemporaryDir parent;
    const ChatDraftsFolder drafts(parent.path());
    GetParam().prepare(drafts.path(), parent.path());

    try {
        (void)drafts.draftURL(QStringLiteral("m4a"));
        ADD_FAILURE() << "an unsafe drafts folder was used";
    } catch (const ChatDraftsFolderError& error) {
        EXPECT_EQ(error.description(),
                  QString::fromUtf8("Не удалось подготовить папку для черновиков вложений."));
    }
}

// The modes passed to mkdir are cut down by the umask, so the group-writable case sets its bits
// with chmod afterwards.
const UnsafeFolderCase kUnsafeFolders[] = {
    {"ReadableByOthers",
     [](const QString& path, const QString&) { ::mkdir(QFile::encodeName(path).constData(), 0755); }},
    {"GroupWritable",
     [](const QString& path, const QString&) {
         ::mkdir(QFile::encodeName(path).constData(), 0700);
         ::chmod(QFile::encodeName(path).constData(), 0770);
     }},
    {"SymbolicLinkToPrivateFolder",
     [](const QString& path, const QString& parent) {
         // The target is itself a 0700 folder of this user, so the link is the only ground for
         // refusal.
         const QByteArray target = QFile::encodeName(parent + QStringLiteral("/elsewhere"));
         ::mkdir(target.constData(), 0700);
         ::symlink(target.constData(), QFile::encodeName(path).constData());
     }},
    {"PlainFile", [](const QString& path, const QString&) { capture_fakes::writeBytes(path, 1); }},
    {"OwnedByAnotherUser",
     [](const QString& path, const QString&) {
         ::mkdir(QFile::encodeName(path).constData(), 0700);
         // The mode stays 0700, so the owner alone makes the difference.
         [[maybe_unused]] const int changed = ::chown(QFile::encodeName(path).constData(), 65534, 65534);
     },
     true},
};

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Folders, UnsafeDraftsFolderTest, ::testing::ValuesIn(kUnsafeFolders),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChatDraftsFolderTest, DefaultIsTheRuntimeFolderElseTheUserCache) {
    // The variable belongs to the whole process, so it is put back at the end for the tests that
    // follow.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    EXPECT_EQ(ChatDraftsFolder().path(), runtime.path() + QStringLiteral("/VelarinChatDrafts"));
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(ChatDraftsFolder().path(),
              QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                  QStringLiteral("/VelarinChatDrafts"));
    // Not the temporary folder that every user shares (the tests' own home lies below it).
    EXPECT_NE(QFileInfo(ChatDraftsFolder().path()).path(), QDir::tempPath());
    if (!saved.isEmpty()) {
        qputenv("XDG_RUNTIME_DIR", saved);
    }
}

class ChatDraftsFolderCaptureTest : public ChatCaptureFixture {};

TEST_F(ChatDraftsFolderCaptureTest, UnsafeFolderFailsARecordingStartAndGivesTheDevicesBack) {
    ::mkdir(QFile::encodeName(capture->draftsFolder().path()).constData(), 0777);
    ::chmod(QFile::encodeName(capture->draftsFolder().path()).constData(), 0777);

    // The fakes allow the microphone and would let a recorder start, so the folder is what makes
    // this start fail.
    testing_support::run(capture->toggleVoice());

    EXPECT_EQ(capture->error(), QString::fromUtf8("Не удалось подготовить папку для черновиков вложений."));
    EXPECT_FALSE(capture->isRecordingVoice());
    // The claim on the devices must be gone after the failure, and the check below shows that no
    // recorder was asked for.
    EXPECT_FALSE(arbiter.chatOwnerID().has_value());
    EXPECT_TRUE(voice->script->paths.isEmpty());
}

} // namespace drafts_tests
