#include "platform/SettingsUserDefaults.h"

#include "support/InMemoryUserDefaults.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace Qt::StringLiterals;

// ---- typed reads (shared by every implementation)

TEST(UserDefaultsTest, ValuesReadBackOnlyAsTheTypeTheyWereWrittenWith) {
    InMemoryUserDefaults defaults;
    defaults.setBool(u"flag"_s, true);
    defaults.setString(u"appearance"_s, u"dark"_s);
    defaults.setData(u"catalog"_s, "{\"schema\":1}"_ba);

    EXPECT_EQ(defaults.optionalBool(u"flag"_s), true);
    EXPECT_EQ(defaults.string(u"flag"_s), std::nullopt);
    EXPECT_EQ(defaults.data(u"flag"_s), std::nullopt);

    EXPECT_EQ(defaults.string(u"appearance"_s), u"dark"_s);
    EXPECT_EQ(defaults.optionalBool(u"appearance"_s), std::nullopt);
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
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    [[nodiscard]] QString path() const { return m_dir.filePath(u"defaults.ini"_s); }

    QTemporaryDir m_dir;
};

TEST_F(SettingsUserDefaultsTest, WrittenValuesAreReadByAnotherInstanceOnTheSameFile) {
    const QString profileFlag = u"legacySessionHandledV2.profile.1b4e28ba-2fa1-11d2-883f-0016d3cca427"_s;
    {
        SettingsUserDefaults writer(path());
        writer.setBool(profileFlag, true);
        writer.setBool(u"secureDeviceKeyV2Bound"_s, false);
        writer.setString(u"appearance"_s, u"Тёмное"_s);
        writer.setData(u"velarin.account-tabs.v1"_s, "{\"records\":[]}\x00\xff"_ba);
        writer.setString(u"gone"_s, u"x"_s);
        writer.remove(u"gone"_s);
    }
    ASSERT_TRUE(QFile::exists(path()));

    SettingsUserDefaults reader(path());
    EXPECT_EQ(reader.optionalBool(profileFlag), true);
    EXPECT_EQ(reader.optionalBool(u"secureDeviceKeyV2Bound"_s), false);
    EXPECT_EQ(reader.optionalBool(u"legacySessionHandledV2"_s), std::nullopt);
    EXPECT_EQ(reader.string(u"appearance"_s), u"Тёмное"_s);
    EXPECT_EQ(reader.data(u"velarin.account-tabs.v1"_s), "{\"records\":[]}\x00\xff"_ba);
    EXPECT_FALSE(reader.contains(u"gone"_s));
}

TEST_F(SettingsUserDefaultsTest, BooleansWrittenByAnEarlierRunReadBackAsBooleans) {
    // What an earlier process left: the file keeps Booleans as bare text.
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nlegacySessionHandledV2=true\nsecureDeviceKeyV2Bound=false\nappearance=dark\n");
    }

    SettingsUserDefaults defaults(path());
    EXPECT_TRUE(defaults.boolValue(u"legacySessionHandledV2"_s));
    EXPECT_EQ(defaults.optionalBool(u"secureDeviceKeyV2Bound"_s), false);
    EXPECT_EQ(defaults.optionalBool(u"appearance"_s), std::nullopt);
    EXPECT_EQ(defaults.string(u"appearance"_s), u"dark"_s);
}

TEST_F(SettingsUserDefaultsTest, KeysWithSeparatorsStayDistinct) {
    SettingsUserDefaults defaults(path());
    defaults.setString(u"velarin.notification-baseline.a/b"_s, u"one"_s);
    defaults.setString(u"velarin.notification-baseline.a//b"_s, u"two"_s);
    defaults.setString(u"velarin.notification-baseline.a\\b"_s, u"three"_s);
    defaults.setString(u"velarin.notification-baseline.a%2Fb"_s, u"four"_s);

    SettingsUserDefaults reader(path());
    EXPECT_EQ(reader.string(u"velarin.notification-baseline.a/b"_s), u"one"_s);
    EXPECT_EQ(reader.string(u"velarin.notification-baseline.a//b"_s), u"two"_s);
    EXPECT_EQ(reader.string(u"velarin.notification-baseline.a\\b"_s), u"three"_s);
    EXPECT_EQ(reader.string(u"velarin.notification-baseline.a%2Fb"_s), u"four"_s);

    reader.remove(u"velarin.notification-baseline.a"_s);
    EXPECT_EQ(reader.string(u"velarin.notification-baseline.a/b"_s), u"one"_s);
}

} // namespace
