/*
 * Drives the call bar's device menu with real mouse clicks during a connected audio call and
 * checks when the chosen device is switched. The mock media session's switch hook runs the event
 * loop and notes whether the click was still being handled and whether the menu had gone. The same
 * steps run once for a microphone and once for a speaker; afterwards the test waits for the choice
 * to reach the call state and for the menu to be deleted.
 */
#include "calls/ui/CallControlBarView.h"
#include "calls/ui/CallRoundButton.h"

#include "support/Coro.h"
#include "support/MockCallMediaSession.h"
#include "support/PostedEvents.h"
#include "support/StagedCallService.h"
#include "support/VirtualClock.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Stage = StagedCallService::Stage;
using DeviceKind = CallState::DeviceKind;

struct ChoiceCase {
    const char* name;
    DeviceKind kind;
    const char* id;
};

class CallDeviceMenuChoiceTest : public ::testing::TestWithParam<ChoiceCase> {
protected:
    VirtualClock clock;
    // Built from the clock, so it must stay declared after it.
    StagedCallService staged{clock};
};

// Qt's sound back end runs the event loop while a switch destroys the old stream; the menu is
// deleted on close, and closes before its action fires. A switch run from inside the menu's handler
// would delete the menu under it: the choice must wait until the handler has returned.
TEST_P(CallDeviceMenuChoiceTest, ASwitchThatRunsTheEventLoopNeverDeletesTheMenuInsideItsHandler) {
    const ChoiceCase& c = GetParam();
    MockCallMediaSession& media = staged.media();
    media.catalog.microphones.append({QStringLiteral("usb-mic"), QStringLiteral("USB microphone")});
    media.catalog.speakers.append({QStringLiteral("headphones"), QStringLiteral("Headphones")});
    ASSERT_TRUE(staged.stage(Stage::Connected, CallState::Media::Audio));
    CallControlBarView bar(&staged.service());
    bar.resize(600, 200);
    bar.show();
    testing_support::runPosted();

    QTest::mouseClick(bar.button(CallControl::Kind::Devices), Qt::LeftButton);
    // The guarded pointer turns null once the menu is deleted, which lets the hook and the last
    // wait ask about the menu without touching freed memory.
    const QPointer<QMenu> menu = bar.deviceMenu();
    ASSERT_FALSE(menu.isNull());
    QAction* choice = nullptr;
    for (QAction* action : menu->actions()) {
        // Each device's action carries its id as data, so the match doesn't depend on the label
        // shown.
        if (action->data().toString() == QLatin1String(c.id)) {
            choice = action;
        }
    }
    ASSERT_NE(choice, nullptr);

    // True only while the mouse click below is being delivered. A switch seen with it set ran
    // inside the menu's handler; one seen later came from the event loop.
    bool clicking = true;
    int switchesInsideClick = 0;
    bool menuDeletedInsideClick = false;
    media.onAudioSwitch = [&] {
        switchesInsideClick += clicking ? 1 : 0;
        // Deferred deletions are sent explicitly because processEvents alone may hold them back
        // for an outer event loop. Without this a menu awaiting deletion could outlive a switch
        // made inside the click, and the test would miss it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        // Once set it stays set, so a later switch can't clear what an earlier one found.
        menuDeletedInsideClick = menuDeletedInsideClick || (clicking && menu.isNull());
    };
    // A click at the action's place goes through the menu's own mouse handling and closing, which
    // triggering the action directly would skip.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(choice).center());
    clicking = false;
    EXPECT_FALSE(menuDeletedInsideClick) << "the menu was deleted while its own handler ran";
    EXPECT_EQ(switchesInsideClick, 0);

    const auto selected = [&] {
        const CallDeviceState& devices = staged.service().state().devices;
        return c.kind == DeviceKind::Microphone ? devices.selectedMicrophoneID : devices.selectedSpeakerID;
    };
    // Zero switches during the click would also hold if the choice were lost, so this wait proves
    // that it is carried out.
    EXPECT_TRUE(testing_support::waitUntil([&] { return selected() == QLatin1String(c.id); }))
        << "the choice is made once the handler has returned";
    EXPECT_TRUE(testing_support::waitUntil([&] { return menu.isNull(); })) << "the closed menu goes";
}

const ChoiceCase kChoices[] = {
    {"AnotherMicrophone", DeviceKind::Microphone, "usb-mic"},
    {"AnotherSpeaker", DeviceKind::Speaker, "headphones"},
};

INSTANTIATE_TEST_SUITE_P(Devices, CallDeviceMenuChoiceTest, ::testing::ValuesIn(kChoices),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
