#include "dev/launcher/DevelopmentEnvironment.h"
#include "dev/service/DevelopmentAccountService.h"
#include "platform/UserDefaults.h"

#include "support/VirtualClock.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace Qt::StringLiterals;
using devlauncher::DevelopmentEnvironment;

std::unique_ptr<DevelopmentEnvironment> environmentIn(const QString& folder, Clock& clock) {
    return std::make_unique<DevelopmentEnvironment>(
        DevelopmentEnvironment::Options{.dataFolder = folder, .clock = &clock, .seed = true});
}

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
    first.reset();

    const QFileInfo state(QDir(folder).filePath(u"service.json"_s));
    ASSERT_TRUE(state.exists());
    EXPECT_EQ(state.permissions() &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
              QFile::Permissions());

    auto second = environmentIn(folder, clock);
    EXPECT_TRUE(second->restoredState());
    EXPECT_EQ(nicknames(*second), seeded + QStringList{u"Дина"_s});
    EXPECT_EQ(second->defaults().string(u"appearance"_s), u"dark"_s);
}

TEST(DevelopmentEnvironmentTest, WithoutAFolderEveryRunGetsAFreshOneThatGoesWithIt) {
    VirtualClock clock;
    auto first = std::make_unique<DevelopmentEnvironment>(DevelopmentEnvironment::Options{.clock = &clock});
    auto second = std::make_unique<DevelopmentEnvironment>(DevelopmentEnvironment::Options{.clock = &clock});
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
    broken.close();

    auto environment = environmentIn(folder, clock);
    EXPECT_TRUE(environment->failure().has_value());
    environment.reset();
    QFile kept(QDir(folder).filePath(u"service.json"_s));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{ not json"));
}

} // namespace
