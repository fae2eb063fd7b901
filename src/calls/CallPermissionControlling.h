#pragma once

// Camera and microphone permission for calls; the least the shell needs is a type to leave out.
class CallPermissionControlling {
public:
    virtual ~CallPermissionControlling() = default;
};
