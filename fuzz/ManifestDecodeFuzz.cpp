/*
 * Feeds arbitrary bytes through the strict JSON parser and the attachment manifest reader, then
 * traps if a manifest that was read comes back different after toJson and fromJson.
 */
#include "chat/e2ee/ChatAttachmentManifest.h"
#include "chat/e2ee/ChatCanonicalJson.h"

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Rejected input is an ordinary outcome: an exception ends the run with 0.
    try {
        const ChatE2EE::JsonValue document = ChatE2EE::parseStrictJson(bytes);
        const ChatE2EE::AttachmentManifest manifest = ChatE2EE::AttachmentManifest::fromJson(document);
        // A manifest that was read is valid, so it writes and reads back equal.
        const ChatE2EE::JsonValue written = manifest.toJson();
        if (!(ChatE2EE::AttachmentManifest::fromJson(written) == manifest)) {
            __builtin_trap();
        }
    } catch (const std::exception&) {
    }
    return 0;
}
