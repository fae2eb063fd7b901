#pragma once

#include "calls/CallMediaSession.h"

// The least the shell needs of a call media session: one built idle, connected to nothing.
class LiveKitCallMediaSession final : public CallMediaSession {
public:
    LiveKitCallMediaSession();
    ~LiveKitCallMediaSession() override;
};
