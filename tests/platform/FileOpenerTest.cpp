/*
 * Checks which local files DesktopFileOpener gives to the desktop to open and which it only shows
 * in the file manager. A table of file names and contents drives the main test, which writes each
 * row into a temporary folder and opens it from there. Both actions are replaced by lambdas that
 * record what they were given, so no real application or file manager starts. Two further tests
 * cover a missing file, a remote address and the value open() returns.
 */
#include "platform/FileOpener.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct OpenCase {
    const char* name;
    const char* filename;
    QByteArray contents;
    bool showsInFileManager;
};

// An ELF header of a 64-bit little-endian program.
QByteArray elfHeader() {
    // The literal is split after \x7f because a hex escape swallows every hex digit that follows,
    // and the E of ELF is one.
    QByteArray bytes("\x7f"
                     "ELF\x02\x01\x01",
                     7);
    bytes.append(QByteArray(9, '\0'));
    // The length is given because a plain C string would end at the first zero byte. The parts add
    // up to 7 + 9 + 4 + 44 = 64 bytes, the size of a 64-bit ELF header.
    bytes.append(QByteArray("\x02\x00\x3e\x00", 4));
    bytes.append(QByteArray(44, '\0'));
    return bytes;
}

class FileOpenerTest : public ::testing::TestWithParam<OpenCase> {};

// Names and contents both count. readme.txt and invoice.pdf carry harmless suffixes but are
// expected to be held back for their contents, while run.sh and tool.AppImage hold plain text and
// are held back for their names.
const OpenCase kOpenCases[] = {
    {"PlainText", "notes.txt", "hello", false},
    {"Pdf", "report.pdf", "%PDF-1.4\n", false},
    {"Png", "photo.png", QByteArray("\x89PNG\r\n\x1a\n", 8), false},
    {"DesktopLauncher", "app.desktop", "[Desktop Entry]\nType=Application\nExec=rm -rf ~\n", true},
    {"DesktopLauncherUnderTextName", "readme.txt", "[Desktop Entry]\nType=Application\nExec=x\n", true},
    {"ShellScript", "run.sh", "echo hi\n", true},
    {"ScriptByInterpreterLine", "holiday.jpg", "#!/bin/sh\necho hi\n", true},
    {"PythonScript", "tool.py", "print(1)\n", true},
    {"ProgramWithoutSuffix", "program", elfHeader(), true},
    {"ProgramUnderDocumentName", "invoice.pdf", elfHeader(), true},
    {"UpperCaseSuffix", "SETUP.EXE", "MZ", true},
    {"AppImage", "tool.AppImage", "data", true},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Files, FileOpenerTest, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(FileOpenerTest, LaunchersScriptsAndProgramsAreOnlyShownInTheFileManager) {
    const OpenCase& row = GetParam();
    QTemporaryDir folder;
    const QString path = folder.filePath(QString::fromUtf8(row.filename));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(row.contents);
    // Closing flushes the contents to disk, so the opener sees the whole file and not an empty
    // one.
    file.close();

    QList<QUrl> opened;
    QStringList shown;
    DesktopFileOpener opener(
        DesktopFileOpener::Actions{[&](const QUrl& url) {
                                       opened.append(url);
                                       return true;
                                   },
                                   [&](const QString& shownPath) { shown.append(shownPath); }});
    opener.open(QUrl::fromLocalFile(path));

    if (row.showsInFileManager) {
        // Each row checks both lists, so a file that is shown and also opened fails as well.
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_EQ(shown, QStringList{path});
    } else {
        EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(path)});
        EXPECT_TRUE(shown.isEmpty());
    }
}

TEST(FileOpenerEdgeTest, AMissingFileOrARemoteAddressIsNeverHandedToAnApplication) {
    QList<QUrl> opened;
    QStringList shown;
    DesktopFileOpener opener(DesktopFileOpener::Actions{[&](const QUrl& url) {
                                                            opened.append(url);
                                                            return true;
                                                        },
                                                        [&](const QString& path) { shown.append(path); }});
    EXPECT_FALSE(opener.open(QUrl::fromLocalFile(QStringLiteral("/nonexistent/velarin/file.txt"))));
    EXPECT_FALSE(opener.open(QUrl(QStringLiteral("https://example.org/a.txt"))));
    EXPECT_TRUE(opened.isEmpty());
    // Two calls were made, yet together they lead to a single request to show something in the
    // file manager.
    EXPECT_EQ(shown.size(), 1);
}

TEST(FileOpenerEdgeTest, TheDesktopsAnswerIsTheOpenersOwn) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("notes.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("notes");
    file.close();
    // Plain text goes to the open action, so whatever that action returns, false or true, must
    // come back from open() unchanged.
    for (const bool desktopOpens : {false, true}) {
        DesktopFileOpener opener(
            DesktopFileOpener::Actions{[&](const QUrl&) { return desktopOpens; }, [](const QString&) {}});
        EXPECT_EQ(opener.open(QUrl::fromLocalFile(path)), desktopOpens);
    }
}

} // namespace
