/*
 * Tests the typed key-value defaults in two parts. The rules for reading a value only as its own
 * type are checked on an in-memory version, with no file involved. The file-backed version is then
 * checked for what survives from one instance to the next, for keys that contain separators, and
 * for the permissions of the settings file and its folder. The permission tests fix the umask and
 * set starting modes with chmod, so their results don't depend on the environment they run in.
 */
#include "platform/SettingsUserDefaults.h"

#include "support/InMemoryUserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using namespace Qt::StringLiterals;

// ---- typed reads (shared by every implementation)

TEST(UserDefaultsTest, ValuesReadBackOnlyAsTheTypeTheyWereWrittenWith) {
    // A value asked for as another type reads as absent and is not converted.
    InMemoryUserDefaults defaults;
    defaults.setBool(u"flag"_s, true);
    defaults.setString(u"appearance"_s, u"dark"_s);
    defaults.setData(u"catalog"_s, "{\"schema\":1}"_ba);

    EXPECT_EQ(defaults.optionalBool(u"flag"_s), true);
    EXPECT_EQ(defaults.string(u"flag"_s), std::nullopt);
    EXPECT_EQ(defaults.data(u"flag"_s), std::nullopt);

    EXPECT_EQ(defaults.string(u"appearance"_s), u"dark"_s);
    EXPECT_EQ(defaults.optionalBool(u"appearance"_s), std::nullopt);
    // boolValue has no way to say "absent", so a string under the key gives false, where
    // optionalBool gives no value.
    EXPECT_FALSE(defaults.boolValue(u"appearance"_s));

    EXPECT_EQ(defaults.data(u"catalog"_s), "{\"schema\":1}"_ba);
    EXPECT_EQ(defaults.string(u"catalog"_s), std::nullopt);
}

TEST(UserDefaultsTest, MissingKeysReadAsAbsentAndBoolReadsFalse) {
    InMemoryUserDefaults defaults;

    EXPECT_FALSE(defaults.contains(u"flag"_s));
    EXPECT_EQ(defaults.optionalBool(u"flag"_s), std::nullopt);
    EXPECT_FALSE(defaults.boolValue(u"flag"_s));
    EXPECT_EQ(defaults.string(u"flag"_s), std::nullopt);
    EXPECT_EQ(defaults.data(u"flag"_s), std::nullopt);
}

TEST(UserDefaultsTest, BooleanTextFromASettingsFileReadsAsABoolean) {
    InMemoryUserDefaults defaults;
    // Raw values bypass the typed setters and imitate what a settings file yields, where a Boolean
    // comes back as text. Only "true" and "false" are accepted; "yes" and the number 1 are not
    // Booleans.
    defaults.setRawValue(u"on"_s, u"true"_s);
    defaults.setRawValue(u"off"_s, u"false"_s);
    defaults.setRawValue(u"other"_s, u"yes"_s);
    defaults.setRawValue(u"number"_s, 1);

    EXPECT_EQ(defaults.optionalBool(u"on"_s), true);
    EXPECT_EQ(defaults.optionalBool(u"off"_s), false);
    EXPECT_EQ(defaults.optionalBool(u"other"_s), std::nullopt);
    EXPECT_EQ(defaults.optionalBool(u"number"_s), std::nullopt);
}

// ---- the settings file

class SettingsUserDefaultsTest : public ::testing::Test {
protected:
    // The folder is made by the member's constructor, which cannot fail the test, so its success
    // is checked here.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    [[nodiscard]] QString path() const { return m_dir.filePath(u"defaults.ini"_s); }

    QTemporaryDir m_dir;
};

TEST_F(SettingsUserDefaultsTest, WrittenValuesAreReadByAnotherInstanceOnTheSameFile) {
    const QString profileFlag = u"legacySessionHandledV2.profile.1b4e28ba-2fa1-11d2-883f-0016d3cca427"_s;
    {
        // The writer's scope ends before the reader is made, so the values below have to come from
        // the file.
        SettingsUserDefaults writer(path());
        writer.setBool(profileFlag, true);
        writer.setBool(u"secureDeviceKeyV2Bound"_s, false);
        writer.setString(u"appearance"_s, u"Тёмное"_s);
        // The data ends in a zero byte and 0xff, which is not valid UTF-8. Storing it as text or
        // as a C string would damage it or cut it short.
        writer.setData(u"velarin.account-tabs.v1"_s, "{\"records\":[]}\x00\xff"_ba);
        writer.setString(u"gone"_s, u"x"_s);
        writer.remove(u"gone"_s);
    }
    ASSERT_TRUE(QFile::exists(path()));

    SettingsUserDefaults reader(path());
    EXPECT_EQ(reader.optionalBool(profileFlag), true);
    EXPECT_EQ(reader.optionalBool(u"secureDeviceKeyV2Bound"_s), false);
    // The key with the profile ending must not answer for the shorter key it begins with.
    EXPECT_EQ(reader.optionalBool(u"legacySessionHandledV2"_s), std::nullopt);
    EXPECT_EQ(reader.string(u"appearance"_s), u"Тёмное"_s);
    EXPECT_EQ(reader.data(u"velarin.account-tabs.v1"_s), "{\"records\":[]}\x00\xff"_ba);
    EXPECT_FALSE(reader.contains(u"gone"_s));
}

TEST_F(SettingsUserDefaultsTest, BooleansWrittenByAnEarlierRunReadBackAsBooleans) {
    // What an earlier process left: the file keeps Booleans as bare text.
    {
        // The file is written by hand and closed at the end of the block, before the settings open
        // it.
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nlegacySessionHandledV2=true\nsecureDeviceKeyV2Bound=false\nappearance=dark\n");
    }

    SettingsUserDefaults defaults(path());
    EXPECT_TRUE(defaults.boolValue(u"legacySessionHandledV2"_s));
    EXPECT_EQ(defaults.optionalBool(u"secureDeviceKeyV2Bound"_s), false);
    // Both values are bare text in the file, yet only "true" and "false" may read as Booleans;
    // "dark" stays a string.
    EXPECT_EQ(defaults.optionalBool(u"appearance"_s), std::nullopt);
    EXPECT_EQ(defaults.string(u"appearance"_s), u"dark"_s);
}

// In QSettings a slash separates groups and repeated slashes collapse into one, so "a/b" and
// "a//b" would meet under one key if passed on as they are. The "a%2Fb" key guards against the
// opposite mistake: if only the slash were escaped as %2F, "a/b" would land on it.
TEST_F(SettingsUserDefaultsTest, KeysWithSeparatorsStayDistinct) {
    SettingsUserDefaults defaults(path());
    defaults.setString(u"velarin.notification-baseline.a/b"_s, u"one"_s);
    defaults.setString(u"velarin.notification-baseline.a//b"_s, u"two"_s);
    defaults.setString(u"velarin.notification-baseline.a\\b"_s, u"three"_s);
    defaults.setString(u"velarin.notification-baseline.a%2Fb"_s, u"four"_s);

    // The first instance is still open, so its writes must already be visible to a second one on
    // the same path.
    SettingsUserDefaults reader(path());
    EXPECT_EQ(reader.string(u"velarin.notification-baseline.a/b"_s), u"one"_s);
    EXPECT_EQ(reader.string(u"velarin.notification-baseline.a//b"_s), u"two"_s);
    EXPECT_EQ(reader.string(u"velarin.notification-baseline.a\\b"_s), u"three"_s);
    EXPECT_EQ(reader.string(u"velarin.notification-baseline.a%2Fb"_s), u"four"_s);

    // Removing "a" must not remove "a/b", as it would if the part before the slash were treated as
    // a group.
    reader.remove(u"velarin.notification-baseline.a"_s);
    EXPECT_EQ(reader.string(u"velarin.notification-baseline.a/b"_s), u"one"_s);
}

// ---- the settings file is private

// The mode bits of the entry itself (a symlink is not followed).
std::optional<mode_t> modeOf(const QString& path) {
    // lstat reports on a link itself. With stat, a link would show the mode of its target.
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        // A missing entry gives no value, which never equals an expected mode, so the comparison
        // fails instead of passing by accident.
        return std::nullopt;
    }
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type,
    // so a plain folder reads as 0700.
    return info.st_mode & 07777;
}

// Sets the umask for a scope and restores the previous one at its end. The umask belongs to the
// whole process, so a value left behind would affect later tests; copying is disabled because a
// copy would restore it a second time.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask)
        : m_previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_previous); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_previous;
};

struct PrivacyCase {
    const char* name;
    std::optional<mode_t> folderMode; // the settings folder before opening; none: not there yet
    std::optional<mode_t> fileMode;   // the file an earlier run left; none: not there yet
};

class SettingsFilePrivacyTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // <tmp>/config/Velarin/defaults.ini, as under the user's configuration folder.
    [[nodiscard]] QString parent() const { return m_dir.filePath(u"config"_s); }
    // Neither this folder nor its parent exists at the start, so opening the settings may have to
    // create both levels.
    [[nodiscard]] QString folder() const { return parent() + u"/Velarin"_s; }
    [[nodiscard]] QString path() const { return folder() + u"/defaults.ini"_s; }

    // The common default: what the umask alone would give is 0755 folders and 0644 files.
    ScopedUmask m_umask{022};
    // Declared after the umask, so the folder is created under the fixed value and removed before
    // the old one returns.
    QTemporaryDir m_dir;
};

class SettingsFilePrivacyCasesTest : public SettingsFilePrivacyTest,
                                     public ::testing::WithParamInterface<PrivacyCase> {};

// A row with a file mode also needs a folder mode, because the test creates the earlier file
// inside that folder. The rows cover nothing at all, modes that are too open on one or both
// levels, and modes that are already right.
const PrivacyCase kPrivacyCases[] = {
    {"NothingThereYet", std::nullopt, std::nullopt},
    {"LooseFolderAndFileOfAnEarlierRun", 0755, 0644},
    {"WorldWritableFolderAndFile", 0777, 0666},
    {"LooseFileInAPrivateFolder", 0700, 0640},
    {"AlreadyPrivate", 0700, 0600},
};

TEST_P(SettingsFilePrivacyCasesTest, FolderIsOwnerOnlyAndFileOwnerReadWriteFromOpeningOn) {
    const PrivacyCase& row = GetParam();
    if (row.folderMode) {
        // Under umask 022 mkpath gives 0777 & ~022 = 0755 to the parent and the folder alike. The
        // parent keeps that mode, which the last check relies on.
        ASSERT_TRUE(QDir().mkpath(folder()));
        // chmod ignores the umask, so the 0777 row really starts at 0777.
        ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), *row.folderMode), 0);
    }
    if (row.fileMode) {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nappearance=dark\n");
        file.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), *row.fileMode), 0);
    }

    SettingsUserDefaults defaults(path());
    // Nothing has been written yet: opening alone must create or tighten the folder and the file.
    EXPECT_EQ(modeOf(folder()), 0700);
    EXPECT_EQ(modeOf(path()), 0600);
    if (row.fileMode) {
        // Tightening the modes must not lose what the earlier run had stored.
        EXPECT_EQ(defaults.string(u"appearance"_s), u"dark"_s);
    }

    // Every write replaces the file with a new one; each must stay private.
    defaults.setData(u"velarin.account-tabs.v1"_s, "{\"records\":[]}"_ba);
    defaults.setString(u"velarin.notification-baseline.account-1"_s, u"{}"_s);
    EXPECT_EQ(modeOf(folder()), 0700);
    EXPECT_EQ(modeOf(path()), 0600);
    EXPECT_EQ(SettingsUserDefaults(path()).data(u"velarin.account-tabs.v1"_s), "{\"records\":[]}"_ba);

    // A folder made here is private; one that was already there above ours is the user's.
    EXPECT_EQ(modeOf(parent()), row.folderMode ? 0755 : 0700);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsFilePrivacyCasesTest, ::testing::ValuesIn(kPrivacyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFilePrivacyTest, FolderAndFileRemovedWhileOpenComeBackPrivateOnTheNextWrite) {
    SettingsUserDefaults defaults(path());
    defaults.setString(u"appearance"_s, u"dark"_s);
    // The open instance now has neither file nor folder, so the next write has to create both
    // again with private modes, not with the 0755 and 0644 the umask would give.
    ASSERT_TRUE(QDir(folder()).removeRecursively());

    defaults.setString(u"appearance"_s, u"light"_s);
    EXPECT_EQ(modeOf(folder()), 0700);
    EXPECT_EQ(modeOf(path()), 0600);
    EXPECT_EQ(SettingsUserDefaults(path()).string(u"appearance"_s), u"light"_s);
}

TEST(SettingsFileLinkTest, ModesAreNeverChangedThroughASymlink) {
    // This test has no fixture, so it fixes the umask itself.
    const ScopedUmask umask(022);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString elsewhere = dir.filePath(u"elsewhere"_s);
    const QString target = elsewhere + u"/shared.ini"_s;
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Both modes are looser than the private 0700 and 0600, so any change made through a link
    // would show in the checks.
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);

    // A linked file in a folder of ours, and a linked folder.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"own"_s)));
    ASSERT_TRUE(QFile::link(target, dir.filePath(u"own/defaults.ini"_s)));
    // The second link stands for the folder level: opening a file below "linked" must not tighten
    // "elsewhere" behind it.
    ASSERT_TRUE(QFile::link(elsewhere, dir.filePath(u"linked"_s)));

    SettingsUserDefaults linkedFile(dir.filePath(u"own/defaults.ini"_s));
    // The linked folder is only opened and never written to, so opening by itself is checked for
    // this case.
    SettingsUserDefaults linkedFolder(dir.filePath(u"linked/other.ini"_s));
    linkedFile.setString(u"appearance"_s, u"light"_s);

    EXPECT_EQ(modeOf(elsewhere), 0755);
    EXPECT_EQ(modeOf(target), 0644);
    // The value must read back through the same path. The test leaves open whether the write went
    // through the link or replaced it.
    EXPECT_EQ(SettingsUserDefaults(dir.filePath(u"own/defaults.ini"_s)).string(u"appearance"_s), u"light"_s);
}

} // namespace
