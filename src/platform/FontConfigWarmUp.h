#pragma once

#include <thread>

// Reads the system's font configuration on a thread of its own, so that the first text the program
// lays out finds it read. Reading it (parsing every configuration file, then the font caches) is
// the largest single step before a launch's first text, and it needs nothing of Qt: started as
// main() begins, it runs while the application object connects to the display.
//
// Join it with wait() before the first font is used: the font library would otherwise read the
// configuration a second time, in parallel, for Qt. The destructor joins too. When the library
// cannot be found or no thread can be started, nothing happens and Qt reads the configuration
// itself, as without it.
class FontConfigWarmUp final {
public:
    FontConfigWarmUp();
    ~FontConfigWarmUp();
    FontConfigWarmUp(const FontConfigWarmUp&) = delete;
    FontConfigWarmUp& operator=(const FontConfigWarmUp&) = delete;

    // Returns once the configuration is read (at once when nothing was started or on a second call).
    void wait();

private:
    std::thread m_reading;
};
