/*
 * Sets up a trusted client of Alice with a pairing relay, a fake pairing service and one virtual
 * clock behind both, and builds the codes and records that tests feed to them. A tick reaches the
 * service through network(), which turns the relay's string maps into JSON for a client's session,
 * and gets the computer's own request from requestOf() or noRequestExpected(). Records enter the
 * service by post(), as a recorded HTTP request, or by plant(), directly. Test device n gives the
 * same code on each call, so expectations can build it again.
 */
#include "ChatPairingRelayFixture.h"

#include "chat/e2ee/ChatCanonicalJson.h"
#include "chat/e2ee/ChatIdentityTestSupport.h"
#include "chat/e2ee/ChatPairing.h"

#include <QJsonDocument>

ChatPairingRelayFixture::ChatPairingRelayFixture() {
    pairings.setClock(&clock);
    trusted = &client(alice);
    ready(*trusted);
    // The relay serves the account named here; a tick for another account returns without a
    // request.
    relay.reset(alice.id);
    // Drops what the setup itself sent, so that sent() counts from zero in each test.
    fake.clearRequests();
}

ChatPairingRelay::Network ChatPairingRelayFixture::network(ChatStoreClient& c) {
    // Holds a bare session pointer, so the client must outlive the returned function and the ticks
    // that use it.
    return [session = c.session.get()](QString path, QByteArray method,
                                       std::optional<QMap<QString, QString>> body, std::stop_token stop) {
        // Stays empty when the relay gives no body, which keeps "no body" apart from an empty JSON
        // object.
        std::optional<QByteArray> bytes;
        if (body) {
            QJsonObject object;
            for (auto it = body->cbegin(); it != body->cend(); ++it) {
                object.insert(it.key(), it.value());
            }
            bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
        }
        return session->chatJSON(std::move(path), std::move(method), std::move(bytes), stop);
    };
}

ChatPairingRelay::MakeRequest ChatPairingRelayFixture::requestOf(ChatStoreClient& c) {
    return [&c](std::uint64_t identityEpoch, const QString& rootPublicKey) {
        return c.store->automaticPairingRequest(c.accountID, identityEpoch, rootPublicKey);
    };
}

ChatPairingRelay::MakeRequest ChatPairingRelayFixture::noRequestExpected() {
    return [](std::uint64_t, const QString&) -> std::optional<QString> {
        // Does not stop the test: the tick goes on as if this computer had no request of its own.
        ADD_FAILURE() << "the relay asked for an own request";
        return std::nullopt;
    };
}

std::uint64_t ChatPairingRelayFixture::epoch() const {
    return chat.registry(alice.id)->identityEpoch;
}

QString ChatPairingRelayFixture::rootKey() const {
    return ChatE2EE::base64URLEncodedString(chat.registry(alice.id)->rootPublicKey);
}

QString ChatPairingRelayFixture::deviceID(int n) {
    return ChatE2EE::canonicalUUID(ChatIdentityTest::deviceId(n));
}

QString ChatPairingRelayFixture::requestCode(int n) const {
    return requestCode(n, alice.id, epoch());
}

QString ChatPairingRelayFixture::requestCode(int n, const QString& user, std::uint64_t identityEpoch) const {
    return ChatPairing::request(ChatIdentityTest::device(n, QUuid::fromString(user), identityEpoch),
                                QStringLiteral("Компьютер %1").arg(n));
}

QString ChatPairingRelayFixture::authorizedRequestCode(int n) const {
    const ChatE2EE::LocalDevice& parent = *trusted->store->localDevice();
    const ChatE2EE::DeviceBundle authorized =
        parent.authorizing(ChatIdentityTest::device(n, trusted->accountID, epoch()).publicBundle());
    // Starts from the plain code and fills in the parent's ID and signature, so the rest of the
    // device is exactly that of requestCode(n).
    ChatPairing::Request request = ChatPairing::decodeRequest(requestCode(n));
    request.device.parentDeviceID = ChatE2EE::canonicalUUID(parent.deviceID());
    request.device.authorizationSignature =
        ChatE2EE::base64URLEncodedString(*authorized.authorizationSignature());
    return ChatPairing::requestPrefix +
           ChatE2EE::base64URLEncodedString(ChatE2EE::canonicalJsonBytes(request.toJson()));
}

QString ChatPairingRelayFixture::approvalCode(int n) const {
    const ChatE2EE::LocalDevice& parent = *trusted->store->localDevice();
    const auto* registry = chat.registry(alice.id);
    const ChatE2EE::DeviceBundle authorized =
        parent.authorizing(ChatIdentityTest::device(n, trusted->accountID, epoch()).publicBundle());
    // The approval names the registry version that admitting the device would produce: at version
    // 3 it carries 4.
    return ChatPairing::approval(trusted->accountID, epoch(), registry->rootPublicKey, registry->version + 1,
                                 authorized, QStringLiteral("Компьютер %1").arg(n));
}

void ChatPairingRelayFixture::post(const QString& code) {
    const QJsonObject body{{QStringLiteral("request_code"), code}};
    const auto posted = run(trusted->session->chatJSON(QStringLiteral("/mobile/chat/pairings"), "POST",
                                                       QJsonDocument(body).toJson(QJsonDocument::Compact)));
    // A failed assertion leaves this helper but not the calling test, which runs on without the
    // record.
    ASSERT_TRUE(posted.ok()) << errorOf(posted).toStdString();
}

QJsonObject ChatPairingRelayFixture::recordFields(const QString& id, const QString& code,
                                                  const QString& status,
                                                  std::chrono::seconds expiresIn) const {
    // `expiresIn` may be negative, which gives a record that is already expired when planted.
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("request_code"), code},
        {QStringLiteral("status"), status},
        {QStringLiteral("expires_at"),
         clock.wallNow().toUTC().addSecs(expiresIn.count()).toString(Qt::ISODateWithMs)},
    };
}

void ChatPairingRelayFixture::plant(const QString& id, const QString& code, const QString& status) {
    pairings.plantRecord(alice.id, recordFields(id, code, status));
}

ChatPairingRelay::Item ChatPairingRelayFixture::itemOf(const QJsonObject& fields) {
    return ChatPairingRelay::Item::fromJSON(fields);
}

void ChatPairingRelayFixture::tick() {
    tick(relay, *trusted, requestOf(*trusted));
}

void ChatPairingRelayFixture::tick(ChatPairingRelay& on, ChatStoreClient& c,
                                   ChatPairingRelay::MakeRequest makeRequest) {
    const auto ticked = run(on.tick(alice.id, std::move(makeRequest), network(c)));
    // A refused inbox still passes here: the relay keeps its text in error() and the task itself
    // succeeds, so tests of refusals must look at error().
    ASSERT_TRUE(ticked.ok()) << errorOf(ticked).toStdString();
}

QString ChatPairingRelayFixture::invalidField(const QString& word) {
    return QStringLiteral("Некорректное поле E2EE: %1.").arg(word);
}

int ChatPairingRelayFixture::sent(const QByteArray& method, const QByteArray& path) const {
    // Counts since the last clearRequests(), the fixture's own posts included.
    return int(fake.requestsTo(method, path).size());
}
