#include "chat/e2ee/ChatE2EE.h"
#include "chat/e2ee/ChatPairing.h"

#include <QByteArrayView>
#include <QString>
#include <QUuid>

#include <cstddef>
#include <cstdint>
#include <exception>

// One input tried as both codes; the prefix decides which reader gets past its first check.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString code =
        QString::fromUtf8(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    try {
        const ChatPairing::Request request = ChatPairing::decodeRequest(code);
        (void)ChatPairing::bundle(request.device, ChatE2EE::parseCanonicalUUID(request.userID),
                                  request.identityEpoch);
    } catch (const std::exception&) {
    }
    try {
        const ChatPairing::Approval approval = ChatPairing::decodeApproval(code);
        (void)ChatPairing::verificationCode(code, approval.rootPublicKey);
        (void)ChatPairing::bundle(approval.device, ChatE2EE::parseCanonicalUUID(approval.userID),
                                  approval.identityEpoch);
    } catch (const std::exception&) {
    }
    (void)ChatPairing::fingerprint(code);
    return 0;
}
