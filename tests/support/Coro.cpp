/*
 * Forwards the wait to the development service's helper and returns its result.
 */
#include "support/Coro.h"

#include "dev/service/EventWait.h"

namespace testing_support {

bool waitUntil(const std::function<bool()>& done, int watchdogMs) {
    return devservice::waitUntil(done, watchdogMs);
}

} // namespace testing_support
