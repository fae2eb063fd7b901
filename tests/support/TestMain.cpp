#include "core/Async.h"
#include "core/Errors.h"
#include "core/Translations.h"
#include "dev/service/ProblemReporter.h"
#include "net/HttpFlight.h"
#include "support/Coro.h"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QThreadPool>

#include <cstdlib>
#include <exception>

#include <gmock/gmock.h>

namespace {

// The runtime folder this process made, removed however the process ends short of a crash.
QByteArray& ownRuntimeDir() {
    static QByteArray dir;
    return dir;
}

void removeOwnRuntimeDir() {
    if (const QByteArray dir = std::exchange(ownRuntimeDir(), {}); !dir.isEmpty()) {
        QDir(QString::fromLocal8Bit(dir)).removeRecursively();
    }
}

// Qt warns without a runtime folder; give the process a private one. A folder inherited from the
// environment (a parent run, a death-test child) is not ours to remove.
void makeOwnRuntimeDir() {
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        return;
    }
    QByteArray dir = QDir::tempPath().toUtf8() + "/velarin-tests-XXXXXX";
    if (!::mkdtemp(dir.data())) {
        return;
    }
    qputenv("XDG_RUNTIME_DIR", dir);
    ownRuntimeDir() = dir;
    std::atexit(removeOwnRuntimeDir);
    static const std::terminate_handler previous = std::set_terminate([] {
        removeOwnRuntimeDir();
        (previous ? previous : std::abort)();
    });
}

// An error that escaped a task body would otherwise vanish: fail the test that let it escape.
void failOnUnhandledError(std::exception_ptr error) {
    std::string detail;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        detail = e.what();
    } catch (...) {
        detail = "(not a std::exception)";
    }
    ADD_FAILURE() << "error escaped a task: " << describeError(error).toStdString() << " / " << detail;
}

// A misuse of the development service by a test fails that test.
void failOnServiceProblem(const QString& problem) {
    ADD_FAILURE() << problem.toStdString();
}

void sendPostedEventsRepeatedly() {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::sendPostedEvents();
    }
}

// A finished test may leave work that ends by itself: cancelled waits (a request's time-out watch,
// say) that resume through posted events, and requests still in flight (a revoke sent as a session
// closes) that end once the socket reports. Let both end before the next test starts, so none lands
// in another test and no suspended frame outlives the run.
class FinishedTestDrain final : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        sendPostedEventsRepeatedly();
        if (net::HttpFlight::liveCount() == 0) {
            return;
        }
        // Such requests end within milliseconds; the limit is only a watchdog.
        testing_support::waitUntil([] { return net::HttpFlight::liveCount() == 0; }, 5000);
        sendPostedEventsRepeatedly();
    }
};

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    makeOwnRuntimeDir();
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    async::setUnhandledErrorReporter(failOnUnhandledError);
    devservice::setProblemReporter(failOnServiceProblem);
    QApplication app(argc, argv);
    installRussianTranslations(app);
    ::testing::InitGoogleMock(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FinishedTestDrain);
    const int result = RUN_ALL_TESTS();
    // Jobs still queued on the pool finish while the application and the test objects they may
    // reach are alive, not during destruction at exit.
    QThreadPool::globalInstance()->waitForDone();
    return result;
}
