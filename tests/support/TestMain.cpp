#include "core/Async.h"
#include "core/Errors.h"
#include "core/Translations.h"
#include "dev/service/ProblemReporter.h"
#include "net/HttpFlight.h"
#include "support/Coro.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include <gmock/gmock.h>

namespace {

// The folders this process made, removed however the process ends short of a crash.
QByteArray& ownFolders() {
    static QByteArray folder;
    return folder;
}

void removeOwnFolders() {
    if (const QByteArray folder = std::exchange(ownFolders(), {}); !folder.isEmpty()) {
        QDir(QString::fromLocal8Bit(folder)).removeRecursively();
    }
}

// Every test process gets a home, XDG folders and a runtime folder of its own, made before anything
// can read the user's, so that no test reads or writes the user's settings, data or caches (Qt's,
// the product's and those of the libraries it loads). A process started by a test (a death-test
// child, a program under test) inherits its parent's: not ours to remove.
void makeOwnFolders() {
    if (!qEnvironmentVariableIsEmpty("VELARIN_TEST_HOME")) {
        return;
    }
    QByteArray folder = QDir::tempPath().toUtf8() + "/velarin-tests-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        std::fprintf(stderr, "cannot make the tests' own home folder\n");
        std::exit(1);
    }
    ownFolders() = folder;
    std::atexit(removeOwnFolders);
    static const std::terminate_handler previous = std::set_terminate([] {
        removeOwnFolders();
        (previous ? previous : std::abort)();
    });
    const QByteArray home = folder + "/home";
    const std::pair<const char*, QByteArray> variables[] = {
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + "/.config"},
        {"XDG_DATA_HOME", home + "/.local/share"},
        {"XDG_STATE_HOME", home + "/.local/state"},
        {"XDG_CACHE_HOME", home + "/.cache"},
        {"XDG_RUNTIME_DIR", folder + "/runtime"},
    };
    for (const auto& [variable, path] : variables) {
        QDir().mkpath(QString::fromLocal8Bit(path));
        QFile::setPermissions(QString::fromLocal8Bit(path),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(variable, path);
    }
    qputenv("VELARIN_TEST_HOME", home);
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
    makeOwnFolders();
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
