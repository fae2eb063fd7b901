/*
 * Checks what a development environment leaves on disk and what it takes back from there. The
 * tests build an environment on a folder, destroy it, and then look at the files or build a second
 * one on the same folder. Destroying it first matters, since that puts anything written on
 * shutdown into the result. The last test also covers process-wide settings paths, which a scoped
 * guard redirects and then restores.
 */
#include "dev/launcher/DevelopmentEnvironment.h"
#include "dev/service/DevelopmentAccountService.h"
#include "platform/UserDefaults.h"

#include "support/VirtualClock.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace Qt::StringLiterals;
using devlauncher::DevelopmentEnvironment;

// Seeding is requested every time, so a restart on a used folder shows whether existing state
// holds it back. The environment gets only the clock's address, so the caller's clock must outlive
// it.
std::unique_ptr<DevelopmentEnvironment> environmentIn(const QString& folder, Clock& clock) {
    return std::make_unique<DevelopmentEnvironment>(
        DevelopmentEnvironment::Options{.dataFolder = folder, .clock = &clock, .seed = true});
}

// Keeps the order of the account service, which the restart test compares along with the names.
QStringList nicknames(const DevelopmentEnvironment& environment) {
    QStringList names;
    for (const auto& account : environment.accounts().accounts()) {
        names.append(account.nickname);
    }
    return names;
}

TEST(DevelopmentEnvironmentTest, RestartOnTheSameFolderKeepsServiceStateAndSettingsWithoutSeedingAgain) {
    QTemporaryDir parent;
    VirtualClock clock;
    const QString folder = parent.filePath(u"data"_s);

    auto first = environmentIn(folder, clock);
    ASSERT_EQ(first->failure(), std::nullopt);
    EXPECT_FALSE(first->restoredState());
    const QStringList seeded = nicknames(*first);
    EXPECT_TRUE(seeded.contains(u"Анна"_s)) << seeded.join(u", "_s).toStdString();
    first->accounts().addAccount(u"Дина"_s);
    first->defaults().setString(u"appearance"_s, u"dark"_s);
    // Ends the first environment before the second opens the folder, so whatever the second knows
    // must have come from disk.
    first.reset();

    const QFileInfo state(QDir(folder).filePath(u"service.json"_s));
    ASSERT_TRUE(state.exists());
    // The mask picks out read and write for group and others, and an empty result means none is
    // set. Mode 0600 passes, 0640 fails; the owner's own bits are not checked.
    EXPECT_EQ(state.permissions() &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
              QFile::Permissions());

    auto second = environmentIn(folder, clock);
    EXPECT_TRUE(second->restoredState());
    // List equality covers order and count: a second seeding that added accounts would make the
    // list longer than the seeded names plus the new one.
    EXPECT_EQ(nicknames(*second), seeded + QStringList{u"Дина"_s});
    EXPECT_EQ(second->defaults().string(u"appearance"_s), u"dark"_s);
}

TEST(DevelopmentEnvironmentTest, WithoutAFolderEveryRunGetsAFreshOneThatGoesWithIt) {
    VirtualClock clock;
    auto first = std::make_unique<DevelopmentEnvironment>(DevelopmentEnvironment::Options{.clock = &clock});
    // Both environments are alive at once, so the second can't simply reuse a folder that the
    // first has given up.
    auto second = std::make_unique<DevelopmentEnvironment>(DevelopmentEnvironment::Options{.clock = &clock});
    // Copied out because the path is still needed after the environment is gone.
    const QString firstFolder = first->dataFolder();
    ASSERT_FALSE(firstFolder.isEmpty());
    EXPECT_NE(firstFolder, second->dataFolder());
    EXPECT_TRUE(first->callbackChannelName().startsWith(firstFolder));
    EXPECT_TRUE(QFileInfo::exists(firstFolder));
    first.reset();
    EXPECT_FALSE(QFileInfo::exists(firstFolder));
}

TEST(DevelopmentEnvironmentTest, UnreadableStateIsNeitherLoadedNorOverwrittenBySeeding) {
    QTemporaryDir parent;
    VirtualClock clock;
    const QString folder = parent.filePath(u"data"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile broken(QDir(folder).filePath(u"service.json"_s));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("{ not json");
    // Closing flushes the bytes, so the environment finds the broken content on disk and not an
    // empty file.
    broken.close();

    auto environment = environmentIn(folder, clock);
    EXPECT_TRUE(environment->failure().has_value());
    // Destroyed before the file is read again, so a save on shutdown would show up too.
    environment.reset();
    QFile kept(QDir(folder).filePath(u"service.json"_s));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{ not json"));
}

// What velarin-dev points into its data folder is process-wide; a test that does so puts it back.
class RedirectedUserFolders final {
public:
    explicit RedirectedUserFolders(const DevelopmentEnvironment& environment) {
        // The values must be read before the redirection below replaces them. They are stored in
        // the order of kVariables, and the destructor pairs them up by index.
        for (const char* variable : kVariables) {
            m_saved.append(qgetenv(variable));
        }
        environment.redirectUserFolders();
    }
    ~RedirectedUserFolders() {
        for (qsizetype i = 0; i < m_saved.size(); ++i) {
            // A variable that was unset was saved as an empty array and comes back empty, which
            // the XDG rules treat like unset.
            qputenv(kVariables[i], m_saved.at(i));
        }
        // QSettings offers no way to read back its current path, so the user path is worked out
        // again from the standard config location for both formats.
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
    }
    RedirectedUserFolders(const RedirectedUserFolders&) = delete;
    RedirectedUserFolders& operator=(const RedirectedUserFolders&) = delete;

private:
    // The destructor restores just these variables; another one changed by the redirection would
    // have to be added here.
    static constexpr const char* kVariables[] = {"XDG_CACHE_HOME", "XDG_DATA_HOME"};
    QList<QByteArray> m_saved;
};

// A file dialog keeps its history in Qt's own settings: in velarin-dev that is the data folder, never
// the user's QtProject.conf.
TEST(DevelopmentEnvironmentTest, AFileDialogKeepsItsHistoryInTheDataFolder) {
    QTemporaryDir parent;
    VirtualClock clock;
    const QString folder = parent.filePath(u"data"_s);
    auto environment = environmentIn(folder, clock);
    ASSERT_EQ(environment->failure(), std::nullopt);
    const QString userConfig = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString userQtSettings = QDir(userConfig).filePath(u"QtProject.conf"_s);
    // Without this precondition, a file that was there before would make the later check fail for
    // the wrong reason.
    ASSERT_FALSE(QFileInfo::exists(userQtSettings));
    {
        const RedirectedUserFolders redirected(*environment);
        auto dialog = std::make_unique<QFileDialog>(nullptr, u"Файл"_s, parent.path());
        // Forces Qt's own dialog, since a native one wouldn't keep its history in Qt's settings.
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        // The dialog saves its history when destroyed, so this has to happen while the folders are
        // still redirected.
        dialog.reset();
    }

    EXPECT_FALSE(QFileInfo::exists(userQtSettings));
    // Opened by its full path, so the lookup doesn't depend on the settings paths that the guard
    // has just put back.
    QSettings kept(QDir(folder).filePath(u"settings/QtProject.conf"_s), QSettings::IniFormat);
    EXPECT_TRUE(kept.childGroups().contains(u"FileDialog"_s))
        << kept.childGroups().join(u", "_s).toStdString();
}

} // namespace
