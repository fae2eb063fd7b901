#pragma once

#include "core/Errors.h"

#include <QString>

#include <optional>

// The owner check before a signature: the platform's biometric prompt where one exists.
class UserPresence {
public:
    struct Availability {
        bool available = false;
        // The platform's reason for a no, when it gave one.
        std::optional<LocalAuthenticationError> error;
    };

    virtual ~UserPresence() = default;

    // Whether the biometric owner check can run now; asks fresh every time.
    [[nodiscard]] virtual Availability availability() const = 0;
    // Shows the prompt with `reason` and returns once the owner confirmed; throws
    // LocalAuthenticationError otherwise (the cancel codes included). The caller waits for the answer.
    virtual void confirm(const QString& reason) = 0;
};

// This desktop has no biometric owner check: never available, no platform reason given.
class UnavailableUserPresence final : public UserPresence {
public:
    [[nodiscard]] Availability availability() const override { return {}; }
    void confirm(const QString& reason) override;
};
