#include "calls/QtMediaBackend.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMediaDevices>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QVideoSink>

namespace {

// Qt's sound-server client connects on the thread that first asks for a device list, waiting there
// for the server's answers, and reconnects on that thread's event loop after the server restarts.
// This thread asks first and runs until the application object goes, so neither falls on the main
// thread.
struct SoundServerThread {
    QThread* thread = nullptr;
    QObject* context = nullptr; // lives on `thread`
};

SoundServerThread& soundServerThread() {
    // Never deleted: the client's engine belongs to this thread until Qt Multimedia's own end deletes it.
    static SoundServerThread running = [] {
        auto* const thread = new QThread;
        thread->setObjectName(QStringLiteral("sound server"));
        thread->start();
        auto* const context = new QObject;
        context->moveToThread(thread);
        // Stopped with the application object, before the media library's own end deletes the
        // client from the main thread, so that a reconnection attempt cannot run meanwhile.
        qAddPostRoutine([] {
            soundServerThread().thread->quit();
            soundServerThread().thread->wait(QDeadlineTimer(2000));
        });
        return SoundServerThread{thread, context};
    }();
    return running;
}

} // namespace

void loadQtMediaBackend() {
    static_cast<void>(QMediaDevices::videoInputs());
    // The first video sink loads the media library's element plugins (a few milliseconds of loading
    // and linking); one made and dropped here leaves them loaded for the call's views.
    { QVideoSink sink; }
    const auto ask = [] { static_cast<void>(QMediaDevices::audioInputs()); };
    if (!QCoreApplication::instance()) {
        // No event loop could run on that thread (nor would the client's retries): asked here.
        ask();
        return;
    }
    QMetaObject::invokeMethod(soundServerThread().context, ask, Qt::BlockingQueuedConnection);
}
