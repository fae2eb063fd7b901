/*
 * Backs request screen tests with an in-memory copy of the account data. Tests fill a list of JSON
 * requests, and each GET of the data path serialises that list together with the friends as they
 * stand at that moment. Signed actions land in handlers that edit the same list, so a change shows
 * in the session only after its next load. Small lookup helpers then let the tests find controls
 * by object name and pick out the actions that were performed.
 */
#pragma once

#include "../live/AccountSessionFixture.h"

#include "core/Uuid.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWidget>

#include <vector>

// A signed-in session with a bound device key whose account data hold the requests and friends the
// test sets. The service side of the three request actions changes those requests as the real one
// does, so every reload after a signed action shows the new state.
class RequestScreensFixture : public AccountSessionFixture {
protected:
    using PerformedAction = testing_support::DevelopmentAccountService::PerformedAction;
    using Response = testing_support::Response;

    RequestScreensFixture() {
        boris = accounts.addAccount(QStringLiteral("boris"));
        vera = accounts.addAccount(QStringLiteral("vera"));
        friends = {{boris, QStringLiteral("Боря")}, {vera, std::nullopt}};
        fake.on("GET", "/mobile/data",
                [this](const testing_support::RecordedRequest&) { return Response::json(200, data()); });
        // A missing or non-boolean "approve" reads as false, so such an action rejects the
        // request.
        accounts.setActionHandler(QStringLiteral("decide_request"), [this](const PerformedAction& done) {
            const bool approve = done.data.value(QStringLiteral("approve")).toBool();
            return decide(done, approve ? QStringLiteral("approved") : QStringLiteral("rejected"));
        });
        accounts.setActionHandler(QStringLiteral("cancel_request"), [this](const PerformedAction& done) {
            return decide(done, QStringLiteral("cancelled"));
        });
        // The recipient is looked up before anything is stored, so an unknown id answers 400 and
        // leaves the list as it was. A known one gets a new pending, outgoing request at the end
        // of the list.
        accounts.setActionHandler(QStringLiteral("create_request"), [this](const PerformedAction& done) {
            const QString recipient = done.data.value(QStringLiteral("recipient_id")).toString();
            const auto* account = accounts.account(recipient);
            if (!account) {
                return Response::json(400, R"({"error":"Получатель не найден."})");
            }
            addRequest(done.data.value(QStringLiteral("title")).toString(), QStringLiteral("pending"),
                       QStringLiteral("outgoing"), *account,
                       done.data.value(QStringLiteral("body")).toString());
            return Response::json(200, "{}");
        });
    }

    // Subclasses drop their views first. Deferred deletions run before the session goes; once it
    // has gone, the resumptions its cancelled waits posted run too, so no suspended frame outlives
    // the test.
    void TearDown() override {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        session.reset();
        // The rounds deliver posted events only. Timers and sockets are not served here, so work
        // that waits for them does not finish in this loop.
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::sendPostedEvents();
        }
        AccountSessionFixture::TearDown();
    }

    // Appends a request to the account data; its id in upper case, as the service may send it.
    QUuid addRequest(const QString& title, const QString& status, const QString& direction,
                     const testing_support::DevelopmentAccountService::Account& other,
                     const QString& body = {}) {
        const QUuid id = QUuid::createUuid();
        // Each request gets the same creation time, so the order of insertion is the only order
        // the data carries.
        requests.push_back(QJsonObject{{QStringLiteral("id"), upperUuid(id)},
                                       {QStringLiteral("title"), title},
                                       {QStringLiteral("body"), body},
                                       {QStringLiteral("status"), status},
                                       {QStringLiteral("direction"), direction},
                                       {QStringLiteral("created_at"), QStringLiteral("2025-01-05T15:04:00Z")},
                                       {QStringLiteral("person"), personJson(other)}});
        return id;
    }

    // The alias comes from the friends list by account id, so an account outside it, such as the
    // signed-in one, is written without an alias.
    [[nodiscard]] QJsonObject
    personJson(const testing_support::DevelopmentAccountService::Account& account) const {
        LivePerson person{.id = account.id,
                          .nickname = account.nickname,
                          .alias = std::nullopt,
                          .shortID = account.shortID,
                          .contactUUID = account.contactUUID,
                          .role = account.role};
        for (const auto& [known, alias] : friends) {
            if (known.id == account.id) {
                person.alias = alias;
            }
        }
        return person.toJson();
    }

    // Built afresh on each call and in the order of the two lists, so tests can edit them directly
    // between loads.
    [[nodiscard]] QByteArray data() const {
        QJsonArray contacts;
        for (const auto& [account, alias] : friends) {
            contacts.append(personJson(account));
        }
        QJsonArray list;
        for (const QJsonObject& request : requests) {
            list.append(request);
        }
        return QJsonDocument(QJsonObject{{QStringLiteral("account"), personJson(anna)},
                                         {QStringLiteral("contacts"), contacts},
                                         {QStringLiteral("contact_requests"), QJsonArray()},
                                         {QStringLiteral("requests"), list}})
            .toJson(QJsonDocument::Compact);
    }

    // Loads the account data again, as any reload would.
    void reload() { ASSERT_TRUE(testing_support::run(session->reload()).ok()); }

    // Returns copies in the order they were performed; an empty list means no action of that kind
    // arrived.
    [[nodiscard]] QList<PerformedAction> performed(const QString& kind) const {
        QList<PerformedAction> found;
        for (const PerformedAction& done : accounts.performedActions()) {
            if (done.kind == kind) {
                found.append(done);
            }
        }
        return found;
    }

    // A miss records a failure but does not end the test, and the null pointer is returned. A
    // caller that goes on to use the result has to allow for that.
    template <class T = QWidget>
    static T* child(const QObject* parent, const char* name) {
        T* found = parent->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Whether the named control is there and would be on screen with its window.
    static bool shows(const QWidget* root, const char* name) {
        // Unlike child(), a missing control is simply false here, so a test can assert its absence
        // without failing.
        const QWidget* found = root->findChild<QWidget*>(QString::fromLatin1(name));
        return found && found->isVisibleTo(root);
    }

    testing_support::DevelopmentAccountService::Account boris;
    testing_support::DevelopmentAccountService::Account vera;
    std::vector<std::pair<testing_support::DevelopmentAccountService::Account, std::optional<QString>>>
        friends;
    // Kept in wire form, so a test can alter one field, remove an entry or repeat an id without
    // going through addRequest().
    std::vector<QJsonObject> requests;

private:
    // Stored ids are upper case and are lowered for the comparison, so the action must carry its
    // id in lower case to match. The first match gets the new status whatever it had before, and
    // an id that matches nothing answers 404 with the list unchanged.
    Response decide(const PerformedAction& done, const QString& status) {
        const QString id = done.data.value(QStringLiteral("id")).toString();
        for (QJsonObject& request : requests) {
            if (request.value(QStringLiteral("id")).toString().toLower() == id) {
                request.insert(QStringLiteral("status"), status);
                return Response::json(200, "{}");
            }
        }
        return Response::json(404, R"({"error":"Заявка не найдена."})");
    }
};
