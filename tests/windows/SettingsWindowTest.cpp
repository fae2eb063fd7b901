#include "windows/SettingsWindow.h"

#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

namespace {

// The content of a window most launches never open is made when it is first presented, once.
TEST(SettingsWindowTest, ContentIsMadeOnFirstPresentOnlyAndAGivenContentReplacesTheMaker) {
    SettingsWindow window;
    int made = 0;
    window.setContentMaker([&made](QWidget* parent) {
        ++made;
        return new QLabel(QStringLiteral("Настройки"), parent);
    });
    EXPECT_EQ(window.content(), nullptr);
    EXPECT_EQ(made, 0);

    window.present();
    ASSERT_NE(window.content(), nullptr);
    EXPECT_EQ(window.content()->parentWidget(), &window);
    EXPECT_TRUE(window.content()->isVisible());
    const QPointer<QWidget> first = window.content();
    window.hide();
    window.present();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(window.content(), first);

    // A maker set later replaces the content at once and is used at the next present.
    window.setContentMaker([&made](QWidget* parent) {
        ++made;
        return new QLabel(parent);
    });
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(window.content(), nullptr);
    auto* given = new QLabel;
    window.setContent(given);
    window.present();
    EXPECT_EQ(made, 1) << "a content given directly takes the maker's place";
    EXPECT_EQ(window.content(), given);
}

} // namespace
