#pragma once

#include "calls/CallPermissionControlling.h"

#include <QList>

#include <optional>

// A permission controller that answers from settable values and records what it is asked.
class MockCallPermissionController final : public CallPermissionControlling {
public:
    explicit MockCallPermissionController(bool requestResult = true,
                                          CallPermissionState current = {
                                              CallPermissionState::Status::Allowed,
                                              CallPermissionState::Status::Allowed});

    [[nodiscard]] CallPermissionState current() const override { return state; }
    // Records the media, applies stateAfterRequest when set, and answers requestResult.
    QCoro::Task<bool> request(CallState::Media media, std::stop_token stop = {}) override;
    // Records the permission; opens nothing.
    void openSystemSettings(CallPermission permission) override;

    CallPermissionState state;
    bool requestResult = true;
    // What current() reads once a request was answered (a prompt the user answered), when set.
    std::optional<CallPermissionState> stateAfterRequest;
    QList<CallState::Media> requests;
    QList<CallPermission> openedSettings;
};
