#pragma once

// What a call service needs of the running application: whether it is the active application (the
// current call list is polled only then) and a request for the user's attention when a call rings.
class CallApplicationState {
public:
    virtual ~CallApplicationState() = default;
    [[nodiscard]] virtual bool isActive() const = 0;
    // Critical: it lasts until the user turns to the application.
    virtual void requestCriticalAttention() = 0;
};
