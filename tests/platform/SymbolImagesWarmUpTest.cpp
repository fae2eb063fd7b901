#include "platform/StartupWarmUp.h"

#include <QIcon>
#include <QPixmap>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>

namespace {

// In a process of its own, so that no earlier test has loaded the library: the warm-up leaves the
// library Qt's SVG icon engine needs loaded (a wrong name would open nothing, silently), and the
// engine then draws with it.
TEST(SymbolImagesWarmUpTest, OpensTheLibraryTheSvgEngineDrawsWith) {
    const QString file =
        QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                               QStringLiteral("icons/Adwaita/scalable/actions/list-add-symbolic.svg"));
    if (file.isEmpty()) {
        GTEST_SKIP() << "no Adwaita icon theme";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (dlopen("libQt6Svg.so.6", RTLD_LAZY | RTLD_NOLOAD)) {
                std::exit(3);
            }
            StartupWarmUp warmUp = StartupWarmUp::symbolImages();
            warmUp.wait();
            if (!dlopen("libQt6Svg.so.6", RTLD_LAZY | RTLD_NOLOAD)) {
                std::exit(2);
            }
            std::exit(QIcon(file).pixmap(16).isNull() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
