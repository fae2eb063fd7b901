#include "chat/e2ee/ChatPlaintext.h"

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const ChatE2EE::MessagePlaintext plaintext = ChatE2EE::MessagePlaintext::decodeCanonicalJSON(bytes);
        // Only the canonical form is accepted, so re-encoding gives the input back.
        if (plaintext.canonicalJSON() != bytes) {
            __builtin_trap();
        }
    } catch (const std::exception&) {
    }
    return 0;
}
