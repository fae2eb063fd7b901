/*
 * Logs requests and settings visits; the answer and the resulting state are set independently, so
 * a request can return true while current() stays as it was.
 */
#include "MockCallPermissionController.h"

MockCallPermissionController::MockCallPermissionController(bool requestResult, CallPermissionState current)
    : state(current)
    , requestResult(requestResult) {}

QCoro::Task<bool> MockCallPermissionController::request(CallState::Media media, std::stop_token) {
    requests.append(media);
    if (stateAfterRequest) {
        state = *stateAfterRequest;
    }
    co_return requestResult;
}

void MockCallPermissionController::openSystemSettings(CallPermission permission) {
    openedSettings.append(permission);
}
