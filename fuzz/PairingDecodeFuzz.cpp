#include "chat/e2ee/ChatCanonicalJson.h"
#include "chat/e2ee/ChatE2EE.h"
#include "chat/e2ee/ChatPairing.h"

#include <QByteArrayView>
#include <QString>
#include <QUuid>

#include <cstddef>
#include <cstdint>
#include <exception>

namespace {

template <class Record>
QString encoded(const Record& record, QLatin1StringView prefix) {
    return prefix + ChatE2EE::base64URLEncodedString(ChatE2EE::canonicalJsonBytes(record.toJson()));
}

// A decoded record written back reads as the same record, and its code is canonical: writing the
// record read from it again gives the same bytes. Unknown keys and other spellings of the input are
// not kept, so the input itself need not come back.
template <class Record, class Decode>
void checkRoundTrip(const Record& record, QLatin1StringView prefix, Decode decode) {
    const QString code = encoded(record, prefix);
    // Canonical escapes may make a code near the length limit too long to read back.
    if (code.size() > ChatPairing::maximumCodeLength) {
        return;
    }
    const Record again = decode(code);
    if (!(again == record) || encoded(again, prefix) != code) {
        __builtin_trap();
    }
}

} // namespace

// One input tried as both codes; the prefix decides which reader gets past its first check.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString code =
        QString::fromUtf8(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    bool decoded = false;
    ChatPairing::Request request;
    try {
        request = ChatPairing::decodeRequest(code);
        decoded = true;
    } catch (const std::exception&) {
    }
    if (decoded) {
        checkRoundTrip(request, ChatPairing::requestPrefix, ChatPairing::decodeRequest);
        try {
            (void)ChatPairing::bundle(request.device, ChatE2EE::parseCanonicalUUID(request.userID),
                                      request.identityEpoch);
        } catch (const std::exception&) {
        }
    }
    decoded = false;
    ChatPairing::Approval approval;
    try {
        approval = ChatPairing::decodeApproval(code);
        decoded = true;
    } catch (const std::exception&) {
    }
    if (decoded) {
        checkRoundTrip(approval, ChatPairing::approvalPrefix, ChatPairing::decodeApproval);
        try {
            (void)ChatPairing::verificationCode(code, approval.rootPublicKey);
            (void)ChatPairing::bundle(approval.device, ChatE2EE::parseCanonicalUUID(approval.userID),
                                      approval.identityEpoch);
        } catch (const std::exception&) {
        }
    }
    (void)ChatPairing::fingerprint(code);
    return 0;
}
