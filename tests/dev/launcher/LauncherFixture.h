#pragma once

#include "dev/launcher/ConfirmationLauncher.h"
#include "dev/launcher/ConfirmationPage.h"
#include "dev/launcher/DevelopmentEnvironment.h"
#include "dev/service/DevelopmentAccountService.h"

#include "support/Coro.h"
#include "support/VirtualClock.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// The development environment in a temporary data folder, on virtual time, with two accounts of
// the test's own (no seeding, so every test knows exactly who is there).
class LauncherFixture : public ::testing::Test {
protected:
    using Account = devservice::DevelopmentAccountService::Account;

    LauncherFixture() {
        environment = std::make_unique<devlauncher::DevelopmentEnvironment>(
            devlauncher::DevelopmentEnvironment::Options{
                .dataFolder = folder.filePath(QStringLiteral("data")), .clock = &clock, .seed = false});
        anna = environment->accounts().addAccount(QStringLiteral("Анна"), QStringLiteral("admin"));
        boris = environment->accounts().addAccount(QStringLiteral("Борис"));
    }

    static void drainPostedEvents() {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::sendPostedEvents();
        }
    }

    // The page the launcher opened last and still shows; waits for it, and for its activation.
    devlauncher::ConfirmationPage* waitForPage() {
        devlauncher::ConfirmationPage* page = nullptr;
        testing_support::waitUntil([&] {
            const auto pages = environment->confirmations().openPages();
            page = pages.isEmpty() ? nullptr : pages.back();
            return page != nullptr;
        });
        return waitForActivation(page);
    }

    // The platform activates a shown window through a queued event. A window answered and gone
    // before that event arrives leaves it naming no window: the application turns inactive, and
    // every tab's chats lock and forget what they showed. Returns the window, or null once it went.
    template <class Window>
    static Window* waitForActivation(Window* window) {
        const QPointer<Window> shown(window);
        if (shown) {
            testing_support::waitUntil(
                [&] { return !shown || QGuiApplication::focusWindow() == shown->windowHandle(); }, 2000);
        }
        return shown.data();
    }

    static void click(devlauncher::ConfirmationPage* page, const char* buttonName) {
        auto* button = page->findChild<QPushButton*>(QLatin1StringView(buttonName));
        ASSERT_NE(button, nullptr) << buttonName;
        ASSERT_TRUE(button->isEnabled()) << buttonName;
        button->click();
    }

    QTemporaryDir folder;
    VirtualClock clock;
    std::unique_ptr<devlauncher::DevelopmentEnvironment> environment;
    Account anna;
    Account boris;
};
