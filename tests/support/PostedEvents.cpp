#include "support/PostedEvents.h"

#include "core/Async.h"
#include "support/Coro.h"

#include <memory>

namespace testing_support {

bool runPosted(int rounds) {
    for (int round = 0; round < rounds; ++round) {
        // Shared: after a watchdog failure the marker may still run once this frame is gone.
        auto ran = std::make_shared<bool>(false);
        async::post([ran] { *ran = true; });
        if (!waitUntil([&] { return *ran; })) {
            return false;
        }
    }
    return true;
}

} // namespace testing_support
