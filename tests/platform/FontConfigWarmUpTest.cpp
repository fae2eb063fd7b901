#include "platform/StartupWarmUp.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>

#include <gtest/gtest.h>

#include <optional>

namespace {

struct Measured {
    QString family;
    int height = 0;
    int advance = 0;
    bool operator==(const Measured&) const = default;
};

Measured measure(const QFont& font) {
    const QFontMetrics metrics(font);
    return {QFontInfo(font).family(), metrics.height(),
            metrics.horizontalAdvance(QStringLiteral("Новый аккаунт"))};
}

} // namespace

// Qt lays out text while the configuration is still being read (as when the warm-up is never
// waited for): both reads settle on one configuration and the text measures as it does after.
TEST(FontConfigWarmUpTest, TextLaidOutWhileItReadsMeasuresAsAfterwards) {
    QFont font(QStringLiteral("Sans Serif"), 13);
    font.setWeight(QFont::Medium);
    std::optional<Measured> during;
    {
        StartupWarmUp warmUp = StartupWarmUp::fontConfiguration();
        during = measure(font);
    }
    QFont again(QStringLiteral("Sans Serif"), 13);
    again.setWeight(QFont::Medium);
    EXPECT_EQ(*during, measure(again));
    EXPECT_FALSE(QFontDatabase::families().isEmpty());
}

// Waiting twice, or only through the destructor, joins the reading thread once: a second join
// would throw and a thread left joinable would end the program.
TEST(FontConfigWarmUpTest, WaitedTwiceOrNeverItEndsCleanly) {
    {
        StartupWarmUp warmUp = StartupWarmUp::fontConfiguration();
        warmUp.wait();
        warmUp.wait();
    }
    { StartupWarmUp neverWaited = StartupWarmUp::fontConfiguration(); }
    SUCCEED();
}
