#include "platform/StartupWarmUp.h"

#include "core/OnDemandLibrary.h"

#include <QDBusConnection>
#include <QThread>

#include <stdexcept>
#include <system_error>

namespace {

// The library Qt's font database itself is linked against: opening it by name finds the copy
// already loaded, so the configuration read here is the one Qt then uses.
constexpr const char* kFontConfigLibraries[] = {"libfontconfig.so.1"};
// The library Qt's SVG icon engine plugin is linked against.
constexpr const char* kSvgLibrary = "libQt6Svg.so.6";

} // namespace

StartupWarmUp StartupWarmUp::fontConfiguration() {
    using Init = int();
    Init* init = nullptr;
    try {
        init = onDemandFunction<Init>(kFontConfigLibraries, "FcInit");
    } catch (const std::runtime_error&) {
        return StartupWarmUp();
    }
    // The library keeps one current configuration and sets it atomically, so a reader that comes
    // while this one runs reads a copy of its own; it never sees half of one.
    return StartupWarmUp([init] { init(); });
}

StartupWarmUp StartupWarmUp::sessionBus() {
    // The shared connection lives on Qt's own bus thread whoever opens it, and delivers to each
    // receiver on the receiver's thread, so opening it here changes nothing for its users.
    return StartupWarmUp([] { static_cast<void>(QDBusConnection::sessionBus().isConnected()); });
}

StartupWarmUp StartupWarmUp::symbolImages() {
    // The loader serialises openings, so the plugin's own opening on the main thread waits for this
    // one at worst, then finds the library there.
    return StartupWarmUp([] { static_cast<void>(onDemandOpen(kSvgLibrary)); });
}

StartupWarmUp::StartupWarmUp(const std::function<void()>& step) {
    // Qt takes the first thread that asks for its thread data as its main thread, for good. A step
    // that uses Qt before the caller has would take that place (the bus connection does), and the
    // application object made next on the real main thread would crash or serve the wrong thread.
    // The caller, which is the main thread, asks first.
    static_cast<void>(QThread::currentThread());
    try {
        m_running = std::thread(step);
    } catch (const std::system_error&) {
    }
}

StartupWarmUp::~StartupWarmUp() {
    wait();
}

void StartupWarmUp::wait() {
    if (m_running.joinable()) {
        m_running.join();
    }
}
