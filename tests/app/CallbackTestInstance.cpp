// A stand-in for the running program in the process tests: the real callback channel and router,
// one browser step waiting for the state given as the only argument. Prints "READY" once listening,
// then what became of the first message (a callback, or a further start's request to present the
// window), and exits.

#include "platform/BrowserCallbackRouter.h"
#include "platform/CallbackChannel.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[]) {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        return 2;
    }
    BrowserCallbackRouter router;
    auto registration = router.expect(QString::fromUtf8(argv[1]), [](const QUrl& callback) {
        std::printf("RECEIVED %s\n", callback.toString(QUrl::FullyEncoded).toUtf8().constData());
    });
    CallbackChannel channel;
    if (channel.listen() != CallbackChannel::ListenResult::Listening) {
        std::puts("LISTEN_FAILED");
        return 3;
    }
    QObject::connect(&channel, &CallbackChannel::callbackReceived, &app, [&](const QUrl& callback) {
        if (!router.route(callback)) {
            std::puts("DROPPED");
        }
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    QObject::connect(&channel, &CallbackChannel::presentRequested, &app, [](const QString& activationToken) {
        std::printf("PRESENT %s\n", activationToken.toUtf8().constData());
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    // Only a watchdog: the test's driver waits for this process in any case.
    QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(4); });
    std::puts("READY");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
