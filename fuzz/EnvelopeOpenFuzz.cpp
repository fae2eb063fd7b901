#include "FuzzFixtures.h"
#include "chat/e2ee/ChatEnvelope.h"
#include "chat/e2ee/ChatReplayGuard.h"

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <exception>

// Outside bytes as an envelope from Alice's device to Bob's: decode, then open under the fixed
// route, so inputs that keep the form reach the signature check and the box.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const FuzzFixtures::Conversation conversation;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const ChatE2EE::OpaqueEnvelope envelope = ChatE2EE::OpaqueEnvelope::decode(bytes);
        // What decodes must encode back to the same bytes.
        if (envelope.encoded() != bytes) {
            __builtin_trap();
        }
    } catch (const std::exception&) {
    }
    try {
        ChatE2EE::ReplayGuard guard;
        (void)ChatE2EE::open(bytes, conversation.toBob(), conversation.bob, conversation.aliceDevice(),
                             guard);
    } catch (const std::exception&) {
    }
    return 0;
}
