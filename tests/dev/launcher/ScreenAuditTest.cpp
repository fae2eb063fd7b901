// Every screen and sheet of velarin-dev (the screenshot tool's walk), in both appearances and at
// the default and the minimum window size, each also after the live window switched to the other
// appearance, checked for unreadable text, cut text, controls without a visible focus and colours
// (of widgets and symbols) the theme does not have.

#include "ScreenAudit.h"
#include "SheetKeys.h"

#include "chat/pane/ChatMessagePane.h"
#include "chat/pane/ChatTimelineRow.h"
#include "calls/ui/CallCompactBanner.h"
#include "chat/ui/ChatConversationHeaderView.h"
#include "dev/launcher/DevelopmentEnvironment.h"
#include "dev/launcher/ScreenTour.h"
#include "dev/launcher/ScreenTourCapture.h"
#include "screens/DesktopScreens.h"
#include "windows/MainWindow.h"
#include "windows/VelarinApplication.h"

#include "support/VirtualClock.h"

#include "ui/ElidedLabel.h"
#include "ui/Symbols.h"
#include "ui/VelarinTheme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace Qt::StringLiterals;

QString rectText(const QRect& rect) {
    return u"%1,%2 %3x%4"_s.arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// Drains what the service and the layouts queued; the walk itself waits for what it needs.
void drain(int) {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QApplication::processEvents();
    }
}

// Where the walk shows a picture as the conversation's last message, the end of the conversation is in
// view: scrolled to the bottom, the last row whole, no jump button.
QStringList conversationEndProblems(QWidget* window) {
    const auto* pane = window->findChild<ChatMessagePane*>();
    if (!pane || !pane->isVisible()) {
        return {u"no message pane shown"_s};
    }
    QStringList problems;
    if (pane->jumpButton()->isVisible()) {
        problems.append(u"the jump button shows at the conversation's end"_s);
    }
    const QScrollBar* bar = pane->verticalScrollBar();
    if (bar->value() != bar->maximum()) {
        problems.append(u"scrolled %1 short of the bottom"_s.arg(bar->maximum() - bar->value()));
    }
    const QStringList keys = pane->rowKeys();
    const ChatTimelineRow* last = keys.isEmpty() ? nullptr : pane->rowWidget(keys.last());
    if (!last || last->geometry().bottom() >= pane->viewport()->height()) {
        problems.append(u"the last row is cut at the bottom"_s);
    }
    return problems;
}

// Where the call's banner shows, it lies over no control or text, and the texts beside it in its
// strip are whole: not cut, and not elided to make room for it. An open conversation's safety number,
// once it has one, shows whole with its 16 characters; `safetyLines` counts those seen.
QStringList callBannerProblems(QWidget* window, int* safetyLines = nullptr) {
    const auto* banner = window->findChild<CallCompactBanner*>();
    if (!banner || !banner->isVisible()) {
        return {u"no call banner shown"_s};
    }
    QStringList problems = ScreenAudit::covered(banner);
    const QRect band(banner->mapTo(window, QPoint(0, 0)), banner->size());
    for (const ElidedLabel* label : window->findChildren<ElidedLabel*>()) {
        // Only the part on screen: a label scrolled out of a list above it is not beside the banner.
        const QRect part = label->visibleRegion().boundingRect();
        const QRect shown(label->mapTo(window, part.topLeft()), part.size());
        if (label->isVisible() && !shown.isEmpty() && !banner->isAncestorOf(label) &&
            shown.top() < band.bottom() && shown.bottom() > band.top() &&
            label->shownText() != label->text()) {
            problems.append(u"beside the call banner, %1 shows \"%2\" of \"%3\""_s.arg(
                label->objectName(), label->shownText(), label->text()));
        }
    }
    const auto* header = window->findChild<ChatConversationHeaderView*>();
    const auto* safety = header ? qobject_cast<const ElidedLabel*>(header->safetyNumber()) : nullptr;
    if (header && header->isVisible() && safety && !safety->isHidden()) {
        if (safetyLines) {
            ++*safetyLines;
        }
        if (!safety->isVisible() || safety->visibleRegion().boundingRect() != safety->rect() ||
            safety->shownText() != safety->text()) {
            problems.append(u"the safety number shows \"%1\" of \"%2\" in %3 of %4"_s.arg(
                safety->shownText(), safety->text(), rectText(safety->visibleRegion().boundingRect()),
                rectText(safety->rect())));
        }
    }
    return problems;
}

class ScreenAuditTest : public ::testing::Test {
protected:
    ScreenAuditTest() {
        environment = std::make_unique<devlauncher::DevelopmentEnvironment>(
            devlauncher::DevelopmentEnvironment::Options{.dataFolder = folder.filePath(u"data"_s),
                                                         .clock = &clock});
        VelarinApplication::Options options = environment->applicationOptions();
        options.screens = &screens;
        if (options.services) {
            devlauncher::useSilentChatCapture(*options.services);
        }
        application = std::make_unique<VelarinApplication>(std::move(options));
        environment->attach(*application);
        application->show();
    }

    void TearDown() override {
        application.reset();
        drain(0);
    }

    QTemporaryDir folder;
    VirtualClock clock;
    DesktopScreens screens;
    std::unique_ptr<devlauncher::DevelopmentEnvironment> environment;
    std::unique_ptr<VelarinApplication> application;
};

TEST_F(ScreenAuditTest, EveryScreenPassesInBothAppearancesAtDefaultAndMinimumSize) {
    ASSERT_FALSE(environment->failure().has_value());
    MainWindow& main = application->mainWindow();
    const QSize minimum = main.minimumSize().expandedTo(main.minimumSizeHint());
    devlauncher::ScreenTour tour(*environment, *application,
                                 {.windowSizes = {MainWindow::kDefaultSize, minimum}, .settle = drain});
    int stops = 0;
    const QStringList missing = tour.run([&](const devlauncher::ScreenTour::Stop& stop) {
        if (!stop.widget) {
            return;
        }
        ++stops;
        const QStringList keys = SheetKeys::inspect(stop.widget, stop.name);
        EXPECT_TRUE(keys.isEmpty()) << qPrintable(stop.name) << " keys:\n  "
                                    << qPrintable(keys.join(u"\n  "_s));
        QStringList problems = ScreenAudit::inspect(stop.widget, stop.appearance == u"dark"_s);
        if (stop.name.startsWith(u"chat-picture"_s)) {
            problems += conversationEndProblems(stop.widget);
        }
        if (stop.name.contains(u"call-banner"_s)) {
            problems += callBannerProblems(stop.widget);
        }
        EXPECT_TRUE(problems.isEmpty()) << qPrintable(stop.name) << " (" << qPrintable(stop.appearance)
                                        << "):\n  " << qPrintable(problems.join(u"\n  "_s));
    });
    EXPECT_TRUE(missing.isEmpty()) << qPrintable(missing.join(u", "_s));
    // Welcome, registration, the sign-in page, six sections, nine sheets and dialogs, the action
    // page, the detail, the friend request, the chat list, an open conversation and the chat's
    // decision, the three pairing views, settings and a tab that cannot open (a short and a long
    // reason): a walk that silently stopped early would pass everything it skipped.
    EXPECT_GE(stops, 2 * 2 * 27);
}

// The signed-in screens again while a call rings in the tab: the banner takes its room in each
// screen's top strip, over nothing and cutting nothing beside it.
TEST_F(ScreenAuditTest, WithACallTheBannerCoversAndCutsNothingOnAnyScreen) {
    ASSERT_FALSE(environment->failure().has_value());
    MainWindow& main = application->mainWindow();
    const QSize minimum = main.minimumSize().expandedTo(main.minimumSizeHint());
    devlauncher::ScreenTour tour(*environment, *application,
                                 {.windowSizes = {MainWindow::kDefaultSize, minimum},
                                  .settle = drain,
                                  .switchLive = false,
                                  .callActive = true});
    int stops = 0;
    int safetyLines = 0;
    const QStringList missing = tour.run([&](const devlauncher::ScreenTour::Stop& stop) {
        ASSERT_EQ(stop.widget, &main) << qPrintable(stop.name);
        ++stops;
        QStringList problems = ScreenAudit::inspect(stop.widget, stop.appearance == u"dark"_s);
        problems += callBannerProblems(stop.widget, &safetyLines);
        EXPECT_TRUE(problems.isEmpty()) << qPrintable(stop.name) << " (" << qPrintable(stop.appearance)
                                        << "):\n  " << qPrintable(problems.join(u"\n  "_s));
    });
    EXPECT_TRUE(missing.isEmpty()) << qPrintable(missing.join(u", "_s));
    // Six sections, the detail, the friend request, the chat list and the conversation's stops, some
    // with the safety number.
    EXPECT_GE(stops, 2 * 2 * 15);
    EXPECT_GE(safetyLines, 2 * 2);
}

TEST_F(ScreenAuditTest, MainWindowFitsHalfOfAFullHDScreen) {
    MainWindow& main = application->mainWindow();
    EXPECT_LE(main.minimumSize().expandedTo(main.minimumSizeHint()).width(), 1920 / 2);
}

// ---- the audit itself catches each fault it is there for

// A focusable control that draws nothing for its focus.
class SilentControl final : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return {40, 20}; }

protected:
    void paintEvent(QPaintEvent*) override {}
};

struct FaultCase {
    const char* name;
    std::function<void(QWidget* window)> plant; // adds one faulty widget to a correct window
    const char* reported;                       // words the reported problem must contain
};

void PrintTo(const FaultCase& row, std::ostream* out) {
    *out << row.name;
}

class ScreenAuditFaultTest : public ::testing::TestWithParam<FaultCase> {
protected:
    ScreenAuditFaultTest() { QApplication::setPalette(VelarinTheme::lightPalette()); }
};

TEST_P(ScreenAuditFaultTest, PlantedFaultIsReportedAndTheCleanWindowPasses) {
    QWidget window;
    window.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&window);
    column->addWidget(new QLabel(QStringLiteral("Чистый текст"), &window));
    window.resize(320, 200);
    window.show();
    drain(0);
    ASSERT_TRUE(ScreenAudit::inspect(&window, false).isEmpty())
        << qPrintable(ScreenAudit::inspect(&window, false).join(u"\n"_s));

    GetParam().plant(&window);
    drain(0);
    const QStringList problems = ScreenAudit::inspect(&window, false);
    ASSERT_EQ(problems.size(), 1) << qPrintable(problems.join(u"\n"_s));
    EXPECT_TRUE(problems.front().contains(QString::fromUtf8(GetParam().reported)))
        << qPrintable(problems.front());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ScreenAuditFaultTest,
    ::testing::Values(FaultCase{"FaintText",
                                [](QWidget* window) {
                                    auto* label = new QLabel(QStringLiteral("бледный"), window);
                                    QPalette palette = label->palette();
                                    palette.setColor(QPalette::WindowText,
                                                     VelarinTheme::color(VelarinTheme::Role::Canvas, false));
                                    label->setPalette(palette);
                                    window->layout()->addWidget(label);
                                },
                                "contrast"},
                      FaultCase{"CutText",
                                [](QWidget* window) {
                                    auto* label = new QLabel(
                                        QStringLiteral("очень длинная строка, которой мало места"), window);
                                    label->setFixedWidth(40);
                                    window->layout()->addWidget(label);
                                },
                                "cut"},
                      FaultCase{"ControlWithoutFocus",
                                [](QWidget* window) {
                                    auto* control = new SilentControl(window);
                                    control->setFocusPolicy(Qt::StrongFocus);
                                    window->layout()->addWidget(control);
                                },
                                "no visible focus"},
                      FaultCase{"FaintFocusOfAStandardControl",
                                [](QWidget* window) {
                                    // Fusion alone: its focus outline is a shade of the pale selection
                                    // colour.
                                    static QStyle* const fusion =
                                        QStyleFactory::create(QStringLiteral("Fusion"));
                                    auto* field = new QLineEdit(QStringLiteral("поле"), window);
                                    field->setStyle(fusion);
                                    window->layout()->addWidget(field);
                                },
                                "faint focus"},
                      FaultCase{"ColourOfTheOtherAppearance",
                                [](QWidget* window) {
                                    auto* label = new QLabel(QStringLiteral("устаревший"), window);
                                    QPalette palette = label->palette();
                                    // Readable on the light canvas, but a colour only the dark appearance
                                    // has.
                                    palette.setColor(
                                        QPalette::WindowText,
                                        VelarinTheme::color(VelarinTheme::Role::Selection, true));
                                    label->setPalette(palette);
                                    window->layout()->addWidget(label);
                                },
                                "not the theme's"}),
    [](const auto& info) { return std::string(info.param.name); });

// A strip floating over its window covers the label and the button it lies over, partly or whole, and
// nothing beside it or scrolled out from under it.
TEST(ScreenAuditCoverTest, WhatAFloatingStripLiesOverIsReportedAndWhatIsBesideItIsNot) {
    QWidget window;
    auto* label = new QLabel(QStringLiteral("Граф доверия"), &window);
    label->setGeometry(10, 10, 120, 20);
    auto* button = new QPushButton(QStringLiteral("Обновить"), &window);
    button->setGeometry(200, 10, 90, 24);
    auto* beside = new QLabel(QStringLiteral("Приглашения"), &window);
    beside->setGeometry(10, 60, 120, 20);
    auto* clipped = new QWidget(&window);
    clipped->setGeometry(150, 60, 100, 20);
    // Its own part inside `clipped` shows below the strip; the part under the strip is cut away.
    auto* hidden = new QLabel(QStringLiteral("Скрытая"), clipped);
    hidden->setGeometry(0, -30, 100, 50);
    auto* strip = new QWidget(&window);
    strip->setGeometry(100, 0, 150, 40);
    window.resize(320, 120);
    window.show();
    drain(0);

    const QStringList problems = ScreenAudit::covered(strip);
    ASSERT_EQ(problems.size(), 2) << qPrintable(problems.join(u"\n"_s));
    EXPECT_TRUE(problems[0].contains(u"Граф доверия"_s)) << qPrintable(problems[0]);
    EXPECT_TRUE(problems[1].contains(u"Обновить"_s)) << qPrintable(problems[1]);

    strip->move(100, 85);
    EXPECT_TRUE(ScreenAudit::covered(strip).isEmpty())
        << qPrintable(ScreenAudit::covered(strip).join(u"\n"_s));
}

// A symbol drawn once under the dark appearance is light, and lost on the light canvas; drawn in the
// light one's colour it passes.
TEST(ScreenAuditSymbolTest, ASymbolInTheOtherAppearancesColourIsReported) {
    QApplication::setPalette(VelarinTheme::lightPalette());
    for (const bool stale : {false, true}) {
        QWidget window;
        window.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&window);
        auto* symbol = new QLabel(&window);
        const QColor colour = VelarinTheme::color(VelarinTheme::Role::Text, stale);
        symbol->setPixmap(Symbols::icon(Symbols::photo, colour).pixmap(16, 16));
        column->addWidget(symbol);
        window.resize(320, 200);
        window.show();
        drain(0);
        const QStringList problems = ScreenAudit::inspect(&window, false);
        if (stale) {
            ASSERT_EQ(problems.size(), 1) << qPrintable(problems.join(u"\n"_s));
            EXPECT_TRUE(problems.front().contains(u"symbol colour"_s)) << qPrintable(problems.front());
        } else {
            EXPECT_TRUE(problems.isEmpty()) << qPrintable(problems.join(u"\n"_s));
        }
    }
}

} // namespace
