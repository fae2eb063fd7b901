#pragma once

#include <functional>

namespace devservice {

// Processes events until `done()` holds. The wall-clock limit only guards against a hang; false when
// it ran out.
bool waitUntil(const std::function<bool()>& done, int watchdogMs = 10000);

} // namespace devservice
