#pragma once

// Where the call service takes this account's chat identity keys; the least the shell needs is a
// type to hand over.
class CallIdentityKeyProviding {
public:
    virtual ~CallIdentityKeyProviding() = default;
};
