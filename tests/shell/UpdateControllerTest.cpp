/*
 * Checks the update controller against a backend that records calls and lets the test play the
 * updater. The controller owns the backend, so both sides share a `State` through which the test
 * reads calls, changes answers and fires callbacks. Constructing the controller already starts the
 * backend, so each fixture test begins with "start" and "background" recorded.
 */
#include "shell/UpdateController.h"

#include "shell/UpdateBackend.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Records what the controller asks of the updater and answers as the test says.
class RecordingUpdateBackend final : public UpdateBackend {
public:
    struct State {
        std::optional<Settings> started;
        // Usable only once `start` has stored them, which happens while the fixture builds its
        // controller.
        Callbacks callbacks;
        std::vector<std::string> calls; // in order
        bool canCheck = true;
    };

    explicit RecordingUpdateBackend(std::shared_ptr<State> state)
        : m_state(std::move(state)) {}

    void start(const Settings& settings, Callbacks callbacks) override {
        m_state->started = settings;
        m_state->callbacks = std::move(callbacks);
        m_state->calls.push_back("start");
    }
    void checkInBackground() override { m_state->calls.push_back("background"); }
    [[nodiscard]] bool canCheckForUpdates() const override { return m_state->canCheck; }
    void checkForUpdates() override { m_state->calls.push_back("check"); }

private:
    std::shared_ptr<State> m_state;
};

class UpdateControllerTest : public ::testing::Test {
protected:
    // Must stay declared before `updates`: members initialise in declaration order, and the
    // backend copies this pointer.
    std::shared_ptr<RecordingUpdateBackend::State> backend =
        std::make_shared<RecordingUpdateBackend::State>();
    UpdateController updates{std::make_unique<RecordingUpdateBackend>(backend)};
};

TEST_F(UpdateControllerTest, StartsAutomaticChecksAndDownloadsThenChecksOnceInTheBackground) {
    // Must hold before the settings are dereferenced below.
    ASSERT_TRUE(backend->started.has_value());
    EXPECT_TRUE(backend->started->automaticChecks);
    EXPECT_TRUE(backend->started->automaticDownloads);
    EXPECT_EQ(backend->started->checkInterval, 1800s);
    EXPECT_EQ(backend->calls, (std::vector<std::string>{"start", "background"}));
    EXPECT_FALSE(updates.updateAvailable());
}

TEST_F(UpdateControllerTest, UpdateFlagFollowsTheLastCheckResult) {
    // Attached after construction, so it counts later changes only: false to true makes 1, true
    // again stays at 1, back to false makes 2.
    QSignalSpy changed(&updates, &UpdateController::updateAvailableChanged);
    backend->callbacks.foundValidUpdate();
    EXPECT_TRUE(updates.updateAvailable());
    backend->callbacks.foundValidUpdate();
    EXPECT_EQ(changed.size(), 1) << "no signal without a change";
    backend->callbacks.foundNoUpdate();
    EXPECT_FALSE(updates.updateAvailable());
    EXPECT_EQ(changed.size(), 2);
}

TEST_F(UpdateControllerTest, ChecksAreTheUpdatersOwnAndItsFlagIsReadFresh) {
    EXPECT_TRUE(updates.canCheckForUpdates());
    backend->canCheck = false;
    EXPECT_FALSE(updates.canCheckForUpdates());
    updates.checkForUpdates();
    updates.installAvailableUpdate();
    // The second "check" comes from `installAvailableUpdate`; both requests reach the backend
    // although `canCheck` is false by then.
    EXPECT_EQ(backend->calls, (std::vector<std::string>{"start", "background", "check", "check"}));
}

// Needs no fixture, as there is no recorded state to read: the calls must simply return and leave
// both flags false.
TEST(UpdateControllerNullBackendTest, NothingCanBeCheckedAndNoUpdateAppears) {
    UpdateController updates(std::make_unique<NullUpdateBackend>());
    EXPECT_FALSE(updates.canCheckForUpdates());
    updates.checkForUpdates();
    updates.installAvailableUpdate();
    EXPECT_FALSE(updates.updateAvailable());
}

} // namespace
