#include "platform/StartupWarmUp.h"

#include <QCoreApplication>
#include <QObject>
#include <QString>

#include <cstdio>
#include <future>

// A program of its own: nothing of Qt may have run before the warm-up starts, as in the product's
// main(). A step that uses Qt first must not become Qt's main thread for good; Qt says so when the
// application object is then made on the real one, and moves its helpers to the step's thread.
namespace {
bool g_wrongMainThread = false;
}

int main(int argc, char* argv[]) {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        if (message.contains(QLatin1String("not created in the main() thread"))) {
            g_wrongMainThread = true;
        }
    });
    std::promise<void> touched;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    StartupWarmUp step([&touched, released] {
        const QObject object; // the step's thread now has Qt's thread data
        touched.set_value();
        released.wait();
    });
    touched.get_future().wait();
    int status = 0;
    {
        const QCoreApplication app(argc, argv);
        if (g_wrongMainThread) {
            std::fputs("the warm-up's thread became Qt's main thread\n", stderr);
            status = 1;
        }
    }
    release.set_value();
    step.wait();
    return status;
}
