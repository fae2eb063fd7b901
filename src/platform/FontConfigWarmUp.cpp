#include "platform/FontConfigWarmUp.h"

#include "core/OnDemandLibrary.h"

#include <stdexcept>
#include <system_error>

namespace {

// The library Qt's font database itself is linked against: opening it by name finds the copy
// already loaded, so the configuration read here is the one Qt then uses.
constexpr const char* kFontConfigLibraries[] = {"libfontconfig.so.1"};

} // namespace

FontConfigWarmUp::FontConfigWarmUp() {
    using Init = int();
    Init* init = nullptr;
    try {
        init = onDemandFunction<Init>(kFontConfigLibraries, "FcInit");
    } catch (const std::runtime_error&) {
        return;
    }
    try {
        // The library keeps one current configuration and sets it atomically, so a reader that
        // comes while this one runs reads a copy of its own; it never sees half of one.
        m_reading = std::thread([init] { init(); });
    } catch (const std::system_error&) {
    }
}

FontConfigWarmUp::~FontConfigWarmUp() {
    wait();
}

void FontConfigWarmUp::wait() {
    if (m_reading.joinable()) {
        m_reading.join();
    }
}
