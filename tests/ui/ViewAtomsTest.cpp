/*
 * Checks the small drawn parts of the interface: avatars, the brand mark, status pills and the
 * primary button. Most tests compare a computed measure or colour with its expected value, and
 * some render into an image and probe chosen pixels. Images that receive translucent paint are
 * filled with white first, so the expected mix can be worked out by hand. Colours are taken from
 * VelarinTheme and not written out, so a new shade in the theme needs no change here.
 */
#include "ui/BrandMark.h"
#include "ui/PersonAvatar.h"
#include "ui/PrimaryButtonStyle.h"
#include "ui/StatusPill.h"
#include "ui/VelarinTheme.h"

#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Without an alias the field stays empty, which is not the same as an empty string. The short ID
// is the same for everyone, so it cannot explain a difference between two people.
LivePerson person(const QString& id, const QString& nickname, std::optional<QString> alias = std::nullopt) {
    return LivePerson{
        .id = id, .nickname = nickname, .alias = std::move(alias), .shortID = QStringLiteral("A1")};
}

struct AvatarColorCase {
    const char* name;
    QString id;
    int index;
};

class AvatarColorTest : public ::testing::TestWithParam<AvatarColorCase> {};

// The index picks the avatar's colour, so a change to this sum would give people new colours. For
// "abc" the bytes are 97 + 98 + 99 = 294, and 294 % 5 = 4.
TEST_P(AvatarColorTest, IndexIsTheSumOfTheIdsUtf8BytesModuloFive) {
    EXPECT_EQ(PersonAvatar::colorIndex(GetParam().id), GetParam().index);
}

// The last two rows catch wrong ways of counting. By code point "é" would be 233 % 5 = 3 instead
// of 364 % 5 = 4. With signed bytes "я" would sum to -47 - 113 = -160 and give 0 instead of 352 %
// 5 = 2.
INSTANTIATE_TEST_SUITE_P(
    Ids, AvatarColorTest,
    ::testing::Values(AvatarColorCase{"EmptyIdIsOrange", QString(), 0},
                      AvatarColorCase{"AbcIsBrown", QStringLiteral("abc"), 4},
                      // "é" is two bytes (195, 169): the bytes count, not the characters.
                      AvatarColorCase{"MultiByteCharacterCountsEveryByte", QStringLiteral("é"),
                                      (195 + 169) % 5},
                      // Bytes above 127 must not be read as negative.
                      AvatarColorCase{"HighByteIsUnsigned", QStringLiteral("я"), (209 + 143) % 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PersonAvatarTest, ColourDependsOnTheIdAloneAndFollowsThePaletteOrder) {
    PersonAvatar plain(person(QStringLiteral("abc"), QStringLiteral("Ivan Petrov")));
    // Name, alias and size all differ from the first avatar while the id is the same, so equal
    // colours show that none of them counts.
    PersonAvatar renamed(person(QStringLiteral("abc"), QStringLiteral("Other"), QStringLiteral("Alias")), 64);
    // The shade depends on the palette as well as the id, so both avatars get the same one before
    // they are compared.
    plain.setPalette(VelarinTheme::lightPalette());
    renamed.setPalette(VelarinTheme::lightPalette());
    EXPECT_EQ(plain.discColor(), renamed.discColor());
    EXPECT_EQ(plain.discColor(), VelarinTheme::brown(VelarinTheme::lightPalette()));

    PersonAvatar empty(person(QString(), QStringLiteral("X")));
    empty.setPalette(VelarinTheme::darkPalette());
    EXPECT_EQ(empty.discColor(), VelarinTheme::orange(VelarinTheme::darkPalette()));
}

TEST(PersonAvatarTest, InitialsScaleWithTheAvatarAndTheWidgetTakesItsSide) {
    // The letters take 0.32 of the side: 38 * 0.32 = 12.16 and 64 * 0.32 = 20.48.
    EXPECT_DOUBLE_EQ(PersonAvatar::initialsPixelSize(PersonAvatar::kDefaultSize), 12.16);
    EXPECT_DOUBLE_EQ(PersonAvatar::initialsPixelSize(64), 20.48);
    PersonAvatar avatar(person(QStringLiteral("p"), QStringLiteral("Ivan")));
    EXPECT_EQ(avatar.size(), QSize(38, 38));
}

TEST(PersonAvatarTest, DrawsTheDiscAtSixteenPercentOfTheChosenColour) {
    PersonAvatar avatar(person(QStringLiteral("abc"), QStringLiteral("Ivan")), 40);
    avatar.setPalette(VelarinTheme::lightPalette());
    QImage image(avatar.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    // DrawChildren without DrawWindowBackground leaves the white fill in place, where the widget's
    // own background would otherwise cover it and change the mix.
    avatar.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // A point inside the disc, away from the letter.
    const QColor drawn = image.pixelColor(6, 20);
    const QColor brown = VelarinTheme::brown(VelarinTheme::lightPalette());
    // Paint at 16 percent over white keeps 84 percent of the white: a channel of 100 gives 214.2 +
    // 16, rounded to 230. The checks allow 2 levels for rounding in the painter.
    const auto blend = [](int channel) { return qRound(255 * 0.84 + channel * 0.16); };
    EXPECT_NEAR(drawn.red(), blend(brown.red()), 2);
    EXPECT_NEAR(drawn.green(), blend(brown.green()), 2);
    EXPECT_NEAR(drawn.blue(), blend(brown.blue()), 2);
}

TEST(BrandMarkTest, MeasuresFollowTheSize) {
    const BrandMark::Geometry mark = BrandMark::geometry(BrandMark::kDefaultSize);
    // For a side of 44 the corner radius is 0.28 of it, 12.32, and the inset of the disc 0.13 of
    // it, 5.72.
    EXPECT_DOUBLE_EQ(mark.cornerRadius, 12.32);
    EXPECT_DOUBLE_EQ(mark.circleInset, 5.72);
    EXPECT_DOUBLE_EQ(mark.strokeWidth, 3.609375);
    // The glyph stays within the grid area it is given, inside the accent disc.
    const QRectF bounds = mark.glyph.boundingRect();
    // Converts grid units to pixels. The bounds below allow 1e-9 because the products are not
    // exact in floating point.
    const qreal unit = BrandMark::kDefaultSize / BrandMark::kGridUnits;
    EXPECT_GE(bounds.left(), 158 * unit - 1e-9);
    EXPECT_LE(bounds.right(), 354 * unit + 1e-9);
    EXPECT_GE(bounds.top(), 154 * unit - 1e-9);
    EXPECT_LE(bounds.bottom(), 370 * unit + 1e-9);
    EXPECT_EQ(BrandMark().size(), QSize(44, 44));
}

TEST(BrandMarkTest, DrawsForestCornersAnAccentDiscAndAWhiteStroke) {
    QImage image(QSize(128, 128), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    BrandMark::draw(painter, QRectF(0, 0, 128, 128));
    painter.end();
    // Between the square's edge and the disc, which is inset by 0.13 of the side.
    EXPECT_EQ(image.pixelColor(8, 64).rgb(), VelarinTheme::forest().rgb());
    EXPECT_EQ(image.pixelColor(3, 3).alpha(), 0); // cut by the corner radius
    // Below the top of the disc at 16.64 and above the glyph, whose area begins at grid 154, or
    // 38.5 here, so only the accent is visible.
    EXPECT_EQ(image.pixelColor(64, 30).rgb(), VelarinTheme::accent().rgb());
    // On the stroke's lowest point (grid 256, 370 minus a little).
    EXPECT_EQ(image.pixelColor(64, 90).rgb(), QColor(Qt::white).rgb());
}

// The expected colour is a function of the palette, not a fixed value, so one row serves both
// appearances. As a plain function pointer it accepts a theme function directly, or a lambda
// without captures.
struct StatusColorCase {
    const char* name;
    ApprovalStatus status;
    QColor (*expected)(const QPalette&);
};

class StatusPillColorTest : public ::testing::TestWithParam<StatusColorCase> {};

TEST_P(StatusPillColorTest, EachStatusHasItsColourInBothAppearances) {
    for (const QPalette& palette : {VelarinTheme::lightPalette(), VelarinTheme::darkPalette()}) {
        EXPECT_EQ(StatusPill::color(GetParam().status, palette), GetParam().expected(palette));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusPillColorTest,
    ::testing::Values(StatusColorCase{"Pending", ApprovalStatus::Pending,
                                      [](const QPalette& p) {
                                          return VelarinTheme::color(VelarinTheme::Role::Warning, p);
                                      }},
                      StatusColorCase{"Approved", ApprovalStatus::Approved,
                                      [](const QPalette& p) {
                                          return VelarinTheme::color(VelarinTheme::Role::Positive, p);
                                      }},
                      StatusColorCase{"Rejected", ApprovalStatus::Rejected,
                                      [](const QPalette& p) {
                                          return VelarinTheme::color(VelarinTheme::Role::Negative, p);
                                      }},
                      StatusColorCase{"Cancelled", ApprovalStatus::Cancelled, &VelarinTheme::secondary}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusPillTest, PadsItsTextAndGrowsWithIt) {
    StatusPill pending(ApprovalStatus::Pending);
    StatusPill approved(ApprovalStatus::Approved);
    // Measured with the caption font derived from the pill's own font. Metrics of another size or
    // weight would make the padding checks below meaningless.
    const QFontMetrics metrics(
        VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Medium, pending.font()));
    EXPECT_GE(pending.sizeHint().width(), metrics.horizontalAdvance(QStringLiteral("Ожидает решения")) + 18);
    EXPECT_GE(pending.sizeHint().height(), metrics.height() + 10);
    // "Ожидает решения" is longer than "Подтверждено".
    EXPECT_GT(pending.sizeHint().width(), approved.sizeHint().width());
    // A screen reader must get the same words that the pill shows.
    EXPECT_EQ(pending.accessibleName(), QStringLiteral("Ожидает решения"));
}

TEST(PrimaryButtonStyleTest, AccentAtRestSeventyTwoPercentWhilePressedAndTheSameSize) {
    EXPECT_EQ(PrimaryButtonStyle::fill(false), VelarinTheme::accent());
    // The tolerance is finer than one 8-bit step: an alpha rounded to 184/255 = 0.7216 would fail.
    EXPECT_NEAR(PrimaryButtonStyle::fill(true).alphaF(), 0.72, 1e-4);
    EXPECT_EQ(PrimaryButtonStyle::fill(true).rgb(), VelarinTheme::accent().rgb());

    QWidget window;
    auto* button = new QPushButton(QStringLiteral("Войти"), &window);
    PrimaryButtonStyle::apply(button);
    button->adjustSize();
    window.show();
    // adjustSize has just fitted the button to its size hint, so this size can stand for the hint
    // in the later comparisons. If a state changed the hint, the layout would jump on every click.
    const QSize atRest = button->size();
    const QFontMetrics metrics(button->font());
    EXPECT_GE(atRest.width(), metrics.horizontalAdvance(QStringLiteral("Войти")) + 40);
    EXPECT_GE(atRest.height(), metrics.height() + 22);

    const auto centreColour = [&] {
        QImage image(button->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        button->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // Despite the name, the probe is at the middle of the height but 4 pixels from the left
        // edge, where the side padding keeps the text away.
        return image.pixelColor(4, atRest.height() / 2);
    };
    EXPECT_EQ(centreColour().rgb(), VelarinTheme::accent().rgb());
    // Sets the pressed look without a mouse event or a click signal.
    button->setDown(true);
    const QColor pressed = centreColour();
    // The pressed fill lets 28 percent of the white through: a channel of 100 gives 71.4 + 72,
    // rounded to 143.
    EXPECT_NEAR(pressed.green(), qRound(255 * 0.28 + VelarinTheme::accent().green() * 0.72), 2);
    EXPECT_NEAR(pressed.blue(), qRound(255 * 0.28 + VelarinTheme::accent().blue() * 0.72), 2);
    EXPECT_EQ(button->sizeHint(), atRest);
    // Disabled is told apart: no accent, and still the same size.
    button->setDown(false);
    // The button was released first, so the disabled look is tested alone and not mixed with the
    // pressed one.
    button->setEnabled(false);
    EXPECT_NE(centreColour().rgb(), VelarinTheme::accent().rgb());
    EXPECT_EQ(button->sizeHint(), atRest);
}

// Each state of a primary button looks different from the others, so a disabled "send" never
// passes for an enabled one and the keyboard focus is always visible.
TEST(PrimaryButtonStyleTest, RestHoverPressedDisabledAndFocusedAllLookDifferent) {
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("Подписать и отправить"), &window);
    PrimaryButtonStyle::apply(button);
    button->adjustSize();
    window.show();
    const auto draw = [&](QStyle::State extra, bool enabled) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        // initFrom copies the live state, which depends on the window's focus and on where the
        // mouse happens to be. Those bits are cleared and just the wanted ones added, so each
        // image shows one chosen state.
        option.state =
            (option.state & ~(QStyle::State_Enabled | QStyle::State_HasFocus | QStyle::State_MouseOver)) |
            extra | (enabled ? QStyle::State_Enabled : QStyle::State_None);
        QImage image(button->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        button->style()->drawControl(QStyle::CE_PushButton, &option, &painter, button);
        return image;
    };
    const QImage rest = draw(QStyle::State_None, true);
    const QImage hover = draw(QStyle::State_MouseOver, true);
    const QImage pressed = draw(QStyle::State_Sunken, true);
    const QImage disabled = draw(QStyle::State_None, false);
    const QImage focused = draw(QStyle::State_HasFocus, true);
    // The order gives the numbers in the failure message: 0 is rest, 1 hover, 2 pressed, 3
    // disabled and 4 focused.
    const QList<QImage> all{rest, hover, pressed, disabled, focused};
    for (int i = 0; i < all.size(); ++i) {
        // Starting at i + 1 compares each pair once and never an image with itself: 10 pairs for
        // the 5 states.
        for (int j = i + 1; j < all.size(); ++j) {
            EXPECT_NE(all[i], all[j]) << "states " << i << " and " << j << " look the same";
        }
    }
    // The focus ring is at the edge, in the focus colour, and reaches 3:1 on the accent.
    const QColor ring = focused.pixelColor(button->width() / 2, 1);
    EXPECT_GE(VelarinTheme::contrast(ring, VelarinTheme::accent()), 3.0) << ring.name().toStdString();
}

} // namespace
