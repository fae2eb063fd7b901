#include "calls/e2ee/FrameCryptor.h"
#include "calls/e2ee/FrameKeyRing.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

// Outside bytes as a received media frame. The first byte picks the frame kind (low two bits) and
// the door:
//   bit 2 clear   the rest is a received frame as it comes off the wire
//   bit 2 set     the rest is a plaintext that the sending side really seals; bytes 1 and 2 pick a
//                 position and byte 3 a mask to flip there (mask 0: untouched). Only the untouched
//                 frame may open, and only to the same plaintext.
namespace {

using namespace CallE2EE;

std::shared_ptr<FrameKeyRing> ring() {
    static const std::shared_ptr<FrameKeyRing> keyed = [] {
        auto made = std::make_shared<FrameKeyRing>();
        const std::vector<std::uint8_t> material(32, 0x5a);
        made->setKey(material);
        return made;
    }();
    return keyed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const auto kind = static_cast<FrameKind>((data[0] & 3) % 3);
    static FrameCryptor receiver(ring());
    std::vector<std::uint8_t> out;
    if ((data[0] & 4) == 0) {
        const FrameResult result = receiver.decrypt(kind, std::span(data + 1, size - 1), out);
        if (result != FrameResult::Passed && !out.empty()) {
            std::abort();
        }
        return 0;
    }
    if (size < 4) {
        return 0;
    }
    static FrameCryptor sender(ring());
    const std::span<const std::uint8_t> plaintext(data + 4, size - 4);
    std::vector<std::uint8_t> sealed;
    if (sender.encrypt(kind, 0x01020304, 0x0a0b0c0d, plaintext, sealed) != FrameResult::Passed) {
        std::abort();
    }
    if (plaintext.empty()) {
        // An empty frame passes unsealed.
        if (!sealed.empty()) {
            std::abort();
        }
        return 0;
    }
    const std::size_t position = (static_cast<std::size_t>(data[1]) << 8 | data[2]) % sealed.size();
    sealed[position] ^= data[3];
    const FrameResult result = receiver.decrypt(kind, sealed, out);
    if (data[3] == 0) {
        if (result != FrameResult::Passed ||
            !std::equal(out.begin(), out.end(), plaintext.begin(), plaintext.end())) {
            std::abort();
        }
    } else if (result == FrameResult::Passed || !out.empty()) {
        std::abort();
    }
    return 0;
}
