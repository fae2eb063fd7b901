#pragma once

#include "screens/DesktopRootView.h"
#include "screens/SidebarView.h"

#include "shell/AccountTabFixture.h"

#include <QListWidget>

#include <memory>

// One signed-in tab over the stateful fake service, and its signed-in view on screen.
class RootViewFixture : public AccountTabFixture {
protected:
    void TearDown() override {
        view.reset();
        AccountTabFixture::TearDown();
    }

    // The tab of `account`, signed in earlier and accepted, its account data loaded.
    AccountTab& signedInTab(const testing_support::DevelopmentAccountService::Account& account) {
        const auto records = storeCatalog(1);
        storeToken(records[0], account);
        startedTabs({{0, account.id}});
        tab = tabs->tabs().at(0);
        EXPECT_TRUE(testing_support::waitUntil([&] { return tab->session().snapshot().has_value(); }));
        // Only the view's own refreshes reach the service: the tab's notification poll ends after its
        // first pass, which lands before the tests script or count requests.
        EXPECT_TRUE(testing_support::waitUntil([&] { return notifications->lastCheckedAt().has_value(); }));
        notifications->stop(tab->id());
        drainPostedEvents();
        fake.clearRequests();
        return *tab;
    }

    DesktopRootView& showRoot() {
        view = std::make_unique<DesktopRootView>(*tab, notifications.get());
        view->resize(1100, 700);
        view->show();
        return *view;
    }

    [[nodiscard]] QStringList rows() const {
        QStringList titles;
        const QListWidget* list = view->sidebar()->list();
        for (int index = 0; index < list->count(); ++index) {
            titles.append(list->item(index)->text());
        }
        return titles;
    }

    [[nodiscard]] QString highlighted() const {
        const QListWidgetItem* current = view->sidebar()->list()->currentItem();
        return current && current->isSelected() ? current->text() : QString();
    }

    [[nodiscard]] int badgeOf(const QString& title) const {
        const QListWidget* list = view->sidebar()->list();
        for (int index = 0; index < list->count(); ++index) {
            if (list->item(index)->text() == title) {
                return list->item(index)->data(SidebarView::kBadgeRole).toInt();
            }
        }
        return -1;
    }

    // Selects a row as a click does.
    void click(const QString& title) {
        QListWidget* list = view->sidebar()->list();
        const auto found = list->findItems(title, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << title.toStdString();
        list->setCurrentItem(found.front());
    }

    AccountTab* tab = nullptr;
    std::unique_ptr<DesktopRootView> view;
};
