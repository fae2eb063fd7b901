/*
 * Alternates between testing done() and short rounds of event processing; done() comes before the
 * clock, so a condition already true succeeds even with a zero limit.
 */
#include "dev/service/EventWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace devservice {

bool waitUntil(const std::function<bool()>& done, int watchdogMs) {
    QElapsedTimer watchdog;
    watchdog.start();
    while (!done()) {
        if (watchdog.elapsed() > watchdogMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents();
    }
    return true;
}

} // namespace devservice
