#pragma once

// The media of the tab's calls; the least the shell needs is a type to hand over.
class CallMediaSession {
public:
    virtual ~CallMediaSession() = default;
};
