/*
 * Wires the fake service, with its account and chat sides, to the product's HTTP session and gives
 * tests helpers for talking to it as a chosen user. The constructor makes three accounts and keeps
 * their tokens; start() looks up the token for a request, call() runs the event loop until the
 * response is in, and post(), bootstrap() and registryOf() build on call(). Other helpers
 * translate between protocol objects and JSON: bundles into request bodies, and registry answers
 * back into devices that the protocol library verifies.
 */
#pragma once

#include "dev/service/DevelopmentAccountService.h"
#include "dev/service/DevelopmentChatService.h"
#include "dev/service/DevelopmentService.h"
#include "dev/service/DevelopmentNetwork.h"

#include "chat/e2ee/ChatDeviceIdentity.h"
#include "chat/e2ee/ChatE2EE.h"
#include "chat/e2ee/ChatRegistry.h"
#include "live/LiveSession.h"
#include "net/HttpSession.h"

#include "chat/e2ee/ChatIdentityTestSupport.h"
#include "support/Coro.h"
#include "support/VirtualClock.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <gtest/gtest.h>

// Real HTTP on loopback, through the product's HTTP session, to the chat side of the fake service.
// Users are accounts of the account side with tokens it issued; devices are the deterministic ones of
// the protocol tests, at identity epoch 1.
class DevelopmentChatServiceFixture : public ::testing::Test {
public:
    // Status 0 means that no response arrived. A body that is not a JSON object reads as an empty
    // object, so code() is then an empty string, as it is for an answer without an error.
    struct Answer {
        int status = 0;
        QByteArray body;
        [[nodiscard]] QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
        [[nodiscard]] QString code() const {
            return json()
                .value(QLatin1StringView("error"))
                .toObject()
                .value(QLatin1StringView("code"))
                .toString();
        }
    };

    // The users of the running test: accounts of the account side, whose ids are canonical UUIDs.
    // Static so that the tables' rows can name them.
    static inline QString kAlice;
    static inline QString kBob;
    static inline QString kCarol;

protected:
    // GoogleTest builds a new fixture for each test, so the static ids are overwritten every time.
    // Table rows must read them while a test runs, not when the table is built. Members are
    // initialised before this body, so accounts and tokens are ready for use.
    DevelopmentChatServiceFixture() {
        kAlice = accounts.addAccount(QStringLiteral("Алиса")).id;
        kBob = accounts.addAccount(QStringLiteral("Борис")).id;
        kCarol = accounts.addAccount(QStringLiteral("Вера")).id;
        tokens.insert(kAlice, accounts.issueToken(kAlice));
        tokens.insert(kBob, accounts.issueToken(kBob));
        tokens.insert(kCarol, accounts.issueToken(kCarol));
    }

public:
    // The identity depends on both the number and the user, so the id must already be set when
    // this is called.
    static ChatE2EE::LocalDevice device(int n, const QString& user) {
        return ChatIdentityTest::device(n, QUuid(user), 1);
    }
    static QString idOf(const ChatE2EE::LocalDevice& d) { return ChatE2EE::canonicalUUID(d.deviceID()); }

    // The device body as the client writes it.
    static QJsonObject deviceBody(const ChatE2EE::DeviceBundle& b,
                                  const QString& label = QStringLiteral("Mac")) {
        // User, epoch, parent and authorization are not part of this object; registrationBody puts
        // the last three beside it. The label comes from the caller because it is not in the
        // bundle.
        return {
            {QStringLiteral("device_id"), ChatE2EE::canonicalUUID(b.deviceID())},
            {QStringLiteral("protocol_version"), qint64(b.protocolVersion())},
            {QStringLiteral("identity_public_key"), ChatE2EE::base64URLEncodedString(b.identityPublicKey())},
            {QStringLiteral("signed_prekey_id"), qint64(b.signedPrekeyID())},
            {QStringLiteral("signed_prekey"), ChatE2EE::base64URLEncodedString(b.signedPrekey())},
            {QStringLiteral("signed_prekey_signature"),
             ChatE2EE::base64URLEncodedString(b.signedPrekeySignature())},
            {QStringLiteral("bundle_signature"), ChatE2EE::base64URLEncodedString(b.bundleSignature())},
            {QStringLiteral("label"), label},
        };
    }

    // The bundle must be one authorized by a parent device: both optionals are dereferenced
    // unchecked, so a genesis bundle must not be passed.
    static QJsonObject registrationBody(const ChatE2EE::DeviceBundle& authorized, std::uint64_t epoch,
                                        std::uint64_t expectedVersion) {
        return {
            {QStringLiteral("identity_epoch"), qint64(epoch)},
            {QStringLiteral("expected_registry_version"), qint64(expectedVersion)},
            {QStringLiteral("parent_device_id"), ChatE2EE::canonicalUUID(*authorized.parentDeviceID())},
            {QStringLiteral("authorization_signature"),
             ChatE2EE::base64URLEncodedString(*authorized.authorizationSignature())},
            {QStringLiteral("device"), deviceBody(authorized)},
        };
    }

protected:
    // Starts the request; the outcome fills in as the event loop runs.
    std::shared_ptr<testing_support::Outcome<HttpSession::Response>>
    start(const QString& user, const QByteArray& method, const QString& pathAndQuery,
          std::optional<QByteArray> body = std::nullopt, QList<HttpSession::Header> headers = {}) {
        HttpSession::Request request;
        request.url = LiveSession::origin().resolved(QUrl(pathAndQuery));
        request.method = method;
        request.headers = std::move(headers);
        // A user without a stored token yields "Bearer " with nothing after it, so the request
        // still goes out, but without credentials.
        request.headers.append(HttpSession::Header("Authorization", "Bearer " + tokens.value(user).toUtf8()));
        // A body that is present but empty still gets the content type, unlike no body at all. Raw
        // chunk bytes are labelled as JSON too.
        if (body) {
            request.body = *body;
            request.headers.append(HttpSession::Header("Content-Type", "application/json"));
        }
        return testing_support::start(http.send(std::move(request), {}));
    }

    Answer call(const QString& user, const QByteArray& method, const QString& pathAndQuery,
                std::optional<QByteArray> body = std::nullopt, QList<HttpSession::Header> headers = {}) {
        const auto outcome = start(user, method, pathAndQuery, std::move(body), std::move(headers));
        // EXPECT is used because ASSERT needs a function returning void. A timeout is therefore
        // recorded and execution goes on, which is why the value is tested before it is read.
        EXPECT_TRUE(testing_support::waitUntil([&] { return outcome->finished; }));
        // Means that a response arrived, whatever its status: refusals such as 404 come back as
        // ordinary answers for the test to examine.
        EXPECT_TRUE(outcome->ok()) << pathAndQuery.toStdString();
        if (!outcome->value) {
            return {};
        }
        return Answer{outcome->value->status, outcome->value->body};
    }

    Answer post(const QString& user, const QString& path, const QJsonObject& body) {
        return call(user, "POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact));
    }

    Answer bootstrap(const QString& user, const ChatE2EE::LocalDevice& genesis) {
        return post(user, QStringLiteral("/mobile/chat/devices/bootstrap"),
                    {{QStringLiteral("device"), deviceBody(genesis.publicBundle())}});
    }

    // The asker's token is sent while the query names the user whose registry is wanted, so one
    // user can look up another.
    Answer registryOf(const QString& asker, const QString& user) {
        return call(asker, "GET", QStringLiteral("/mobile/chat/devices?user_id=") + user);
    }

public:
    // Verifies a registry answer from scratch with the protocol library, pinned to its own root.
    static ChatE2EE::VerifiedRegistry verified(const QJsonObject& answer) {
        const QUuid user(answer.value(QLatin1StringView("user_id")).toString());
        const auto epoch = std::uint64_t(answer.value(QLatin1StringView("identity_epoch")).toInteger());
        const QByteArray root =
            ChatE2EE::decodeBase64URL(answer.value(QLatin1StringView("root_public_key")).toString(), 32);
        QList<ChatE2EE::RegistryDevice> devices;
        for (const QJsonValue& item : answer.value(QLatin1StringView("devices")).toArray()) {
            const QJsonObject d = item.toObject();
            const auto text = [&](const char* key) { return d.value(QLatin1StringView(key)).toString(); };
            const auto bytes = [&](const char* key, qsizetype n) {
                return ChatE2EE::decodeBase64URL(text(key), n);
            };
            std::optional<QUuid> parent;
            std::optional<QByteArray> authorization;
            // Parent and signature are read as a pair, keyed on the parent alone. A genesis device
            // has neither, and both optionals stay empty.
            if (d.contains(QLatin1StringView("parent_device_id"))) {
                parent = ChatE2EE::parseCanonicalUUID(text("parent_device_id"));
                authorization = bytes("authorization_signature", 64);
            }
            // User and epoch come from the top of the answer, not from the device entry, so each
            // bundle is checked against the registry it was served in.
            const ChatE2EE::DeviceBundle bundle(
                user, epoch, ChatE2EE::parseCanonicalUUID(text("device_id")),
                std::uint32_t(d.value(QLatin1StringView("protocol_version")).toInteger()),
                bytes("identity_public_key", 32),
                std::uint32_t(d.value(QLatin1StringView("signed_prekey_id")).toInteger()),
                bytes("signed_prekey", 32), bytes("signed_prekey_signature", 64),
                bytes("bundle_signature", 64), parent, authorization);
            std::optional<ChatE2EE::RevocationProof> revocation;
            // A missing flag reads as false. The revoked device is taken from the bundle itself,
            // so a proof made for another device would not verify here.
            if (d.value(QLatin1StringView("revoked")).toBool()) {
                revocation.emplace(
                    ChatE2EE::parseCanonicalUUID(text("revoked_by_device_id")), bundle.deviceID(),
                    std::uint64_t(d.value(QLatin1StringView("revocation_registry_version")).toInteger()),
                    bytes("revocation_signature", 64));
            }
            devices.append(ChatE2EE::RegistryDevice(
                bundle, std::uint64_t(d.value(QLatin1StringView("registry_version")).toInteger()),
                revocation));
        }
        // The same bytes serve as pin and as served root, and the checkpoint is a fresh one. This
        // shows that the answer is consistent in itself, not that its root is the expected one or
        // that it continues an earlier answer; tests must compare those themselves.
        return ChatE2EE::verifyRegistry(
            ChatE2EE::RootPin(user, epoch, root), root,
            std::uint64_t(answer.value(QLatin1StringView("registry_version")).toInteger()),
            ChatE2EE::RegistryCheckpoint(user, epoch), devices);
    }

    // Gives base64url text of the raw digest, not hex, which is the form the upload requests
    // carry.
    static QString sha256Text(const QByteArray& bytes) {
        return ChatE2EE::base64URLEncodedString(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    }

protected:
    // Declaration order matters here: accounts is built from fake, chat from both, and http from
    // clock and fake. Destruction runs in reverse, so the session goes before the services it
    // talks to.
    VirtualClock clock;
    devservice::DevelopmentService fake;
    devservice::DevelopmentAccountService accounts{fake};
    devservice::DevelopmentChatService chat{fake, accounts};
    HttpSession http{clock, std::make_unique<devservice::DevelopmentNetwork>(LiveSession::origin(), fake)};
    QHash<QString, QString> tokens;
};
