#pragma once

// The call service's way to the service; the least the shell needs is a type to hand over.
class CallTransport {
public:
    virtual ~CallTransport() = default;
};
