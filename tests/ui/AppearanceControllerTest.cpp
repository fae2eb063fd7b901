/*
 * Checks how the stored appearance choice, the system's preference and the default palette combine
 * into a dark or light application, and how the desktop portal's values become preferences. A
 * table covers one apply() for each combination; a second test keeps one controller through a
 * series of changes. The palette belongs to the whole process, so the tests that apply one put the
 * earlier palette back.
 */
#include "ui/AppearanceController.h"

#include "support/InMemoryUserDefaults.h"
#include "ui/SystemColorScheme.h"
#include "ui/VelarinTheme.h"

#include <QApplication>
#include <QDBusVariant>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// A system preference set by hand. Writing value directly is silent and suits the setup; set()
// also emits the signal, even when the preference stays the same.
class FixedColorScheme final : public SystemColorScheme {
public:
    [[nodiscard]] Preference preference() const override { return value; }
    void set(Preference preference) {
        value = preference;
        emit preferenceChanged();
    }
    Preference value = Preference::None;
};

struct AppearanceCase {
    const char* name;
    // No value leaves the key unset, which is a different case from storing "system".
    std::optional<QString> stored;
    SystemColorScheme::Preference system;
    bool systemDefaultDark;
    bool dark;
};

class AppearanceControllerTest : public ::testing::TestWithParam<AppearanceCase> {
protected:
    void TearDown() override { QApplication::setPalette(saved); }
    // Taken as the fixture is constructed, before the test body can apply a palette.
    const QPalette saved = QApplication::palette();
};

TEST_P(AppearanceControllerTest, ChoiceForcesTheSchemeAndAnythingElseFollowsTheSystem) {
    InMemoryUserDefaults defaults;
    if (GetParam().stored) {
        defaults.setString(QStringLiteral("appearance"), *GetParam().stored);
    }
    FixedColorScheme system;
    system.value = GetParam().system;
    AppearanceController controller(defaults, system,
                                    GetParam().systemDefaultDark ? VelarinTheme::darkPalette()
                                                                 : VelarinTheme::lightPalette());
    controller.apply();
    EXPECT_EQ(controller.isDark(), GetParam().dark);
    // Checks the palette the application really has, besides the controller's own answer.
    EXPECT_EQ(VelarinTheme::isDark(QApplication::palette()), GetParam().dark);
}

using Preference = SystemColorScheme::Preference;

// Where the portal decides, the default palette is the opposite of the expected result. For
// instance, a Light portal with a dark default must give light, which the default could not
// produce.
INSTANTIATE_TEST_SUITE_P(
    Choices, AppearanceControllerTest,
    ::testing::Values(
        AppearanceCase{"DarkBeatsALightSystem", QStringLiteral("dark"), Preference::Light, false, true},
        AppearanceCase{"LightBeatsADarkSystem", QStringLiteral("light"), Preference::Dark, true, false},
        AppearanceCase{"SystemFollowsThePortal", QStringLiteral("system"), Preference::Dark, false, true},
        AppearanceCase{"NothingStoredFollowsThePortal", std::nullopt, Preference::Light, true, false},
        AppearanceCase{"OtherTextFollowsThePortal", QStringLiteral("Dark"), Preference::Dark, false, true},
        AppearanceCase{"NoPortalPreferenceTakesTheDefaultPalette", std::nullopt, Preference::None, true,
                       true},
        AppearanceCase{"NoPortalPreferenceLightDefault", QStringLiteral("system"), Preference::None, false,
                       false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppearanceControllerChangeTest, ReadsTheChoiceAfreshAndFollowsTheSystemsChanges) {
    const QPalette saved = QApplication::palette();
    InMemoryUserDefaults defaults;
    FixedColorScheme system;
    AppearanceController controller(defaults, system, VelarinTheme::lightPalette());
    QSignalSpy changed(&controller, &AppearanceController::darkChanged);
    controller.apply();
    EXPECT_FALSE(controller.isDark());

    // No apply() follows: the signal alone has to switch the scheme.
    system.set(Preference::Dark);
    EXPECT_TRUE(controller.isDark());
    defaults.setString(QStringLiteral("appearance"), QStringLiteral("light"));
    controller.apply();
    EXPECT_FALSE(controller.isDark());
    // A forced choice ignores the system.
    system.set(Preference::Dark);
    EXPECT_FALSE(controller.isDark());
    // The two changes are to dark with the system and back to light with the stored choice. The
    // first apply() and the ignored system change add none.
    EXPECT_EQ(changed.count(), 2);
    QApplication::setPalette(saved);
}

TEST(PortalColorSchemeTest, PortalValuesMapToPreferencesThroughNestedVariants) {
    const auto wrapped = [](const QVariant& value) { return QVariant::fromValue(QDBusVariant(value)); };
    // Two layers of D-Bus variant around the number must both be removed.
    EXPECT_EQ(PortalColorScheme::fromPortalValue(wrapped(wrapped(1u))), Preference::Dark);
    EXPECT_EQ(PortalColorScheme::fromPortalValue(wrapped(2u)), Preference::Light);
    EXPECT_EQ(PortalColorScheme::fromPortalValue(QVariant(0u)), Preference::None);
    // QVariant would convert this text to the number 1, so the test pins that the value's type
    // counts too.
    EXPECT_EQ(PortalColorScheme::fromPortalValue(wrapped(QStringLiteral("1"))), Preference::None);
    EXPECT_EQ(PortalColorScheme::fromPortalValue(QVariant()), Preference::None);
}

} // namespace
