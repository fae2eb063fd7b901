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

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <thread>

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

// Qt's pool threads are detached: waitForDone() returns once each has run its last job, while the
// kernel may still be taking them down. An instrumented run's leak check stops every thread at exit
// and comes down itself on one half gone, so the process's thread count is left to settle first.
void waitForExitingThreads() {
    using namespace std::chrono_literals;
    const auto threadCount = [] {
        std::error_code error;
        std::ptrdiff_t count = 0;
        for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
             it.increment(error)) {
            ++count;
        }
        return count;
    };
    const auto started = std::chrono::steady_clock::now();
    auto settledSince = started;
    auto last = threadCount();
    while (std::chrono::steady_clock::now() - settledSince < 50ms &&
           std::chrono::steady_clock::now() - started < 2s) {
        std::this_thread::sleep_for(1ms);
        if (const auto now = threadCount(); now != last) {
            last = now;
            settledSince = std::chrono::steady_clock::now();
        }
    }
}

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
    // The pool's threads end now rather than in its destruction at exit: one still on its way out
    // while an instrumented run's leak check stops every thread brings the check down.
    QThreadPool::globalInstance()->waitForDone();
    waitForExitingThreads();
    return result;
}
