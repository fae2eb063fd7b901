/*
 * Builds a notification controller over a recording centre whose permission status the test
 * chooses, and hands it out only after the controller has taken that status in. The caller owns
 * the controller and through it the centre, while the fixture keeps a plain pointer for scripting
 * answers and reading counts.
 */
#pragma once

#include "shell/NotificationController.h"
#include "shell/RecordingNotificationCenter.h"

#include "support/Coro.h"
#include "support/InMemoryUserDefaults.h"
#include "support/VirtualClock.h"

#include <memory>

// The application's notification controller over a scripted notification centre.
struct NotificationsFixture {
    using Status = LocalNotificationCenter::AuthorizationStatus;

    // A controller that has read `status` once.
    std::unique_ptr<NotificationController> make(Status status, VirtualClock& clock,
                                                 InMemoryUserDefaults& defaults) {
        auto owned = std::make_unique<RecordingNotificationCenter>();
        center = owned.get();
        center->status = status;
        auto made = std::make_unique<NotificationController>(std::move(owned), clock, defaults);
        NotificationController* raw = made.get();
        // Both conditions matter: the controller's initial status may already equal the requested
        // one before anything was read.
        EXPECT_TRUE(testing_support::waitUntil(
            [&] { return center->statusReads > 0 && raw->authorizationStatus() == status; }));
        return made;
    }

    // Does not own the centre, so it is usable only while the controller from the latest make()
    // lives.
    RecordingNotificationCenter* center = nullptr;
};
