#pragma once

#include <chrono>

// How long a request to the service may take from sending to the end of its answer before it fails
// as timed out; every request of the session is bounded by the same time.
inline constexpr std::chrono::seconds kRequestTimeout{60};
