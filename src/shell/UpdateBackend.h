#pragma once

#include <chrono>
#include <functional>

// The self-update mechanism behind UpdateController: it finds, downloads, verifies and installs
// updates and shows its own dialogs. The program only starts it and relays its two answers.
class UpdateBackend {
public:
    struct Settings {
        bool automaticChecks = false;
        bool automaticDownloads = false;
        std::chrono::seconds checkInterval{0};
    };
    // Called on the main thread by the backend after a check.
    struct Callbacks {
        std::function<void()> foundValidUpdate;
        std::function<void()> foundNoUpdate;
    };

    virtual ~UpdateBackend() = default;

    // Starts the updater with its settings; the periodic checks are then the backend's own.
    virtual void start(const Settings& settings, Callbacks callbacks) = 0;
    virtual void checkInBackground() = 0;
    // Read fresh at every call: whether a user-initiated check may start now.
    [[nodiscard]] virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates() = 0;
};

// Where the package manager delivers updates: nothing can be checked from inside the program.
class NullUpdateBackend final : public UpdateBackend {
public:
    void start(const Settings&, Callbacks) override {}
    void checkInBackground() override {}
    [[nodiscard]] bool canCheckForUpdates() const override { return false; }
    void checkForUpdates() override {}
};
