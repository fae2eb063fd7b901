#pragma once

#include "calls/CallApplicationState.h"

// The application's activity as a test sets it, counting the attention requests.
class FakeCallApplicationState final : public CallApplicationState {
public:
    [[nodiscard]] bool isActive() const override { return active; }
    void requestCriticalAttention() override { ++attentionRequests; }

    bool active = true;
    int attentionRequests = 0;
};
