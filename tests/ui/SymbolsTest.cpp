/*
 * Draws the symbols the program uses and inspects the pixels. The list from Symbols::usedNames
 * feeds the parameterised tests, so a name added there is tested without a change here. The
 * remaining tests check the list itself, an unknown name and the disabled look.
 */
#include "ui/Symbols.h"

#include "live/LiveModel.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

// How many pixels of the image are drawn, and whether every drawn pixel has the tint's colour.
struct Coverage {
    int drawn = 0;
    // Stays true when nothing is drawn, so it means something only together with a check of
    // `drawn`.
    bool onlyTint = true;
};

Coverage coverage(const QPixmap& pixmap, const QColor& tint) {
    Coverage result;
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Faint edge pixels are skipped because their colour is imprecise once alpha has been
            // multiplied in and out. At alpha 200 one stored step is worth 255/200, about 1.3
            // levels, which the tolerance of 2 below absorbs.
            if (pixel.alpha() < 200) {
                continue;
            }
            ++result.drawn;
            result.onlyTint = result.onlyTint && qAbs(pixel.red() - tint.red()) <= 2 &&
                              qAbs(pixel.green() - tint.green()) <= 2 &&
                              qAbs(pixel.blue() - tint.blue()) <= 2;
        }
    }
    return result;
}

class SymbolsTest : public ::testing::TestWithParam<QString> {};

TEST_P(SymbolsTest, EveryUsedNameDrawsAVisibleImageInItsTint) {
    const QByteArray name = GetParam().toLatin1();
    // The view does not own its characters, so the byte array must stay alive beside it.
    const QLatin1StringView symbol(name);
    ASSERT_TRUE(Symbols::isKnown(symbol));
    const QColor tint(200, 30, 120);
    const QIcon icon = Symbols::icon(symbol, tint);
    ASSERT_FALSE(icon.isNull());
    const Coverage drawn = coverage(icon.pixmap(32, 32), tint);
    EXPECT_GT(drawn.drawn, 20) << name.constData();
    EXPECT_TRUE(drawn.onlyTint) << name.constData();
}

TEST_P(SymbolsTest, EveryNameWithAThemeCounterpartIsTakenFromTheThemeFile) {
    const QByteArray name = GetParam().toLatin1();
    const QLatin1StringView symbol(name);
    // The one name without a counterpart is drawn by the program.
    const Symbols::Source expected =
        symbol == Symbols::xmarkCircleFill ? Symbols::Source::Drawn : Symbols::Source::ThemeFile;
    EXPECT_EQ(Symbols::source(symbol), expected) << name.constData();
}

INSTANTIATE_TEST_SUITE_P(UsedNames, SymbolsTest, ::testing::ValuesIn(Symbols::usedNames()),
                         [](const auto& info) {
                             QString name = info.param;
                             // GoogleTest allows no dots in test names, so a name like lock.shield
                             // is registered as lock_shield.
                             return name.replace(QLatin1Char('.'), QLatin1Char('_')).toStdString();
                         });

TEST(SymbolsListTest, TheRequestStatusSymbolsAreAmongTheUsedNames) {
    const QStringList used = Symbols::usedNames();
    for (const ApprovalStatus status : approvalStatusAllCases()) {
        EXPECT_TRUE(used.contains(QString(symbol(status)))) << QString(symbol(status)).toStdString();
    }
    // removeDuplicates changes the list in place and returns how many entries it dropped. A
    // repeated name would also register the same test name twice.
    QStringList unique = used;
    EXPECT_EQ(unique.removeDuplicates(), 0);
}

TEST(SymbolsListTest, UnknownNameStillDrawsAndDisabledModeDims) {
    EXPECT_FALSE(Symbols::isKnown(QLatin1StringView("no.such.symbol")));
    const QColor tint(20, 20, 200);
    EXPECT_GT(coverage(Symbols::icon(QLatin1StringView("no.such.symbol"), tint).pixmap(24, 24), tint).drawn,
              0);

    const QIcon icon = Symbols::icon(Symbols::plus, tint);
    const QImage disabled = icon.pixmap(QSize(24, 24), QIcon::Disabled).toImage();
    // The highest alpha of the disabled image: above 0 proves that something is drawn, and below
    // 120 of 255 that even its strongest pixel is under half opaque.
    int strongest = 0;
    for (int y = 0; y < disabled.height(); ++y) {
        for (int x = 0; x < disabled.width(); ++x) {
            strongest = qMax(strongest, disabled.pixelColor(x, y).alpha());
        }
    }
    EXPECT_GT(strongest, 0);
    EXPECT_LT(strongest, 120);
}

} // namespace
