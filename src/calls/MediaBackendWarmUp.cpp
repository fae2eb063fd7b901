#include "calls/MediaBackendWarmUp.h"

#include "core/SignalWait.h"

#include <QMetaObject>
#include <QSemaphore>
#include <QThreadPool>

#include <memory>

namespace {

// The raster paint engine splits a large fill across the global thread pool and waits for the parts;
// the pool makes a thread when it first lacks one, on the thread asking: the first full repaint of a
// call window made them on the main thread, a thread and its stack at a time. Made here instead, the
// window's paints find them idle.
void startPaintThreads() {
    QThreadPool* const pool = QThreadPool::globalInstance();
    const auto allIn = std::make_shared<QSemaphore>();
    int started = 0;
    // Each part holds its thread until all are placed, so the next needs a thread of its own; tryStart
    // places a part only on a thread idle or made now, never in the queue behind other work.
    while (started < pool->maxThreadCount() && pool->tryStart([allIn] { allIn->acquire(); })) {
        ++started;
    }
    allIn->release(started);
}

} // namespace

MediaBackendWarmUp::MediaBackendWarmUp(std::function<std::shared_ptr<void>()> load, QObject* parent)
    : QObject(parent)
    , m_load(std::move(load)) {}

MediaBackendWarmUp::~MediaBackendWarmUp() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_kept.reset();
}

void MediaBackendWarmUp::start() {
    if (isStarted()) {
        return;
    }
    // A plain thread, not a QThread: a QThread pushes a main context of its own, and the back end's
    // device monitor would then watch for plugged devices on a context nobody runs. Here it attaches
    // to the default context, the one the main thread's event loop runs, as if loaded there. The
    // back end guards its own creation, so a main thread that needs it meanwhile waits for this load.
    m_thread = std::thread([this] {
        startPaintThreads();
        if (m_load) {
            m_kept = m_load();
        }
        m_finished = true;
        // Queued to this object's thread; dropped with the object, whose end joins this thread first.
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT finished(); }, Qt::QueuedConnection);
    });
}

QCoro::Task<void> MediaBackendWarmUp::ready(std::stop_token stop) {
    start();
    if (isFinished()) {
        co_return;
    }
    // The finishing thread posts the signal only after marking the load finished, and the signal
    // runs on this thread: not finished now means the signal is still to come.
    auto finishing = async::waitForSignal(this, &MediaBackendWarmUp::finished, std::move(stop));
    co_await std::move(finishing);
}

void MediaBackendWarmUp::wait() {
    start();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}
