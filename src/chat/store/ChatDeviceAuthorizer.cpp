/*
 * Turns a checked, signed pairing request into the approval text for the requested device. One
 * coroutine gives the approval again from the registry entry already there; the other posts the
 * device, then fetches the registry to confirm the change before approving. Both take a staleness
 * mark before the first suspension and check it after each await. The channel is only referenced,
 * so it must outlive running tasks.
 */
#include "chat/store/ChatDeviceAuthorizer.h"

#include "chat/e2ee/ChatE2EE.h"
#include "chat/store/ChatServiceChannel.h"
#include "core/Errors.h"

#include <algorithm>

ChatDeviceAuthorizer::ChatDeviceAuthorizer(ChatServiceChannel& channel)
    : m_channel(channel) {}

const ChatRecords::PublicDeviceResponse*
ChatDeviceAuthorizer::findDevice(const ChatRecords::BundleResponse& answer, const QString& id) {
    const auto found =
        std::find_if(answer.devices.cbegin(), answer.devices.cend(),
                     [&id](const ChatRecords::PublicDeviceResponse& d) { return d.deviceID == id; });
    // The pointer leads into answer.devices and is valid only while that answer lives unchanged.
    return found == answer.devices.cend() ? nullptr : &*found;
}

// device() reports an unlisted device by throwing, so ChatE2EE::Failure is the no; other
// exceptions pass through.
bool ChatDeviceAuthorizer::listsDevice(const ChatE2EE::VerifiedRegistry& registry, const QUuid& deviceID) {
    try {
        (void)registry.device(deviceID);
        return true;
    } catch (const ChatE2EE::Failure&) {
        return false;
    }
}

// Already registered: the approval is given again only for the very authorisation this device made.
QCoro::Task<QString> ChatDeviceAuthorizer::approveRegistered(Authorization authorization) {
    const async::Staleness stale = m_channel.staleness();
    // The by-value parameter lives in the coroutine frame, so this reference survives every
    // co_await.
    const Authorization& a = authorization;
    auto fetching = m_channel.fetchBundle(a.local.userID());
    const ChatRecords::BundleResponse answer = co_await std::move(fetching);
    stale.check();
    const ChatE2EE::VerifiedDevice& registered = a.own.device(a.requested.deviceID());
    const ChatRecords::PublicDeviceResponse* entry = findDevice(answer, a.request.device.deviceID);
    // Matching keys are not enough: parent and signature must match too. The null test has to
    // precede each use of entry. Versions of 0 or below are refused because the later cast would
    // turn -1 into 18446744073709551615.
    if (registered.identityPublicKey() != a.requested.identityPublicKey() ||
        registered.signedPrekey() != a.requested.signedPrekey() || !entry || entry->revoked ||
        entry->registryVersion <= 0 || entry->parentDeviceID != ChatE2EE::canonicalUUID(a.local.deviceID()) ||
        entry->authorizationSignature !=
            ChatE2EE::base64URLEncodedString(*a.authorized.authorizationSignature())) {
        throw LiveError(QStringLiteral("Этот ключ уже зарегистрирован другим подтверждением."));
    }
    co_return ChatPairing::approval(
        a.local.userID(), a.request.identityEpoch, a.own.pin().rootIdentityPublicKey(),
        std::uint64_t(entry->registryVersion), a.authorized, a.request.device.label);
}

QCoro::Task<QString> ChatDeviceAuthorizer::registerAuthorized(Authorization authorization) {
    const async::Staleness stale = m_channel.staleness();
    const Authorization& a = authorization;
    const QByteArray body =
        ChatRecords::registrationBody(a.request.identityEpoch, a.own.checkpoint().minimumRegistryVersion(),
                                      a.local.deviceID(), *a.authorized.authorizationSignature(),
                                      ChatRecords::deviceBody(a.authorized, a.request.device.label));
    auto registering = m_channel.request(QStringLiteral("/mobile/chat/devices"), "POST", body);
    const ChatRecords::Mutation mutation = ChatRecords::Mutation::decode(co_await std::move(registering));
    stale.check();
    auto reverifying = m_channel.registry(a.local.userID(), true);
    const ChatE2EE::VerifiedRegistry updated = co_await std::move(reverifying);
    stale.check();
    // The listing alone does not prove which change was read, so the versions must be equal too: 8
    // from the POST and 9 in the registry throws. The POST has been answered by then, so this
    // error does not mean nothing was registered.
    if (!listsDevice(updated, a.requested.deviceID()) ||
        mutation.registryVersion != updated.checkpoint().minimumRegistryVersion()) {
        throw LiveError(QStringLiteral("Сервер не подтвердил новый реестр устройств."));
    }
    co_return ChatPairing::approval(a.local.userID(), a.request.identityEpoch,
                                    a.own.pin().rootIdentityPublicKey(), mutation.registryVersion,
                                    a.authorized, a.request.device.label);
}
