#pragma once

#include "live/LiveSession.h"
#include "net/HttpSession.h"

#include "support/Coro.h"
#include "support/DevelopmentService.h"
#include "support/InMemoryCredentialStore.h"
#include "support/InMemoryUserDefaults.h"
#include "support/SessionDoubles.h"
#include "support/DevelopmentNetwork.h"
#include "support/VirtualClock.h"

#include <QByteArray>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

// One request of a test snapshot: id, status and direction as on the wire.
struct SnapshotRequest {
    const char* id;
    const char* status;
    const char* direction;
};

// A "/mobile/data" answer of account `accountID` with these requests and friend request ids.
inline QByteArray snapshotJson(const std::vector<SnapshotRequest>& requests = {},
                               const std::vector<const char*>& contactRequests = {},
                               const QByteArray& accountID = "u1") {
    const QByteArray person = R"({"id":"p1","nickname":"Борис","short_id":"B1",)"
                              R"("contact_uuid":"7d1e2f30-4a5b-4c6d-8e9f-0a1b2c3d4e5f"})";
    QList<QByteArray> requestItems;
    for (const SnapshotRequest& request : requests) {
        requestItems.append(QByteArray(R"({"id":")") + request.id + R"(","title":"Доступ","body":"",)" +
                            R"("status":")" + request.status + R"(","direction":")" + request.direction +
                            R"(","created_at":"2026-11-30T10:00:00Z","person":)" + person + "}");
    }
    QList<QByteArray> contactItems;
    for (const char* id : contactRequests) {
        contactItems.append(QByteArray(R"({"id":")") + id + R"(","sender":)" + person + "}");
    }
    return QByteArray(R"({"account":{"id":")") + accountID +
           R"(","nickname":"Анна","short_id":"A1","contact_uuid":"5f0c3d7e-8a41-4b2e-9c6d-1e2f3a4b5c6d"},)" +
           R"("contacts":[],"contact_requests":[)" + contactItems.join(',') + R"(],"requests":[)" +
           requestItems.join(',') + "]}";
}

inline LiveSnapshot snapshotOf(const std::vector<SnapshotRequest>& requests = {},
                               const std::vector<const char*>& contactRequests = {},
                               const QByteArray& accountID = "u1") {
    return decodeSnapshot(snapshotJson(requests, contactRequests, accountID));
}

// Real sessions that talk HTTP to the fake service, in virtual time.
class ShellTestSessions {
public:
    ShellTestSessions(VirtualClock& clock, testing_support::DevelopmentService& fake)
        : m_clock(clock)
        , m_fake(fake) {}

    // A session that has restored `storedToken` (none: signed out) and, with a token, loaded the
    // fake's account data if it answers.
    LiveSession& restored(std::optional<QString> storedToken) {
        LiveSession::Dependencies deps;
        deps.clock = &m_clock;
        deps.credentialStore = std::make_unique<InMemoryCredentialStore>(std::move(storedToken));
        deps.deviceKey = std::make_unique<FakeDeviceKey>();
        deps.authorizer = std::make_unique<FakeWebAuthorizer>();
        deps.networking = std::make_shared<HttpSession>(
            m_clock, std::make_unique<testing_support::DevelopmentNetwork>(LiveSession::origin(), m_fake));
        deps.defaults = &m_defaults;
        m_sessions.push_back(std::make_unique<LiveSession>(QUuid::createUuid(), std::move(deps)));
        LiveSession& session = *m_sessions.back();
        EXPECT_TRUE(testing_support::run(session.restore()).ok());
        return session;
    }

    LiveSession& signedIn(const QString& token = QStringLiteral("tok-1")) {
        LiveSession& session = restored(token);
        EXPECT_TRUE(session.snapshot().has_value());
        return session;
    }

    // Drops a session as a closed tab would.
    void release(LiveSession& session) {
        std::erase_if(m_sessions, [&](const auto& owned) { return owned.get() == &session; });
    }

private:
    VirtualClock& m_clock;
    testing_support::DevelopmentService& m_fake;
    InMemoryUserDefaults m_defaults; // the sessions' own flags, not the notification baselines
    std::vector<std::unique_ptr<LiveSession>> m_sessions;
};
