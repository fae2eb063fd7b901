/*
 * Turns the two answers of an update backend into one flag with a change signal, and passes the
 * user's requests on to that backend.
 */
#include "shell/UpdateController.h"

#include "shell/UpdateBackend.h"

#include <QPointer>

using namespace std::chrono_literals;

namespace {
// Half an hour.
constexpr auto kCheckInterval = 1800s;
}

UpdateController::UpdateController(std::unique_ptr<UpdateBackend> backend, QObject* parent)
    : QObject(parent)
    , m_backend(std::move(backend)) {
    // A callback that outlives the controller finds this pointer null and does nothing.
    QPointer<UpdateController> self(this);
    UpdateBackend::Callbacks callbacks;
    callbacks.foundValidUpdate = [self] {
        if (self) {
            self->setUpdateAvailable(true);
        }
    };
    callbacks.foundNoUpdate = [self] {
        if (self) {
            self->setUpdateAvailable(false);
        }
    };
    // Started before the first check, so that its answer finds the callbacks in place.
    m_backend->start(UpdateBackend::Settings{true, true, kCheckInterval}, std::move(callbacks));
    // A check at every launch; the periodic ones are the backend's.
    m_backend->checkInBackground();
}

UpdateController::~UpdateController() = default;

bool UpdateController::canCheckForUpdates() const {
    return m_backend->canCheckForUpdates();
}

void UpdateController::checkForUpdates() {
    m_backend->checkForUpdates();
}

void UpdateController::installAvailableUpdate() {
    // The same request as checkForUpdates; the backend's own dialogs carry on from there.
    m_backend->checkForUpdates();
}

void UpdateController::setUpdateAvailable(bool available) {
    // Repeated equal answers stay silent: two finds in a row signal at most once.
    if (m_updateAvailable != available) {
        m_updateAvailable = available;
        Q_EMIT updateAvailableChanged();
    }
}
