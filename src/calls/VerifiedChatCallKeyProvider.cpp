/*
 * Seals a new media key for the peer's devices, opens a received one, and reads and advances the
 * position in the call event feed. Each operation of the provider first resolves the living store
 * and the trusted device, so a signed-out account or a missing device fails before any registry is
 * fetched. The work that waits is done by free coroutines, which get the store by reference and
 * the other values as copies. They share one routine that fetches both registries.
 */
#include "calls/VerifiedChatCallKeyProvider.h"

#include "calls/core/CallSecurity.h"
#include "chat/e2ee/ChatE2EE.h"
#include "chat/store/ChatStore.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "core/Uuid.h"
#include "live/LiveModel.h"

#include <utility>

//   prepare:  identity → own registry → check → peer registry → check → seal → offer
//   open:     identity → route → own registry → check → peer registry → check → decode → open
//
// "check" is the store's staleness test: a purge during a fetch drops the identity the key would be
// sealed or opened with, so the operation ends as cancelled instead. Nothing here touches the
// provider after a wait, and the store only past a check.

namespace {

using namespace Qt::StringLiterals;

// Bounds, both inclusive, on one envelope's encoded bytes in an outgoing offer: 8192 bytes pass,
// 8193 do not.
constexpr qsizetype kMinimumEnvelopeBytes = 16;
constexpr qsizetype kMaximumEnvelopeBytes = 8192;

// The two texts callDevice fails with: this one when there is no usable account, the next when the
// account has no trusted device.
const QString kSignInFirst = u"Войдите в аккаунт перед звонком."_s;
const QString kNoChatDevice = u"Сначала откройте защищённые чаты и привяжите E2EE-устройство."_s;

ChatE2EE::Failure invalidCursor() {
    return ChatE2EE::Failure::invalid(u"call event cursor"_s);
}

struct CallRegistries {
    ChatE2EE::VerifiedRegistry own;
    ChatE2EE::VerifiedRegistry peer;
};

// The own registry, which must list the device, then the peer's, each fetch followed by the
// staleness check.
QCoro::Task<CallRegistries> callRegistries(ChatStore& store, ChatE2EE::LocalDevice device, QUuid peerID,
                                           std::stop_token stop) {
    // Taken before the first request, so one marker covers both fetches: a purge during either is
    // seen at the check that follows it.
    const ChatStore::Staleness stale = store.staleness(stop);
    auto fetchingOwn = store.verifiedRegistry(device.userID(), true, stop);
    ChatE2EE::VerifiedRegistry own = co_await std::move(fetchingOwn);
    stale.check();
    auto fetchingPeer = store.verifiedRegistry(peerID, false, stop);
    ChatE2EE::VerifiedRegistry peer = co_await std::move(fetchingPeer);
    stale.check();
    // The entry found is dropped; the lookup is made for its failure when the registry does not
    // list this device.
    static_cast<void>(own.device(device.deviceID()));
    co_return CallRegistries{std::move(own), std::move(peer)};
}

// `device` is a parameter by value, so the coroutine owns it across the waits whatever the store
// does with its own.
QCoro::Task<PreparedCallMediaKey> prepareKey(ChatStore& store, ChatE2EE::LocalDevice device, QUuid callID,
                                             QUuid peerID, std::stop_token stop) {
    auto fetching = callRegistries(store, device, peerID, std::move(stop));
    const auto [own, peer] = co_await std::move(fetching);

    // Sealing needs only the peer's registry. The own one has already served its check and gives
    // the offer its sender version below.
    const CallSecurityMaterial material{device.userID(), device, peer};
    const CallOutgoingSecurity sealed = CallSecurity::prepareOutgoing(callID, peerID, material);

    PreparedCallMediaKey prepared;
    prepared.offer.senderDeviceID = device.deviceID();
    prepared.offer.senderRegistryVersion = own.checkpoint().minimumRegistryVersion();
    // Read from the same registry copy the envelopes were sealed for, so the version and the set
    // of recipients belong together.
    prepared.offer.recipientRegistryVersion = peer.checkpoint().minimumRegistryVersion();
    for (const CallKeyEnvelope& envelope : sealed.envelopes) {
        QByteArray bytes = envelope.encode();
        // One envelope out of bounds fails the whole preparation; an offer that leaves out a
        // device is never returned.
        if (bytes.size() < kMinimumEnvelopeBytes || bytes.size() > kMaximumEnvelopeBytes) {
            throw CallSecurityFailure(CallSecurityFailure::Kind::InvalidEnvelope);
        }
        prepared.offer.envelopes.append(CallMediaKeyEnvelope{envelope.recipientDeviceID(), std::move(bytes)});
    }
    // The call has one media key, and the envelopes differ only in whom they are sealed for. With
    // two devices in the peer's registry the map gets two entries holding the same key.
    for (const ChatE2EE::VerifiedDevice& recipient : peer.devices()) {
        prepared.keysByRecipientDeviceID.insert(recipient.deviceID(), sealed.context.mediaKey());
    }
    co_return prepared;
}

QCoro::Task<QByteArray> openKey(ChatStore& store, ChatE2EE::LocalDevice device, QUuid callID, QUuid peerID,
                                IncomingCallKeyEnvelope envelope, std::stop_token stop) {
    auto fetching = callRegistries(store, device, peerID, std::move(stop));
    // The own registry is dropped here: fetching it was needed for the check that it lists this
    // device.
    const ChatE2EE::VerifiedRegistry peer = (co_await std::move(fetching)).peer;

    const CallKeyEnvelope sealed = CallKeyEnvelope::decode(envelope.ciphertext);
    // The device ids stand twice, beside the sealed text and inside it, and must agree. As
    // openIncomingKey has already matched the outer recipient with this device, the inner one is
    // then this device too.
    if (sealed.senderDeviceID() != envelope.senderDeviceID ||
        sealed.recipientDeviceID() != envelope.recipientDeviceID) {
        throw CallSecurityFailure(CallSecurityFailure::Kind::WrongRoute);
    }
    const CallSecurityMaterial material{device.userID(), device, peer};
    co_return CallSecurity::openIncoming(callID, peerID, sealed, material).mediaKey();
}

// One registry is enough here, and after the wait only that copy is read, not the store.
QCoro::Task<void> validatePeerDevice(ChatStore& store, QUuid deviceID, QUuid peerID, std::stop_token stop) {
    auto fetching = store.verifiedRegistry(peerID, false, std::move(stop));
    const ChatE2EE::VerifiedRegistry peer = co_await std::move(fetching);
    // Called for its failure when the peer's registry does not list the device.
    static_cast<void>(peer.device(deviceID));
}

} // namespace

VerifiedChatCallKeyProvider::VerifiedChatCallKeyProvider(ChatStore& store)
    : m_store(&store) {}

VerifiedChatCallKeyProvider::~VerifiedChatCallKeyProvider() = default;

// The pointer turns null when the store is destroyed, and that ends the operation as cancelled,
// not as an error with a text. The reference is for use at once and is not kept in the provider.
ChatStore& VerifiedChatCallKeyProvider::liveStore() const {
    if (!m_store) {
        throw CancellationError();
    }
    return *m_store;
}

// Resolves account, then device, anew on each call, so a change of account shows at the next
// operation.
ChatE2EE::LocalDevice VerifiedChatCallKeyProvider::callDevice() const {
    ChatStore& store = liveStore();
    const std::optional<LiveSnapshot>& snapshot = store.session().snapshot();
    // A missing snapshot and an account id that is no UUID come out alike, as no account. Either
    // letter case is accepted.
    const std::optional<QUuid> accountID =
        snapshot ? parseUuid(snapshot->account.id, UuidCase::AnyCase) : std::nullopt;
    if (!accountID) {
        throw LiveError(kSignInFirst);
    }
    std::optional<ChatE2EE::LocalDevice> device = store.trustedDevice(*accountID);
    if (!device) {
        throw LiveError(kNoChatDevice);
    }
    return std::move(*device);
}

CallLocalIdentity VerifiedChatCallKeyProvider::localIdentity() {
    const ChatE2EE::LocalDevice device = callDevice();
    return CallLocalIdentity{device.userID(), device.deviceID()};
}

// `media` is not used by any of the key operations.
QCoro::Task<PreparedCallMediaKey> VerifiedChatCallKeyProvider::prepareOutgoingKey(QUuid callID, QUuid peerID,
                                                                                  CallState::Media media,
                                                                                  std::stop_token stop) {
    static_cast<void>(media);
    // A copy: a purge during the fetches empties the store's field.
    auto preparing = prepareKey(liveStore(), callDevice(), callID, peerID, std::move(stop));
    co_return co_await std::move(preparing);
}

QCoro::Task<QByteArray> VerifiedChatCallKeyProvider::openIncomingKey(QUuid callID, QUuid peerID,
                                                                     CallState::Media media,
                                                                     IncomingCallKeyEnvelope envelope,
                                                                     std::stop_token stop) {
    static_cast<void>(media);
    // Resolved once and used both for the route test and for opening, so the two cannot see
    // different devices.
    const ChatE2EE::LocalDevice device = callDevice();
    // Before any request: an envelope for another device tells the service nothing about this one.
    if (envelope.recipientDeviceID != device.deviceID()) {
        throw CallSecurityFailure(CallSecurityFailure::Kind::WrongRoute);
    }
    auto opening = openKey(liveStore(), device, callID, peerID, std::move(envelope), std::move(stop));
    co_return co_await std::move(opening);
}

QCoro::Task<void> VerifiedChatCallKeyProvider::validateActivePeerDevice(QUuid deviceID, QUuid peerID,
                                                                        std::stop_token stop) {
    // The device itself is not needed; without an account or a trusted device this fails before
    // the request.
    static_cast<void>(callDevice());
    auto validating = validatePeerDevice(liveStore(), deviceID, peerID, std::move(stop));
    co_await std::move(validating);
}

std::optional<QString> VerifiedChatCallKeyProvider::eventCursor() {
    // The position is given out only while the account has a trusted device, the same condition as
    // for saving it.
    static_cast<void>(callDevice());
    const std::optional<std::uint64_t>& cursor = liveStore().persisted().callEventCursor;
    if (!cursor) {
        return std::nullopt;
    }
    return QString::number(*cursor);
}

// The position never moves back. With 41 stored, "40" is refused while "41" and "42" are saved;
// with nothing stored, any text that parses is accepted.
void VerifiedChatCallKeyProvider::persistEventCursor(const QString& cursor) {
    static_cast<void>(callDevice());
    ChatStore& store = liveStore();
    const std::optional<std::uint64_t> value = wire::parseUnsigned64(cursor);
    const std::optional<std::uint64_t>& stored = store.persisted().callEventCursor;
    // `value` is tested first, since the comparison reads it. Text that does not parse and a value
    // that is too low give the same error.
    if (!value || (stored && *stored > *value)) {
        throw invalidCursor();
    }
    store.saveCallEventCursor(*value);
}
