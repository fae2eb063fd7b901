#pragma once

#include <thread>

// Opens the program's connection to the session bus on a thread of its own. Opening it (connecting
// to the bus daemon, authenticating, the first call) waits on the daemon several times; the first
// user of the bus, the colour scheme's query, would otherwise wait for all of it on the main thread
// before the first window. Started as main() begins, it runs while the application object connects
// to the display, and the connection it opens is the one the whole program then shares.
//
// Join it with wait() once the application object exists; the destructor joins too. When no thread
// can be started, nothing happens and the first user of the bus opens the connection as before.
class SessionBusWarmUp final {
public:
    SessionBusWarmUp();
    ~SessionBusWarmUp();
    SessionBusWarmUp(const SessionBusWarmUp&) = delete;
    SessionBusWarmUp& operator=(const SessionBusWarmUp&) = delete;

    // Returns once the connection is open or has failed (at once when nothing was started or on a
    // second call).
    void wait();

private:
    std::thread m_connecting;
};
