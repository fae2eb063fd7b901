/*
 * Binds a call's media key to the chat device identity: the key is sealed for the peer's verified
 * devices on the way out and opened with the local device on the way in, while the call event
 * position is kept in the persisted chat state. The public steps all begin at
 * loadCallDeviceIdentity, which throws when nobody is signed in or no chat device is linked.
 * Sealing and opening share callRegistries and hand it a staleness token taken before the first
 * suspension, so a purge during the fetches ends them before any key is touched.
 */
#include "chat/store/ChatStore.h"

#include "calls/core/CallSecurity.h"
#include "chat/e2ee/ChatE2EE.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "core/Uuid.h"
#include "live/LiveModel.h"

#include <utility>

//   prepare:  identity → own registry → check → peer registry → check → seal → offer
//   open:     identity → route → own registry → check → peer registry → check → decode → open
//
// "check" is the store's staleness test: a purge during a fetch drops the identity the key would be
// sealed or opened with, so the operation ends as cancelled instead.

namespace {

using namespace Qt::StringLiterals;

// Both bounds are inclusive and apply to the encoded form of each outgoing envelope: 16 and 8192
// bytes pass, 15 and 8193 do not.
constexpr qsizetype kMinimumEnvelopeBytes = 16;
constexpr qsizetype kMaximumEnvelopeBytes = 8192;

const QString kSignInFirst = u"Войдите в аккаунт перед звонком."_s;
const QString kNoChatDevice = u"Сначала откройте защищённые чаты и привяжите E2EE-устройство."_s;

ChatE2EE::Failure invalidCursor() {
    return ChatE2EE::Failure::invalid(u"call event cursor"_s);
}

} // namespace

// Returns a copy of the device, so the caller's value outlives later changes to m_localDevice. The
// persisted identity is reloaded only when no device is held or the held state belongs to another
// account.
ChatE2EE::LocalDevice ChatStore::loadCallDeviceIdentity() {
    const std::optional<LiveSnapshot>& snapshot = m_session.snapshot();
    const std::optional<QUuid> accountID =
        snapshot ? parseUuid(snapshot->account.id, UuidCase::AnyCase) : std::nullopt;
    // A missing snapshot and an account id that does not parse end the same way: there is no
    // account to load a device for.
    if (!accountID) {
        throw LiveError(kSignInFirst);
    }
    if (!m_localDevice || m_loadedAccountID != accountID) {
        loadPersistedIdentity(*accountID);
    }
    // The load reports nothing itself, so its outcome is read from the field: it may have left no
    // device, or one of another user.
    if (!m_localDevice || m_localDevice->userID() != *accountID) {
        throw LiveError(kNoChatDevice);
    }
    return *m_localDevice;
}

CallLocalIdentity ChatStore::callLocalIdentity() {
    const ChatE2EE::LocalDevice device = loadCallDeviceIdentity();
    return CallLocalIdentity{device.userID(), device.deviceID()};
}

std::optional<QString> ChatStore::callEventCursor() {
    // Called for its side effect: it brings m_persisted to the signed-in account, so the cursor
    // read next is not that of a previously loaded one.
    static_cast<void>(loadCallDeviceIdentity());
    // No stored position is reported as nullopt, which a caller can tell apart from a stored "0".
    if (!m_persisted.callEventCursor) {
        return std::nullopt;
    }
    return QString::number(*m_persisted.callEventCursor);
}

void ChatStore::persistCallEventCursor(const QString& cursor) {
    static_cast<void>(loadCallDeviceIdentity());
    const std::optional<std::uint64_t> value = wire::parseUnsigned64(cursor);
    // The cursor may stand still but not go back: with 40 stored, "40" and "41" are accepted,
    // while "39" and text that is not an unsigned 64-bit number throw.
    if (!value || (m_persisted.callEventCursor && *m_persisted.callEventCursor > *value)) {
        throw invalidCursor();
    }
    // A failed save keeps the cursor in memory where the keychain has it, so the next position is
    // compared with what a restart would read.
    const std::optional<std::uint64_t> previous = m_persisted.callEventCursor;
    m_persisted.callEventCursor = *value;
    try {
        persist();
    } catch (...) {
        m_persisted.callEventCursor = previous;
        throw;
    }
}

QCoro::Task<ChatStore::CallRegistries> ChatStore::callRegistries(QUuid userID, QUuid deviceID, QUuid peerID,
                                                                 Staleness stale, std::stop_token stop) {
    auto fetchingOwn = verifiedRegistry(userID, true, stop);
    ChatE2EE::VerifiedRegistry own = co_await std::move(fetchingOwn);
    stale.check();
    auto fetchingPeer = verifiedRegistry(peerID, false, stop);
    ChatE2EE::VerifiedRegistry peer = co_await std::move(fetchingPeer);
    stale.check();
    // The result is dropped, so this lookup matters only by throwing: it ties the local device to
    // the account's own registry before either registry is handed out.
    static_cast<void>(own.device(deviceID));
    co_return CallRegistries{std::move(own), std::move(peer)};
}

QCoro::Task<PreparedCallMediaKey> ChatStore::prepareOutgoingCallMediaKey(QUuid callID, QUuid peerID,
                                                                         CallState::Media media,
                                                                         std::stop_token stop) {
    // The key does not depend on the kind of media.
    static_cast<void>(media);
    const Staleness stale = staleness(stop);
    // A copy: a purge during the fetches empties the store's field.
    const ChatE2EE::LocalDevice device = loadCallDeviceIdentity();

    auto fetching = callRegistries(device.userID(), device.deviceID(), peerID, stale, stop);
    const auto [own, peer] = co_await std::move(fetching);

    const CallSecurityMaterial material{device.userID(), device, peer};
    const CallOutgoingSecurity sealed = CallSecurity::prepareOutgoing(callID, peerID, material);

    PreparedCallMediaKey prepared;
    prepared.offer.senderDeviceID = device.deviceID();
    // Both versions come from the same registries this operation fetched, so the offer names the
    // state the key was sealed against.
    prepared.offer.senderRegistryVersion = own.checkpoint().minimumRegistryVersion();
    prepared.offer.recipientRegistryVersion = peer.checkpoint().minimumRegistryVersion();
    for (const CallKeyEnvelope& envelope : sealed.envelopes) {
        QByteArray bytes = envelope.encode();
        // One envelope out of range abandons the whole offer; a partly filled one is never
        // returned.
        if (bytes.size() < kMinimumEnvelopeBytes || bytes.size() > kMaximumEnvelopeBytes) {
            throw CallSecurityFailure(CallSecurityFailure::Kind::InvalidEnvelope);
        }
        prepared.offer.envelopes.append(CallMediaKeyEnvelope{envelope.recipientDeviceID(), std::move(bytes)});
    }
    // One media key serves the whole call: a peer with two devices gets two entries holding the
    // same key.
    for (const ChatE2EE::VerifiedDevice& recipient : peer.devices()) {
        prepared.keysByRecipientDeviceID.insert(recipient.deviceID(), sealed.context.mediaKey());
    }
    co_return prepared;
}

QCoro::Task<QByteArray> ChatStore::openIncomingCallMediaKey(QUuid callID, QUuid peerID,
                                                            CallState::Media media,
                                                            IncomingCallKeyEnvelope envelope,
                                                            std::stop_token stop) {
    static_cast<void>(media);
    const Staleness stale = staleness(stop);
    const ChatE2EE::LocalDevice device = loadCallDeviceIdentity();
    // Before any request: an envelope for another device tells the service nothing about this one.
    if (envelope.recipientDeviceID != device.deviceID()) {
        throw CallSecurityFailure(CallSecurityFailure::Kind::WrongRoute);
    }

    auto fetching = callRegistries(device.userID(), device.deviceID(), peerID, stale, stop);
    // Only the peer's half is needed from here; the own registry has done its work in the device
    // lookup inside callRegistries.
    const ChatE2EE::VerifiedRegistry peer = (co_await std::move(fetching)).peer;

    const CallKeyEnvelope sealed = CallKeyEnvelope::decode(envelope.ciphertext);
    // The ids delivered beside the ciphertext must agree with those encoded in it. The recipient
    // was already compared with the local device, so a match here ties the decoded envelope to
    // this device too.
    if (sealed.senderDeviceID() != envelope.senderDeviceID ||
        sealed.recipientDeviceID() != envelope.recipientDeviceID) {
        throw CallSecurityFailure(CallSecurityFailure::Kind::WrongRoute);
    }
    const CallSecurityMaterial material{device.userID(), device, peer};
    co_return CallSecurity::openIncoming(callID, peerID, sealed, material).mediaKey();
}

// Yields no value: completing without an exception is the positive answer.
QCoro::Task<void> ChatStore::validateActiveCallPeerDevice(QUuid deviceID, QUuid peerID,
                                                          std::stop_token stop) {
    // Requires a signed-in account with a linked device before the peer's registry is requested.
    static_cast<void>(loadCallDeviceIdentity());
    auto fetching = verifiedRegistry(peerID, false, stop);
    const ChatE2EE::VerifiedRegistry peer = co_await std::move(fetching);
    static_cast<void>(peer.device(deviceID));
}
