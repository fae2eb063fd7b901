#include "calls/MediaBackendWarmUp.h"

#include <QMediaDevices>
#include <QSslConfiguration>
#include <QVideoSink>

MediaBackendWarmUp::MediaBackendWarmUp(std::function<std::shared_ptr<void>()> keepStarted) {
    // A plain thread, not a QThread: a QThread pushes a main context of its own, and the back end's
    // device monitor would then watch for plugged devices on a context nobody runs. Here it attaches
    // to the default context, the one the main thread's event loop runs, as if loaded there. The
    // back end guards its own creation, so a main thread that needs it meanwhile waits for this load.
    m_thread = std::thread([this, keepStarted = std::move(keepStarted)] {
        static_cast<void>(QMediaDevices::videoInputs());
        // The first video sink loads the media library's element plugins (a few milliseconds of
        // loading and linking); one made and dropped here leaves them loaded for the call's views.
        { QVideoSink sink; }
        // The media server's socket, made as the call connects, starts the TLS back end when it is
        // the process's first (its plugin, the library's start, the default context): some 10 ms.
        static_cast<void>(QSslConfiguration::defaultConfiguration());
        if (keepStarted) {
            m_kept = keepStarted();
        }
        m_finished = true;
    });
}

MediaBackendWarmUp::~MediaBackendWarmUp() {
    wait();
    m_kept.reset();
}

void MediaBackendWarmUp::wait() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}
