#pragma once

#include "live/LiveSession.h"

// Puts a session into states that only a sign-in or a signed action reaches otherwise.
class LiveSessionTestPeer {
public:
    static void setBusy(LiveSession& session, bool busy) { session.setBusy(busy); }
};
