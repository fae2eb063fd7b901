/*
 * Assembles simulated computers for the chat store tests, each with its own signed-in session,
 * keychain, folders and store. The clients share one fake service and one clock, so what one
 * computer registers is visible to the others, and clearing the recorded requests clears them for
 * all. A client is built around a keychain, its session is restored, and only then does it get a
 * store; its identity is a separate later step. That step must have run on a computer before a
 * second one can be derived from it, because the new device is authorised by the first one's local
 * device.
 */
#include "ChatStoreFixture.h"

#include "dev/service/DevelopmentNetwork.h"
#include "net/HttpSession.h"

#include "support/InMemoryCredentialStore.h"
#include "support/InMemoryUserDefaults.h"
#include "support/SessionDoubles.h"

#include <QDir>

namespace {

// One set of defaults for every session: the store never reads them.
InMemoryUserDefaults& sharedDefaults() {
    // Built on first use and kept until the program ends, so the pointer handed to each session
    // outlives every fixture.
    static InMemoryUserDefaults defaults;
    return defaults;
}

} // namespace

QString ChatStoreClient::uploadRoot() const {
    return QDir(folders->path()).filePath(QStringLiteral("cache/VelarinChatEncrypted"));
}

QString ChatStoreClient::openedRoot() const {
    return QDir(folders->path()).filePath(QStringLiteral("data/VelarinChatOpened"));
}

// Looks the item up under the pair of service name and canonical account ID. An absent item gives
// nullopt, which stays distinct from an item stored with empty bytes.
std::optional<QByteArray> ChatStoreClient::item(const QString& kind) const {
    const auto found =
        keychain->items.constFind({ChatKeychain::service(kind), ChatE2EE::canonicalUUID(accountID)});
    if (found == keychain->items.cend()) {
        return std::nullopt;
    }
    return *found;
}

ChatStoreFixture::ChatStoreFixture() {
    accounts.setClock(&clock);
    alice = accounts.addAccount(QStringLiteral("Алиса"));
    bob = accounts.addAccount(QStringLiteral("Борис"));
    accounts.addContact(alice.id, bob.id);
}

// Stores first (they hold their sessions), then sessions, while the fake service still runs.
ChatStoreFixture::~ChatStoreFixture() {
    // Every store goes before any session is destroyed, since each store was built on a reference
    // to its client's session.
    for (auto& c : clients) {
        c->store.reset();
    }
    clients.clear();
}

ChatStoreClient& ChatStoreFixture::client(const Account& account) {
    return clientWithKeychain(account, std::make_shared<testing_support::InMemoryKeychain>());
}

ChatStoreClient&
ChatStoreFixture::clientWithKeychain(const Account& account,
                                     std::shared_ptr<testing_support::InMemoryKeychain> keychain) {
    auto c = std::make_unique<ChatStoreClient>();
    c->accountID = QUuid::fromString(account.id);
    c->keychain = std::move(keychain);
    c->folders = std::make_unique<QTemporaryDir>();
    c->hostName = std::make_shared<std::optional<QString>>(QStringLiteral("Test computer"));

    auto credentials = std::make_unique<InMemoryCredentialStore>();
    // The plain pointer is taken before ownership moves into the session's dependencies, and is
    // valid only while that session lives.
    c->credentials = credentials.get();
    credentials->setToken(accounts.issueToken(account.id));
    c->networking = std::make_shared<HttpSession>(
        clock, std::make_unique<devservice::DevelopmentNetwork>(LiveSession::origin(), fake));
    LiveSession::Dependencies deps;
    deps.clock = &clock;
    deps.credentialStore = std::move(credentials);
    deps.deviceKey = std::make_unique<FakeDeviceKey>();
    deps.authorizer = std::make_unique<FakeWebAuthorizer>();
    deps.networking = c->networking;
    deps.defaults = &sharedDefaults();
    c->session = std::make_unique<LiveSession>(QUuid::createUuid(), std::move(deps));
    // The token must already be in the credential store here. These checks are EXPECT because
    // ASSERT returns without a value, which a function returning a reference cannot do.
    const auto restored = run(c->session->restore());
    EXPECT_TRUE(restored.ok()) << errorOf(restored).toStdString();
    EXPECT_TRUE(c->session->snapshot().has_value());

    clients.push_back(std::move(c));
    // Clients live on the heap behind unique_ptr, so this reference stays good when the vector
    // grows with later clients.
    ChatStoreClient& made = *clients.back();
    restart(made);
    fake.clearRequests();
    return made;
}

void ChatStoreFixture::restart(ChatStoreClient& c) {
    // Dropped before the new store is built; assignment alone would construct the replacement
    // while the old one still used the same session and keychain.
    c.store.reset();
    ChatStore::Environment environment;
    environment.keychain = c.keychain;
    environment.clock = &clock;
    environment.uploadChunkRoot = c.uploadRoot();
    environment.openedMediaRoot = c.openedRoot();
    // Captures the shared pointer, not the text, so a test can change the name later and the
    // running store sees it at its next call.
    environment.hostName = [name = c.hostName] { return *name; };
    c.store = std::make_unique<ChatStore>(*c.session, std::move(environment));
}

// Loading comes first, so that establishing starts from what the keychain already holds. A failed
// ASSERT leaves only this method; the caller carries on.
void ChatStoreFixture::ready(ChatStoreClient& c) {
    Peer::loadPersistedIdentity(*c.store, c.accountID);
    const auto established = run(Peer::establishOwnIdentity(*c.store, c.accountID));
    ASSERT_TRUE(established.ok()) << errorOf(established).toStdString();
}

ChatStoreClient& ChatStoreFixture::secondDevice(ChatStoreClient& first) {
    const auto& parent = first.store->localDevice();
    EXPECT_TRUE(parent.has_value()) << "the first computer must be ready";
    const ChatE2EE::LocalDevice device =
        ChatE2EE::LocalDevice::create(first.accountID, parent->identityEpoch());
    const QString accountText = ChatE2EE::canonicalUUID(first.accountID);
    // Registered before the registry is read below, so the pinned checkpoint carries the version
    // that follows this addition.
    EXPECT_NE(chat.addDevice(accountText, parent->authorizing(device)), 0u);

    // What a completed pairing leaves in the new computer's keychain: its device and the account's
    // pinned root with a checkpoint at the version the pairing was approved at.
    auto keychain = std::make_shared<testing_support::InMemoryKeychain>();
    const ChatKeychain items(keychain);
    items.saveDevice(device, first.accountID);
    PersistedState trust;
    const auto* registry = chat.registry(accountText);
    trust.pins.insert(accountText, PinRecord{qint64(registry->identityEpoch),
                                             ChatE2EE::base64URLEncodedString(registry->rootPublicKey)});
    trust.checkpoints.insert(accountText, CheckpointRecord{registry->version, {}});
    items.saveState(trust, first.accountID);
    // Forgets the seeding writes above, so the recorded calls begin with the second computer's
    // own.
    keychain->calls.clear();

    const Account* account = accounts.account(accountText);
    ChatStoreClient& second = clientWithKeychain(*account, std::move(keychain));
    ready(second);
    // Building the client already cleared the requests, but making it ready comes after that and
    // can send more.
    fake.clearRequests();
    return second;
}

// Copies the service's registry directly, without a request, so nothing is recorded and changing
// the result leaves the service untouched. An unknown user marks the test failed and yields a
// default answer.
ChatRecords::BundleResponse ChatStoreFixture::registryAnswer(const QString& userID) const {
    ChatRecords::BundleResponse answer;
    const auto* registry = chat.registry(userID);
    if (!registry) {
        ADD_FAILURE() << "no registry for " << userID.toStdString();
        return answer;
    }
    answer.userID = registry->userID;
    answer.identityEpoch = qint64(registry->identityEpoch);
    answer.rootPublicKey = ChatE2EE::base64URLEncodedString(registry->rootPublicKey);
    answer.registryVersion = qint64(registry->version);
    for (const auto& device : registry->devices) {
        ChatRecords::PublicDeviceResponse entry;
        entry.deviceID = device.deviceID;
        entry.protocolVersion = device.protocolVersion;
        entry.identityPublicKey = ChatE2EE::base64URLEncodedString(device.identityPublicKey);
        entry.signedPrekeyID = device.signedPrekeyID;
        entry.signedPrekey = ChatE2EE::base64URLEncodedString(device.signedPrekey);
        entry.signedPrekeySignature = ChatE2EE::base64URLEncodedString(device.signedPrekeySignature);
        entry.bundleSignature = ChatE2EE::base64URLEncodedString(device.bundleSignature);
        entry.parentDeviceID = device.parentDeviceID;
        // An absent signature leaves the field at its default instead of encoding empty bytes.
        if (device.authorizationSignature) {
            entry.authorizationSignature = ChatE2EE::base64URLEncodedString(*device.authorizationSignature);
        }
        entry.registryVersion = qint64(device.registryVersion);
        // Revoked devices stay in the list, flagged, with their revocation details alongside.
        entry.revoked = device.revoked();
        entry.revokedByDeviceID = device.revokedByDeviceID;
        if (device.revocationSignature) {
            entry.revocationSignature = ChatE2EE::base64URLEncodedString(*device.revocationSignature);
        }
        if (device.revocationRegistryVersion) {
            entry.revocationRegistryVersion = qint64(*device.revocationRegistryVersion);
        }
        answer.devices.push_back(std::move(entry));
    }
    return answer;
}
