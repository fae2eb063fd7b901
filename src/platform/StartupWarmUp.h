#pragma once

#include <functional>
#include <thread>

// A step of the launch run on a thread of its own from the top of main(), while the application
// object connects to the display, so that it is done by the time the first window needs it. Each
// step is one the program would otherwise take on the main thread at its first use, with the same
// result: when it cannot be started, nothing happens and that first use takes it as before.
//
// Join it with wait() where the step must be done; the destructor joins too.
class StartupWarmUp final {
public:
    // Reads the system's font configuration: parsing every configuration file, then the font caches,
    // is the largest single step before a launch's first text, and it needs nothing of Qt. Wait
    // before the first font is used: the font library would otherwise read the configuration a
    // second time, in parallel, for Qt. Nothing is started when the library cannot be found.
    static StartupWarmUp fontConfiguration();
    // Opens the program's shared connection to the session bus: connecting to the bus daemon,
    // authenticating and the first call wait on the daemon several times, which the first user of
    // the bus (the colour scheme's query, before the first window) would otherwise wait for.
    static StartupWarmUp sessionBus();
    // Opens the library that draws SVG images, which Qt's SVG icon engine (the tab bar's symbols,
    // before the first window) depends on: mapping and relocating it is most of that engine's first
    // load. Qt then finds it loaded. Nothing happens when it is not installed.
    static StartupWarmUp symbolImages();

    // Starts nothing.
    StartupWarmUp() = default;
    // Starts `step` on a thread of its own, or nothing when no thread can be started. Made on the
    // main thread, it first makes that thread Qt's main thread, whatever the step touches of Qt.
    explicit StartupWarmUp(const std::function<void()>& step);
    ~StartupWarmUp();
    StartupWarmUp(const StartupWarmUp&) = delete;
    StartupWarmUp& operator=(const StartupWarmUp&) = delete;

    // Returns once the step is done (at once when nothing was started or on a second call).
    void wait();

private:
    std::thread m_running;
};
