/*
 * Checks that an icon from DeferredIcon::make runs its builder at the first drawing, not at
 * creation, and that an empty result still reads as null.
 */
#include "ui/DeferredIcon.h"

#include <QPixmap>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

QIcon redSquare() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    return QIcon(pixmap);
}

TEST(DeferredIconTest, ImageIsMadeOnceWhenFirstDrawnAndSharedByCopies) {
    int built = 0;
    const QIcon icon = DeferredIcon::make([&built] {
        ++built;
        return redSquare();
    });
    QToolButton button;
    button.setIcon(icon);
    // The copy is drawn before the original, so a count still at 1 after both are drawn shows that
    // they share one built image.
    const QIcon copy = button.icon();
    EXPECT_EQ(built, 0);

    const QImage drawn = copy.pixmap(16).toImage();
    EXPECT_EQ(built, 1);
    EXPECT_EQ(drawn.pixelColor(8, 8), QColor(Qt::red));
    EXPECT_FALSE(icon.isNull());
    EXPECT_EQ(icon.actualSize(QSize(32, 32)), QSize(16, 16));
    EXPECT_EQ(icon.pixmap(16).toImage(), drawn);
    EXPECT_EQ(built, 1);
}

TEST(DeferredIconTest, AnEmptyImageStaysNull) {
    const QIcon icon = DeferredIcon::make([] { return QIcon(); });
    EXPECT_TRUE(icon.isNull());
    EXPECT_TRUE(icon.pixmap(16).isNull());
}

} // namespace
