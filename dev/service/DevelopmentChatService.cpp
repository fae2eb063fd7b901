/*
 * Keeps the registries of chat devices in memory and binds the chat routes of a DevelopmentService
 * to member functions. A live request goes from the service's callback to dispatch, which lets the
 * switches refuse it or name the caller and then runs the handler; answer sends a held request
 * down the same path after looking its handler up. Every change to a registry, by route or by test
 * setup, is built as a separate candidate and stored once chainHolds accepts it, so a refused
 * change leaves the old state in place. The route handlers answer refusals to the client, while
 * the setup methods report them as problems.
 */
#include "dev/service/DevelopmentChatService.h"

#include "dev/service/DevelopmentAccountService.h"
#include "dev/service/DevelopmentChatBindingService.h"
#include "dev/service/DevelopmentChatServiceWire_p.h"
#include "dev/service/ProblemReporter.h"

#include "chat/e2ee/ChatRegistry.h"

#include <QJsonArray>

#include <algorithm>
#include <limits>

namespace devservice {

using namespace chatwire;

namespace {

// Bounds the integers later cast to std::uint32_t. Without it 4294967296 would wrap to 0 in the
// cast.
constexpr std::int64_t kMaxUInt32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kMaxVersion = std::int64_t(1) << 53; // exact in a JSON number
constexpr qsizetype kKeySize = 32;
constexpr qsizetype kSignatureSize = 64;
constexpr qsizetype kMaxLabelLength = 256;

Response chatsNotSetUp() {
    return DevelopmentChatService::error(404, QStringLiteral("not_found"),
                                         QStringLiteral("Защищённые чаты пользователя не настроены."));
}

// Bootstrap gives this answer both for a body that cannot be read and for a device whose chain
// fails. Registration uses it for the unreadable body alone and answers a failed chain with
// "invalid_authorization".
Response invalidDevice() {
    return DevelopmentChatService::error(400, QStringLiteral("invalid_device"),
                                         QStringLiteral("Некорректное устройство."));
}

Response staleRegistry() {
    return DevelopmentChatService::error(409, QStringLiteral("stale_registry"),
                                         QStringLiteral("Реестр устройств изменился. Повторите запрос."));
}

// The device body both device routes carry; parent and authorization come from the registration.
std::optional<DevelopmentChatService::Device> deviceFromBody(const QJsonValue& value) {
    // Fields are all parsed first and judged together below, so one bad field rejects the whole
    // device and no partly filled Device gets out. Parent and authorization keys inside this
    // object are ignored.
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject body = value.toObject();
    DevelopmentChatService::Device device;
    // A missing or non-string id turns into an empty string here, which the canonical UUID check
    // below refuses.
    device.deviceID = body.value(QLatin1StringView("device_id")).toString();
    const auto version = integer(body.value(QLatin1StringView("protocol_version")), 0, kMaxUInt32);
    const auto identity = base64Url(body.value(QLatin1StringView("identity_public_key")), kKeySize);
    const auto prekeyID = integer(body.value(QLatin1StringView("signed_prekey_id")), 0, kMaxUInt32);
    const auto prekey = base64Url(body.value(QLatin1StringView("signed_prekey")), kKeySize);
    const auto prekeySignature =
        base64Url(body.value(QLatin1StringView("signed_prekey_signature")), kSignatureSize);
    const auto bundleSignature = base64Url(body.value(QLatin1StringView("bundle_signature")), kSignatureSize);
    const QJsonValue label = body.value(QLatin1StringView("label"));
    // The label has to be present as a string but may be empty. Its length counts UTF-16 units:
    // 256 pass, 257 are refused.
    if (!isCanonicalUuid(device.deviceID) || !version || !identity || !prekeyID || !prekey ||
        !prekeySignature || !bundleSignature || !label.isString() ||
        label.toString().size() > kMaxLabelLength) {
        return std::nullopt;
    }
    device.protocolVersion = std::uint32_t(*version);
    device.identityPublicKey = *identity;
    device.signedPrekeyID = std::uint32_t(*prekeyID);
    device.signedPrekey = *prekey;
    device.signedPrekeySignature = *prekeySignature;
    device.bundleSignature = *bundleSignature;
    device.label = label.toString();
    return device;
}

// Rebuilds the protocol library's bundle from a stored device. A Device holds neither user nor
// epoch, so both come from the registry it sits in; a device is therefore verified as belonging to
// that registry's user and epoch, whatever its signer had in mind.
ChatE2EE::DeviceBundle bundleOf(const DevelopmentChatService::Registry& registry,
                                const DevelopmentChatService::Device& d) {
    std::optional<QUuid> parent;
    if (d.parentDeviceID) {
        parent = QUuid(*d.parentDeviceID);
    }
    return ChatE2EE::DeviceBundle(QUuid(registry.userID), registry.identityEpoch, QUuid(d.deviceID),
                                  d.protocolVersion, d.identityPublicKey, d.signedPrekeyID, d.signedPrekey,
                                  d.signedPrekeySignature, d.bundleSignature, parent,
                                  d.authorizationSignature);
}

// The reverse of bundleOf: user id and epoch are dropped, so a caller that cares must compare them
// itself, as installIdentity does for the user. registryVersion stays 0 until the caller sets it.
// Ids are written as canonical text because devices are looked up by exact string comparison.
DevelopmentChatService::Device deviceOf(const ChatE2EE::DeviceBundle& bundle, const QString& label) {
    DevelopmentChatService::Device device;
    device.deviceID = ChatE2EE::canonicalUUID(bundle.deviceID());
    device.protocolVersion = bundle.protocolVersion();
    device.identityPublicKey = bundle.identityPublicKey();
    device.signedPrekeyID = bundle.signedPrekeyID();
    device.signedPrekey = bundle.signedPrekey();
    device.signedPrekeySignature = bundle.signedPrekeySignature();
    device.bundleSignature = bundle.bundleSignature();
    if (bundle.parentDeviceID()) {
        device.parentDeviceID = ChatE2EE::canonicalUUID(*bundle.parentDeviceID());
    }
    device.authorizationSignature = bundle.authorizationSignature();
    device.label = label;
    return device;
}

// Revoked devices stay in the list, in order of addition, since a reader needs the whole history
// to replay the chain.
QJsonObject registryJson(const DevelopmentChatService::Registry& registry) {
    QJsonArray devices;
    for (const DevelopmentChatService::Device& d : registry.devices) {
        // QJsonValue has no constructor for unsigned integers, hence the qint64 casts.
        QJsonObject entry{
            {QStringLiteral("device_id"), d.deviceID},
            {QStringLiteral("protocol_version"), qint64(d.protocolVersion)},
            {QStringLiteral("identity_public_key"), ChatE2EE::base64URLEncodedString(d.identityPublicKey)},
            {QStringLiteral("signed_prekey_id"), qint64(d.signedPrekeyID)},
            {QStringLiteral("signed_prekey"), ChatE2EE::base64URLEncodedString(d.signedPrekey)},
            {QStringLiteral("signed_prekey_signature"),
             ChatE2EE::base64URLEncodedString(d.signedPrekeySignature)},
            {QStringLiteral("bundle_signature"), ChatE2EE::base64URLEncodedString(d.bundleSignature)},
            {QStringLiteral("registry_version"), qint64(d.registryVersion)},
            {QStringLiteral("revoked"), d.revoked()},
            {QStringLiteral("label"), d.label},
        };
        // Absent optional values leave their key out instead of writing null. The first device
        // made by bootstrap has neither a parent nor an authorization.
        if (d.parentDeviceID) {
            entry.insert(QStringLiteral("parent_device_id"), *d.parentDeviceID);
        }
        if (d.authorizationSignature) {
            entry.insert(QStringLiteral("authorization_signature"),
                         ChatE2EE::base64URLEncodedString(*d.authorizationSignature));
        }
        // revoked() looks at revokedByDeviceID alone, yet the signature and the version are
        // dereferenced here too. The three must be set together, as revokeDevice does.
        if (d.revoked()) {
            entry.insert(QStringLiteral("revoked_by_device_id"), *d.revokedByDeviceID);
            entry.insert(QStringLiteral("revocation_signature"),
                         ChatE2EE::base64URLEncodedString(*d.revocationSignature));
            entry.insert(QStringLiteral("revocation_registry_version"), qint64(*d.revocationRegistryVersion));
        }
        devices.append(entry);
    }
    return {
        {QStringLiteral("user_id"), registry.userID},
        {QStringLiteral("identity_epoch"), qint64(registry.identityEpoch)},
        {QStringLiteral("root_public_key"), ChatE2EE::base64URLEncodedString(registry.rootPublicKey)},
        {QStringLiteral("registry_version"), qint64(registry.version)},
        {QStringLiteral("devices"), devices},
    };
}

} // namespace

// --- routes ---------------------------------------------------------------------------------------

DevelopmentChatService::DevelopmentChatService(DevelopmentService& fake, DevelopmentAccountService& accounts)
    : m_fake(fake)
    , m_accounts(accounts)
    , m_switches(accounts, QStringLiteral("fake chat service")) {
    // Chunk uploads (PUT) and completion (POST) share uploadPart, which has to tell them apart
    // from the request itself.
    route("GET", "/mobile/chat/devices", &DevelopmentChatService::registryAnswer);
    route("POST", "/mobile/chat/devices", &DevelopmentChatService::registration);
    route("POST", "/mobile/chat/devices/bootstrap", &DevelopmentChatService::bootstrap);
    route("GET", "/mobile/chat/conversations", &DevelopmentChatService::conversations);
    route("GET", "/mobile/chat/messages", &DevelopmentChatService::messagePage);
    route("POST", "/mobile/chat/messages", &DevelopmentChatService::send);
    route("POST", "/mobile/chat/messages/*", &DevelopmentChatService::consume);
    route("POST", "/mobile/chat/media/uploads", &DevelopmentChatService::uploadStart);
    route("PUT", "/mobile/chat/media/uploads/*", &DevelopmentChatService::uploadPart);
    route("POST", "/mobile/chat/media/uploads/*", &DevelopmentChatService::uploadPart);
    route("GET", "/mobile/chat/media/blobs/*", &DevelopmentChatService::chunkDownload);
}

// The registered callbacks capture this, so they have to be taken off before the object goes away.
// The DevelopmentService must therefore outlive this one.
DevelopmentChatService::~DevelopmentChatService() {
    for (const auto& [method, path] : std::as_const(m_routes)) {
        m_fake.off(method, path);
    }
}

// The handler is kept twice: bound into the callback for live requests, and in m_handlers, where
// answer finds it for held ones. m_routes remembers what the destructor has to take off.
void DevelopmentChatService::route(const QByteArray& method, const QByteArray& path, Handler handler) {
    m_routes.append({method, path});
    m_handlers[{method, path}] = handler;
    m_fake.on(method, path,
              [this, handler](const RecordedRequest& request) { return dispatch(request, handler); });
}

// An exact route wins at once, whatever its place in the map; among patterns ending in "*" the
// longest wins. POST /mobile/chat/media/uploads finds uploadStart, while POST
// /mobile/chat/media/uploads/B/complete matches only the pattern and finds uploadPart. Null means
// no route.
DevelopmentChatService::Handler DevelopmentChatService::handlerFor(const QByteArray& method,
                                                                   const QByteArray& path) const {
    Handler found = nullptr;
    qsizetype longest = -1;
    for (const auto& [key, handler] : m_handlers) {
        if (key.first != method || !routeMatches(key.second, path)) {
            continue;
        }
        if (!key.second.endsWith('*')) {
            return handler;
        }
        if (key.second.size() > longest) {
            longest = key.second.size();
            found = handler;
        }
    }
    return found;
}

// A held request goes through dispatch like a live one, so its token and the switches are judged
// at the moment of this call, not when the request arrived.
Response DevelopmentChatService::answer(const RecordedRequest& request) {
    const Handler handler = handlerFor(request.method, request.path);
    if (!handler) {
        reportProblem(QStringLiteral("fake chat service: no route for %1 %2")
                          .arg(QString::fromUtf8(request.method), QString::fromUtf8(request.path)));
        return Response::json(404, R"({"error":"not found"})");
    }
    return dispatch(request, handler);
}

Response DevelopmentChatService::dispatch(const RecordedRequest& request, Handler handler) {
    std::optional<QString> caller;
    // When refusal returns nothing it must have filled caller, because the handler call below
    // dereferences it unchecked.
    if (std::optional<Response> refused = m_switches.refusal(request, caller)) {
        return *refused;
    }
    // The lambda refers to locals of this call, so it may run only while carryOut is running. The
    // handler's work sits inside it so that the switches can decide about the answer separately
    // from the change.
    return m_switches.carryOut(request, [&] { return (this->*handler)(request, *caller); });
}

// --- switches -------------------------------------------------------------------------------------

Response DevelopmentChatService::error(int status, const QString& code, const QString& message) {
    return serviceError(status, code, message);
}

// Marks are a set, so naming the same chunk twice is the same as naming it once.
void DevelopmentChatService::corruptChunk(const QString& blobID, int index) {
    m_corruptChunks.insert({blobID, index});
}

// A second call for the same user replaces the first. Only the registry read in registryAnswer
// looks here; registration and registryVersion keep using the user's own registry.
void DevelopmentChatService::substituteRegistry(const QString& userID, const QString& otherUserID) {
    m_substitutes.insert(userID, otherUserID);
}

void DevelopmentChatService::loseNextAnswer(const QByteArray& method, const QByteArray& path) {
    m_switches.loseNextAnswer(method, path);
}

void DevelopmentChatService::failRequest(const QByteArray& method, const QByteArray& path, int nth,
                                         const Response& failure) {
    // A count below 1 names no coming request, so it is reported as a mistake in the test and no
    // failure is armed.
    if (nth < 1) {
        reportProblem(QStringLiteral("fake chat service: failRequest counts from 1"));
        return;
    }
    m_switches.failRequest(method, path, nth, failure);
}

// --- registries -----------------------------------------------------------------------------------

const DevelopmentChatService::Device* DevelopmentChatService::Registry::device(const QString& id) const {
    // Finds revoked devices as well, so callers that need an active one must also check revoked().
    // The pointer leads into the list and must not be kept across a change to it.
    const auto it =
        std::find_if(devices.cbegin(), devices.cend(), [&](const Device& d) { return d.deviceID == id; });
    return it == devices.cend() ? nullptr : &*it;
}

QStringList DevelopmentChatService::Registry::activeDeviceIDs() const {
    QStringList ids;
    for (const Device& d : devices) {
        if (!d.revoked()) {
            ids.append(d.deviceID);
        }
    }
    return ids;
}

// Null without an identity. The pointer leads into a QHash, so inserting or removing any user's
// registry can invalidate it.
const DevelopmentChatService::Registry* DevelopmentChatService::registry(const QString& userID) const {
    const auto it = m_registries.constFind(userID);
    return it == m_registries.cend() ? nullptr : &*it;
}

// Callers read through this pointer but edit a copy, and assign the copy back only after
// chainHolds has accepted it.
DevelopmentChatService::Registry* DevelopmentChatService::mutableRegistry(const QString& userID) {
    const auto it = m_registries.find(userID);
    return it == m_registries.end() ? nullptr : &*it;
}

std::uint64_t DevelopmentChatService::registryVersion(const QString& userID) const {
    const Registry* found = registry(userID);
    // 0 cannot be mistaken for a real version, since registries start at 1.
    return found ? found->version : 0;
}

// Verifies the whole chain on every change, not just the newest entry. Versions and revocation
// fields must already be filled in as they would be stored, because they are part of what is
// verified.
bool DevelopmentChatService::chainHolds(const Registry& candidate) {
    try {
        QList<ChatE2EE::RegistryDevice> devices;
        for (const Device& d : candidate.devices) {
            std::optional<ChatE2EE::RevocationProof> revocation;
            if (d.revoked()) {
                revocation.emplace(QUuid(*d.revokedByDeviceID), QUuid(d.deviceID),
                                   *d.revocationRegistryVersion, *d.revocationSignature);
            }
            devices.append(ChatE2EE::RegistryDevice(bundleOf(candidate, d), d.registryVersion, revocation));
        }
        // Pin and claimed root are the same value here, so this tests the devices under the root,
        // not the root itself. The checkpoint names only user and epoch, with no earlier version
        // to continue from.
        const QUuid user(candidate.userID);
        const ChatE2EE::RootPin pin(user, candidate.identityEpoch, candidate.rootPublicKey);
        (void)ChatE2EE::verifyRegistry(pin, candidate.rootPublicKey, candidate.version,
                                       ChatE2EE::RegistryCheckpoint(user, candidate.identityEpoch), devices);
        return true;
    } catch (const ChatE2EE::Failure&) {
        // Only the protocol library's own Failure counts as a refusal; any other exception passes
        // on to the caller.
        return false;
    }
}

// The caller is left unnamed because it plays no part: any account with a live token may read any
// user's registry.
Response DevelopmentChatService::registryAnswer(const RecordedRequest& request, const QString&) {
    const std::optional<QString> userID = request.queryItem(QStringLiteral("user_id"));
    if (!userID) {
        return badRequest();
    }
    // Substitution is a single step: with A replaced by B and B by C, asking for A gives B's
    // registry. A substitute without an identity answers 404.
    const Registry* found = registry(m_substitutes.value(*userID, *userID));
    if (!found) {
        return chatsNotSetUp();
    }
    return ok(registryJson(*found));
}

Response DevelopmentChatService::bootstrap(const RecordedRequest& request, const QString& caller) {
    const std::optional<QJsonObject> body = objectBody(request);
    if (!body) {
        return badRequest();
    }
    // Checked before the device is parsed, so a repeated bootstrap answers "identity_exists" even
    // when its device is malformed.
    if (m_registries.contains(caller)) {
        return error(409, QStringLiteral("identity_exists"), QStringLiteral("E2EE-личность уже создана."));
    }
    // Reported as a problem as well as refused, because the id comes from the test's account and
    // not from the request body.
    if (!isCanonicalUuid(caller)) {
        reportProblem(QStringLiteral("fake chat service: account id %1 is not a canonical UUID").arg(caller));
        return badRequest();
    }
    std::optional<Device> device = deviceFromBody(body->value(QLatin1StringView("device")));
    if (!device) {
        return invalidDevice();
    }
    device->registryVersion = 1;
    // The first device's identity key becomes the root key of the whole identity. Epoch, registry
    // version and the device's own version all start at 1.
    Registry candidate{caller, 1, device->identityPublicKey, 1, {*device}};
    if (!chainHolds(candidate)) {
        return invalidDevice();
    }
    m_registries.insert(caller, candidate);
    return ok({{QStringLiteral("registry_version"), 1}});
}

Response DevelopmentChatService::registration(const RecordedRequest& request, const QString& caller) {
    const std::optional<QJsonObject> body = objectBody(request);
    if (!body) {
        return badRequest();
    }
    // The lower bound of 1 makes the later casts to std::uint64_t lossless, since no negative
    // number gets through.
    const auto epoch = integer(body->value(QLatin1StringView("identity_epoch")), 1, kMaxVersion);
    const auto expected =
        integer(body->value(QLatin1StringView("expected_registry_version")), 1, kMaxVersion);
    const QString parent = body->value(QLatin1StringView("parent_device_id")).toString();
    const auto authorization =
        base64Url(body->value(QLatin1StringView("authorization_signature")), kSignatureSize);
    std::optional<Device> device = deviceFromBody(body->value(QLatin1StringView("device")));
    // Malformed outer fields are answered before a malformed device, so a request with both faults
    // gets the general bad request answer.
    if (!epoch || !expected || !isCanonicalUuid(parent) || !authorization) {
        return badRequest();
    }
    if (!device) {
        return invalidDevice();
    }
    Registry* current = mutableRegistry(caller);
    if (!current) {
        return chatsNotSetUp();
    }
    if (std::uint64_t(*epoch) != current->identityEpoch) {
        return error(409, QStringLiteral("epoch_mismatch"), QStringLiteral("Эпоха E2EE не совпадает."));
    }
    // Makes concurrent registrations take turns. If two requests both expect version 3, the first
    // raises it to 4 and the second gets 409 and has to read the registry again.
    if (std::uint64_t(*expected) != current->version) {
        return staleRegistry();
    }
    const Device* parentDevice = current->device(parent);
    // A revoked device is still found by id, so both conditions are needed to keep it from
    // authorizing new ones.
    if (!parentDevice || parentDevice->revoked()) {
        return error(409, QStringLiteral("parent_inactive"),
                     QStringLiteral("Подтверждающее устройство не активно."));
    }
    // This lookup includes revoked devices, so the id of a revoked device can never be registered
    // again in this registry.
    if (current->device(device->deviceID)) {
        return error(409, QStringLiteral("device_exists"),
                     QStringLiteral("Устройство уже зарегистрировано."));
    }
    // Both have to be set before chainHolds, which verifies the device through bundleOf and would
    // otherwise see one without parent or authorization.
    device->parentDeviceID = parent;
    device->authorizationSignature = *authorization;
    // A new device carries the version its addition makes: at version 3 it gets 4, and the
    // candidate registry moves to 4 as well.
    device->registryVersion = current->version + 1;
    Registry candidate = *current;
    candidate.devices.append(*device);
    candidate.version += 1;
    if (!chainHolds(candidate)) {
        return error(400, QStringLiteral("invalid_authorization"),
                     QStringLiteral("Подпись подтверждения устройства недействительна."));
    }
    *current = candidate;
    // Read after the candidate was stored, so this is the new version, the one the client has to
    // expect in its next registration.
    return ok({{QStringLiteral("registry_version"), qint64(current->version)}});
}

// --- state set up by tests --------------------------------------------------------------------------

void DevelopmentChatService::installIdentity(const QString& userID, const ChatE2EE::DeviceBundle& genesis,
                                             const QString& label) {
    // The state built here is that of a bootstrap, except that the epoch comes from the bundle and
    // need not be 1.
    Device device = deviceOf(genesis, label);
    device.registryVersion = 1;
    Registry candidate{userID, genesis.identityEpoch(), genesis.identityPublicKey(), 1, {device}};
    // The bundle's user has to be compared here, because deviceOf drops it and chainHolds would
    // put userID in its place. An existing identity is never overwritten; removeIdentity has to
    // come first.
    if (m_registries.contains(userID) || ChatE2EE::canonicalUUID(genesis.userID()) != userID ||
        !chainHolds(candidate)) {
        reportProblem(QStringLiteral("fake chat service: refused identity for %1").arg(userID));
        return;
    }
    m_registries.insert(userID, candidate);
}

std::uint64_t DevelopmentChatService::addDevice(const QString& userID,
                                                const ChatE2EE::DeviceBundle& authorized,
                                                const QString& label) {
    Registry* current = mutableRegistry(userID);
    if (current) {
        Registry candidate = *current;
        Device device = deviceOf(authorized, label);
        device.registryVersion = candidate.version + 1;
        candidate.devices.append(device);
        candidate.version += 1;
        // The duplicate check asks the current registry, since the candidate already contains the
        // new device and would always find it. Parent and authorization are left to chainHolds.
        if (!current->device(device.deviceID) && chainHolds(candidate)) {
            *current = candidate;
            return current->version;
        }
    }
    // Reached for a missing identity, a duplicate id and a failed chain alike; the report does not
    // say which.
    reportProblem(QStringLiteral("fake chat service: refused device for %1").arg(userID));
    return 0;
}

std::uint64_t DevelopmentChatService::revokeDevice(const QString& userID,
                                                   const ChatE2EE::RevocationProof& proof) {
    Registry* current = mutableRegistry(userID);
    // A proof names the version it was signed against, before the change. This differs from an
    // added device, which carries the version after it.
    if (current && proof.registryVersion() == current->version) {
        Registry candidate = *current;
        const QString target = ChatE2EE::canonicalUUID(proof.targetDeviceID());
        // The non-const begin() detaches the candidate's list from the one it shares with the
        // current registry, so the edits below do not touch stored state.
        const auto it = std::find_if(candidate.devices.begin(), candidate.devices.end(),
                                     [&](const Device& d) { return d.deviceID == target; });
        // A device can be revoked once; a second proof for it is refused, so the first signer and
        // signature stay on record.
        if (it != candidate.devices.end() && !it->revoked()) {
            it->revokedByDeviceID = ChatE2EE::canonicalUUID(proof.signerDeviceID());
            it->revocationSignature = proof.signature();
            // At version 4 the proof names 4, which is stored as it is, while the registry itself
            // moves to 5.
            it->revocationRegistryVersion = proof.registryVersion();
            candidate.version += 1;
            if (chainHolds(candidate)) {
                *current = candidate;
                return current->version;
            }
        }
    }
    reportProblem(QStringLiteral("fake chat service: refused revocation for %1").arg(userID));
    return 0;
}

// Does nothing for a user without an identity. Stored messages and substitutions stay, and the
// user can bootstrap again from epoch 1 and version 1.
void DevelopmentChatService::removeIdentity(const QString& userID) {
    m_registries.remove(userID);
}

} // namespace devservice
