#pragma once

#include "chat/e2ee/ChatDeviceIdentity.h"
#include "chat/e2ee/ChatPairing.h"
#include "chat/e2ee/ChatRegistry.h"
#include "chat/store/ChatServiceRecords.h"

#include <QString>
#include <QUuid>

#include <QCoroTask>

class ChatServiceChannel;

// The approval a trusted device gives a requested one, once the request is checked and signed:
//
//   not registered yet: POST devices (signed by this device) -> registry again -> it lists the device
//   registered:         the registry entry must be this very authorisation -> the approval again
//
// Main thread only, inside the store whose channel judges staleness.
class ChatDeviceAuthorizer final {
public:
    // What an authorisation works with once the request is checked and this device signed it.
    struct Authorization {
        // A copy: every step signs and addresses with the device the authorisation began with.
        ChatE2EE::LocalDevice local;
        ChatPairing::Request request;
        ChatE2EE::DeviceBundle requested;
        ChatE2EE::DeviceBundle authorized;
        // The account's registry as verified before signing.
        ChatE2EE::VerifiedRegistry own;
    };

    explicit ChatDeviceAuthorizer(ChatServiceChannel& channel);

    // The approval code of a requested device: given again for one this device registered, or after
    // registering it. Throws.
    QCoro::Task<QString> approveRegistered(Authorization authorization);
    QCoro::Task<QString> registerAuthorized(Authorization authorization);

    // Whether the verified registry lists the device.
    [[nodiscard]] static bool listsDevice(const ChatE2EE::VerifiedRegistry& registry, const QUuid& deviceID);
    // The registry entry of the device `id` (canonical text), or null.
    [[nodiscard]] static const ChatRecords::PublicDeviceResponse*
    findDevice(const ChatRecords::BundleResponse& answer, const QString& id);

private:
    ChatServiceChannel& m_channel;
};
