#pragma once

#include "live/AccountSessionFixture.h"
#include "screens/PeopleView.h"

#include <QAbstractButton>
#include <QLabel>

#include <memory>

// The people screen over a signed-in session with a bound device key, against the stateful fake
// service: Анна is signed in, Борис and Kabir are other accounts.
class PeopleTestFixture : public AccountSessionFixture {
protected:
    using Account = testing_support::DevelopmentAccountService::Account;
    using PerformedAction = testing_support::DevelopmentAccountService::PerformedAction;
    using Response = testing_support::Response;

    PeopleTestFixture() {
        // The screens send real data: the service applies its own rules to it.
        accounts.acceptAnyActionData = false;
        boris = accounts.addAccount(QString::fromUtf8("Борис"));
        kabir = accounts.addAccount(QStringLiteral("Kabir"));
    }

    void TearDown() override {
        view.reset();
        session.reset();
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::sendPostedEvents();
        }
    }

    PeopleView& open(LiveSession& s) {
        view = std::make_unique<PeopleView>(s);
        view->resize(900, 700);
        view->show();
        return *view;
    }

    // Deletes the sheets that closed (deleteLater) now.
    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Reloads the account data as the session does after an action.
    void reload(LiveSession& s) { ASSERT_TRUE(testing_support::run(s.refresh()).ok()); }

    // A signed action of another screen, held by the test at its last step.
    std::shared_ptr<testing_support::Outcome<LiveActionResult>> otherAction(LiveSession& s) {
        return testing_support::start(
            s.action(QStringLiteral("create_invite"), QJsonObject{{QStringLiteral("hours"), 24}}));
    }

    // Waits for the `count`-th performed action and the end of the session's busy state.
    [[nodiscard]] bool actionsDone(LiveSession& s, qsizetype count) {
        return testing_support::waitUntil(
            [&] { return accounts.performedActions().size() >= count && !s.isBusy(); });
    }

    template <class T = QWidget>
    [[nodiscard]] T* child(const QObject* parent, const char* name) const {
        return parent->findChild<T*>(QString::fromLatin1(name));
    }

    template <class T = QWidget>
    [[nodiscard]] QList<T*> children(const QObject* parent, const char* name) const {
        return parent->findChildren<T*>(QString::fromLatin1(name));
    }

    // The texts of the visible labels named `name`, in the order of the rows.
    [[nodiscard]] QStringList texts(const char* name) const {
        QStringList out;
        for (QLabel* label : children<QLabel>(view.get(), name)) {
            if (label->isVisibleTo(view.get())) {
                out.append(label->text());
            }
        }
        return out;
    }

    Account boris;
    Account kabir;
    std::unique_ptr<PeopleView> view;
};
