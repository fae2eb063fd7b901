#include "FuzzFixtures.h"
#include "chat/e2ee/ChatRegistry.h"

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <exception>

// Outside bytes as the service's registry answer for Alice, checked against a fixed pin.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ChatE2EE::LocalDevice genesis = FuzzFixtures::device(1, FuzzFixtures::kAliceUser);
    static const ChatE2EE::RootPin pin(FuzzFixtures::kAliceUser, FuzzFixtures::kEpoch,
                                       genesis.publicBundle().identityPublicKey());
    static const ChatE2EE::RegistryCheckpoint checkpoint(FuzzFixtures::kAliceUser, FuzzFixtures::kEpoch);
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const FuzzFixtures::RegistryAnswer answer =
            FuzzFixtures::parseRegistryAnswer(bytes, FuzzFixtures::kAliceUser, FuzzFixtures::kEpoch);
        const ChatE2EE::VerifiedRegistry registry = ChatE2EE::verifyRegistry(
            pin, answer.rootPublicKey, answer.registryVersion, checkpoint, answer.devices);
        // Every active device was admitted, and the genesis key is the pinned root.
        for (const auto& device : registry.devices()) {
            (void)registry.historicalDevice(device.deviceID());
        }
    } catch (const std::exception&) {
    }
    return 0;
}
