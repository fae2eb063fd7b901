/*
 * Checks the background loops of the chat workspace: activation with reopening of the remembered
 * conversation, the periodic chat and account refreshes, the list error, and what hiding the
 * workspace does to a media capture. Scripted services write each call with its virtual second
 * into a journal, and the tests compare that journal with an exact schedule. Time advances one
 * second at a time, with posted events run in between, because the loops continue through the
 * event queue. The last part repeats several ways of leaving a conversation for captures in
 * different stages, over fake devices.
 */
#include "ChatCaptureRig.h"

#include "calls/CallNotificationBus.h"
#include "chat/capture/ChatMediaCapture.h"
#include "chat/workspace/ChatWorkspaceLoops.h"
#include "chat/workspace/ChatWorkspaceServices.h"
#include "chat/workspace/ChatWorkspaceState.h"
#include "support/Coro.h"
#include "support/PostedEvents.h"
#include "support/VirtualClock.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

const QUuid kLoopsAnna = QUuid::fromString(u"6f1c2b9e-0d4a-4c1e-9a57-3b2d8e0f7a11");
const QUuid kLoopsBoris = QUuid::fromString(u"0a0a0a0a-0000-4000-8000-000000000001");

// Services whose calls take scripted virtual time and leave a journal with the virtual instant.
class ScriptedServices final : public ChatWorkspaceServices {
public:
    explicit ScriptedServices(VirtualClock& clock)
        : m_clock(clock) {}
    // A call still waiting ends as cancelled, so no suspended frame outlives the double.
    ~ScriptedServices() override { endPauses(); }
    // A stop source cannot be reset. After this call a running pause is cancelled and a later one
    // would start with its stop already requested, so it belongs at the end of a test.
    void endPauses() { m_pauses.request_stop(); }

    std::optional<QUuid> remembered;
    bool unlocked = true;
    QList<QUuid> peers;
    std::optional<QUuid> selected;
    std::optional<QString> store;
    std::optional<QString> gate;
    Clock::Duration activationTime = 0s;
    Clock::Duration refreshTime = 0s;
    // Runs inside activate() before its pause, which lets a test change the services at a moment
    // when the loops have already begun the activation.
    std::function<void()> duringActivation;
    QStringList journal;
    // Keeps one entry per call, including calls with no conversation, so both the number of calls
    // and their values can be checked.
    std::vector<std::optional<QUuid>> rememberedOnHide;

    [[nodiscard]] std::optional<QUuid> lastPeerID() const override { return remembered; }
    [[nodiscard]] bool isUnlocked() const override { return unlocked; }
    [[nodiscard]] bool hasPeer(const QUuid& id) const override { return peers.contains(id); }
    [[nodiscard]] std::optional<QUuid> selectedPeerID() const override { return selected; }
    [[nodiscard]] std::optional<QString> storeError() const override { return store; }
    [[nodiscard]] std::optional<QString> gateError() const override { return gate; }

    void rememberOpenConversation(std::optional<QUuid> id) override { rememberedOnHide.push_back(id); }

    QCoro::Task<void> activate() override {
        note(QStringLiteral("activate"));
        if (duringActivation) {
            duringActivation();
        }
        co_await pause(activationTime);
    }
    // Behaves like a user's selection: it goes through setSelected(), so the loops receive the
    // same signals for a conversation they reopened themselves.
    QCoro::Task<void> select(QUuid id) override {
        note(QStringLiteral("select ") +
             (id == kLoopsAnna ? QStringLiteral("anna") : QStringLiteral("boris")));
        setSelected(id);
        co_return;
    }
    QCoro::Task<void> refreshChat() override {
        note(QStringLiteral("chat"));
        co_await pause(refreshTime);
    }
    QCoro::Task<void> refreshAccount() override {
        note(QStringLiteral("account"));
        co_return;
    }

    // Signals are sent only for a real change, and after the new value is stored, so a slot that
    // reads selectedPeerID() already sees it. The errors signal follows because which error the
    // list shows depends on whether a conversation is open.
    void setSelected(std::optional<QUuid> id) {
        if (selected != id) {
            selected = id;
            Q_EMIT selectionChanged();
            Q_EMIT errorsChanged();
        }
    }

private:
    void note(const QString& what) {
        // One hour is subtracted so that the journal counts from zero: the activation at the start
        // of a test reads "0s activate". Fractions of a second are cut off.
        journal << QStringLiteral("%1s %2")
                       .arg(std::chrono::duration_cast<std::chrono::seconds>(m_clock.now() - 1h).count())
                       .arg(what);
    }
    QCoro::Task<void> pause(Clock::Duration d) {
        // A zero duration returns without suspending, so the default services leave no sleeper on
        // the clock. Tests that count sleepers therefore see those of the loops.
        if (d > 0s) {
            auto sleeping = m_clock.sleep(d, m_pauses.get_token());
            co_await std::move(sleeping);
        }
    }

    VirtualClock& m_clock;
    std::stop_source m_pauses;
};

class ChatWorkspaceLoopsTest : public testing::Test {
protected:
    // Declared before the services, which keep a reference to it, and so destroyed after them.
    VirtualClock clock;
    ScriptedServices services{clock};
    ChatWorkspaceState state;

    // Cancels calls that still wait and then runs the event queue, so that their coroutines finish
    // while the clock, the services and the state still exist.
    void TearDown() override {
        services.endPauses();
        settle();
    }

    // Advances second by second, letting posted resumptions run between steps.
    void pass(int seconds) {
        for (int i = 0; i < seconds; ++i) {
            // Settling before each step lets a loop that has just resumed register its next sleep
            // at the current second. If the clock moved first, that sleep would start late and the
            // expected times would shift.
            settle();
            clock.advance(1s);
        }
        settle();
    }
    static void settle() {
        // One resumption may post another, so a single round could stop halfway through a chain.
        // Five rounds are a fixed allowance, not a wait for the queue to become empty.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }
};

struct ActivationCase {
    const char* name;
    std::optional<QUuid> remembered;
    QList<QUuid> peers;
    std::optional<QUuid> selectedBefore;
    // Locks the chats after activation has begun but before it returns, so the test shows that the
    // lock is checked after the wait.
    bool lockDuringActivation;
    QStringList journal;
};

class ChatWorkspaceActivationTest : public ChatWorkspaceLoopsTest,
                                    public testing::WithParamInterface<ActivationCase> {};

TEST_P(ChatWorkspaceActivationTest, ReopensTheRememberedConversationOnlyWhenStillListedAndOpen) {
    const auto& row = GetParam();
    services.remembered = row.remembered;
    services.peers = row.peers;
    services.selected = row.selectedBefore;
    // With one second of activation the selection must appear as "1s select anna", which proves
    // that the loops wait for the activation to return first.
    services.activationTime = 1s;
    if (row.lockDuringActivation) {
        services.duringActivation = [this] { services.unlocked = false; };
    }
    ChatWorkspaceLoops loops(&services, &clock, &state);
    loops.startShowing();
    pass(1);
    EXPECT_EQ(services.journal, row.journal);
}

// Only the first row selects anything. Each other row breaks one condition: the peer is not
// listed, nothing is remembered, a conversation is already open, or the chats were locked during
// activation.
INSTANTIATE_TEST_SUITE_P(
    Remembered, ChatWorkspaceActivationTest,
    testing::Values(
        ActivationCase{"Listed",
                       kLoopsAnna,
                       {kLoopsAnna, kLoopsBoris},
                       std::nullopt,
                       false,
                       {"0s activate", "1s select anna"}},
        ActivationCase{
            "NotListedSelectsNothing", kLoopsAnna, {kLoopsBoris}, std::nullopt, false, {"0s activate"}},
        ActivationCase{"NothingRemembered", std::nullopt, {kLoopsAnna}, std::nullopt, false, {"0s activate"}},
        ActivationCase{"AlreadySelected", kLoopsAnna, {kLoopsAnna}, kLoopsAnna, false, {"0s activate"}},
        ActivationCase{"LockedMeanwhile", kLoopsAnna, {kLoopsAnna}, std::nullopt, true, {"0s activate"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatWorkspaceLoopsTest, RemembersTheConversationReadBeforeActivationChangesIt) {
    services.remembered = kLoopsAnna;
    services.peers = {kLoopsAnna};
    // Activation wipes the remembered id before it returns. Anna can still be selected only if the
    // loops read the id before they called activate().
    services.duringActivation = [this] { services.remembered = std::nullopt; };
    ChatWorkspaceLoops loops(&services, &clock, &state);
    loops.startShowing();
    settle();
    EXPECT_EQ(services.selected, kLoopsAnna);
}

TEST_F(ChatWorkspaceLoopsTest, ChatRefreshWaitsTwoSecondsAfterThePreviousOneReturned) {
    // The wait counts from the end of a refresh, not from its start: wait to 2 s, refresh until 5
    // s, wait to 7 s. That call would return at 10 s, beyond the nine seconds that pass here, so
    // there are exactly two entries.
    services.refreshTime = 3s;
    ChatWorkspaceLoops loops(&services, &clock, &state);
    loops.startShowing();
    pass(9);
    EXPECT_EQ(services.journal.filter(QStringLiteral("chat")),
              (QStringList{QStringLiteral("2s chat"), QStringLiteral("7s chat")}));
}

TEST_F(ChatWorkspaceLoopsTest, SelectionChangeRestartsTheChatRefresh) {
    ChatWorkspaceLoops loops(&services, &clock, &state);
    loops.startShowing();
    pass(3); // refresh at 2 s
    // Each change starts the two second wait anew. The change at 3 s moves the next refresh to 5
    // s, and the one at 4 s moves it to 6 s. The test ends at 7 s, before the one due at 8 s.
    services.setSelected(kLoopsBoris);
    pass(1); // 4 s would be the old cadence
    services.setSelected(std::nullopt);
    pass(3);
    EXPECT_EQ(services.journal.filter(QStringLiteral("chat")),
              (QStringList{QStringLiteral("2s chat"), QStringLiteral("6s chat")}))
        << "2 s after the last change, also with nothing selected";
}

TEST_F(ChatWorkspaceLoopsTest, AccountRefreshEveryTenSecondsWhateverTheSelection) {
    ChatWorkspaceLoops loops(&services, &clock, &state);
    loops.startShowing();
    pass(5);
    // The selection changes at 5 s. Had it restarted this loop too, the first entry would read 15
    // s; instead the calls stay at 10 s and 20 s within the 21 seconds.
    services.setSelected(kLoopsAnna);
    pass(16);
    EXPECT_EQ(services.journal.filter(QStringLiteral("account")),
              (QStringList{QStringLiteral("10s account"), QStringLiteral("20s account")}));
}

TEST_F(ChatWorkspaceLoopsTest, HidingOrDestroyingEndsEveryLoopWithoutAnotherCall) {
    auto loops = std::make_unique<ChatWorkspaceLoops>(&services, &clock, &state);
    loops->startShowing();
    pass(3);
    loops->stopShowing();
    services.setSelected(kLoopsAnna); // a selection while hidden starts nothing
    pass(30);
    const QStringList afterHiding = services.journal;
    EXPECT_EQ(afterHiding, (QStringList{QStringLiteral("0s activate"), QStringLiteral("2s chat")}));
    // No sleeper is left on the clock, so the loops were really ended and are not merely waiting
    // to find out later that they are hidden.
    EXPECT_EQ(clock.sleepers(), 0u);

    loops->startShowing();
    pass(1);
    loops.reset();
    pass(30);
    // The second showing lasts one second, enough for its activation but not for the chat refresh
    // that would follow after two.
    EXPECT_EQ(services.journal.size(), afterHiding.size() + 1) << "only the new activation";
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(ChatWorkspaceLoopsTest, ServicesGoneMidRefreshEndTheLoops) {
    // Owned separately from the fixture's services so that it can be destroyed while the loops
    // still hold its address.
    auto owned = std::make_unique<ScriptedServices>(clock);
    owned->refreshTime = 5s;
    ChatWorkspaceLoops loops(owned.get(), &clock, &state);
    loops.startShowing();
    pass(3); // the refresh now waits
    // The refresh began at 2 s and would return at 7 s, so it is suspended here. The destructor of
    // the services cancels its pause, and the loops must then end instead of calling the destroyed
    // object for another round.
    owned.reset();
    pass(20);
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(ChatWorkspaceLoopsTest, ListErrorFollowsFailuresWhileNoConversationIsOpen) {
    services.peers = {kLoopsAnna};
    services.store = QStringLiteral("Нет ответа сервера.");
    ChatWorkspaceLoops loops(&services, &clock, &state);
    // No signal has been sent and showing has not begun, so the constructor itself must have read
    // the error.
    EXPECT_EQ(state.listError(), QStringLiteral("Нет ответа сервера.")) << "activation failed, nothing open";

    services.setSelected(kLoopsAnna);
    EXPECT_FALSE(state.listError()) << "the composer shows it now";

    services.store.reset();
    services.gate = QStringLiteral("Настройка не изменена: отказ");
    // The two error sources are tried one after the other; this change of selection is also what
    // makes the loops read them again.
    services.setSelected(std::nullopt);
    EXPECT_EQ(state.listError(), QStringLiteral("Настройка не изменена: отказ"));

    services.gate.reset();
    // Sent by hand because clearing a field of the double announces nothing, and the selection
    // does not change here.
    Q_EMIT services.errorsChanged();
    EXPECT_FALSE(state.listError());
}

TEST_F(ChatWorkspaceLoopsTest, HidingRemembersTheOpenConversationOnce) {
    ChatWorkspaceLoops loops(&services, &clock, &state);
    loops.startShowing();
    services.setSelected(kLoopsBoris);
    loops.stopShowing();
    loops.stopShowing(); // a second hide has nothing to record
    loops.startShowing();
    services.setSelected(std::nullopt);
    loops.stopShowing();
    // Two entries for three hides. The second showing ends with nothing open, and that is recorded
    // as well, so the earlier conversation is not reopened next time.
    EXPECT_EQ(services.rememberedOnHide, (std::vector<std::optional<QUuid>>{kLoopsBoris, std::nullopt}));
}

TEST_F(ChatWorkspaceLoopsTest, CallMediaDiscardsTheCaptureOnlyWhileShown) {
    CallNotificationBus bus;
    ChatMediaCapture capture;
    QSignalSpy discarded(&capture, &ChatMediaCapture::discarded);
    ChatWorkspaceLoops loops(&services, &clock, &state);
    loops.setCapture(&capture);
    // The bus is watched before the workspace is shown, so the first post does reach the loops and
    // must be ignored because of the hidden state.
    loops.watchCallMedia(&bus);

    bus.postCallMediaWillStart(QUuid::createUuid());
    EXPECT_EQ(discarded.count(), 0) << "not shown yet";
    loops.startShowing();
    bus.postCallMediaWillStart(QUuid::createUuid());
    EXPECT_EQ(discarded.count(), 1);
    loops.stopShowing();
    bus.postCallMediaWillStart(QUuid::createUuid());
    EXPECT_EQ(discarded.count(), 1);
}

// A capture over fake devices holding one pending file, brought into a state by each row.
struct LeavingCase {
    const char* name;
    std::function<void(ChatMediaCapture&, capture_fakes::CaptureRig&)> bring;
    // States what captureRuns() must return once the row has been brought into its stage. It also
    // decides whether the pending file is expected to be discarded or kept.
    bool captureInProgress;
};

class ChatWorkspaceLeavingTest : public ChatWorkspaceLoopsTest,
                                 public ::testing::WithParamInterface<LeavingCase> {
protected:
    // The pending file is written to disk and attached before the row starts its capture, so each
    // row has one attachment that a discard would have to remove along with the recording.
    ChatWorkspaceLeavingTest() {
        const QUrl url = capture->draftsFolder().draftURL(QStringLiteral("bin"));
        capture_fakes::writeBytes(url.toLocalFile(), 10);
        pending = ChatPendingAttachment{QUuid::createUuid(),
                                        ChatPendingMediaKind::file,
                                        url,
                                        QStringLiteral("a.bin"),
                                        QStringLiteral("application/octet-stream"),
                                        10,
                                        std::nullopt};
        capture->appendAttachment(pending);
        GetParam().bring(*capture, rig);
        settle();
    }
    // Discards whatever the test left running and completes the stop of every fake camera session
    // still alive, since a row may hold it back. Settling then lets the pending coroutines finish
    // before the members are destroyed. The sessions are reached through QPointer because some may
    // already be deleted.
    ~ChatWorkspaceLeavingTest() override {
        capture->discardAll();
        for (const QPointer<capture_fakes::FakeCameraSession>& session : rig.camera->sessions) {
            if (session) {
                session->completeStop();
            }
        }
        settle();
    }

    // Covers the stages between and after recording as well, since a circle that is preparing,
    // stopping or being processed still counts as under way.
    [[nodiscard]] bool captureRuns() const {
        return capture->isRecordingVoice() || capture->isRecordingVideo() || capture->isPreparingVideo() ||
               capture->isStoppingVideo() || capture->isProcessingVideo();
    }
    void expectDiscardedIfCapturing() {
        // A camera session that was asked to stop finishes stopping before the devices are free.
        for (const QPointer<capture_fakes::FakeCameraSession>& session : rig.camera->sessions) {
            if (session) {
                session->completeStop();
            }
        }
        settle();
        // A capture under way takes the finished attachments and their files with it. Without one,
        // leaving must not cost the user a file that was merely waiting to be sent.
        if (GetParam().captureInProgress) {
            EXPECT_FALSE(captureRuns());
            EXPECT_TRUE(capture->attachments().isEmpty()) << "every pending attachment goes with it";
            EXPECT_FALSE(QFile::exists(pending.url.toLocalFile()));
            EXPECT_FALSE(rig.arbiter.chatOwnerID().has_value()) << "camera and microphone are free";
        } else {
            EXPECT_EQ(capture->attachments().size(), 1);
            EXPECT_TRUE(QFile::exists(pending.url.toLocalFile()));
        }
    }

    // The capture is built from the rig and the drafts folder, so both are declared before it. On
    // destruction the capture goes first, then the fake devices, and the temporary folder with its
    // files last.
    QTemporaryDir drafts;
    capture_fakes::CaptureRig rig;
    std::unique_ptr<ChatMediaCapture> capture =
        std::make_unique<ChatMediaCapture>(rig.environment(drafts.path()));
    ChatPendingAttachment pending;
};

// GoogleTest finds this by argument lookup in the namespace of the type and uses it to print the
// parameter in its output. Without it the row, which holds a std::function, would be printed as
// raw bytes.
void PrintTo(const LeavingCase& row, std::ostream* out) {
    *out << row.name;
}

// One row without a capture, then one for each stage that leaving can interrupt. The later rows
// use the fake camera's hold flags to stay in a stage that would otherwise pass at once.
const LeavingCase kLeavingCases[] = {
    {"OnlyPendingAttachments", [](ChatMediaCapture&, capture_fakes::CaptureRig&) {}, false},
    {"VoiceRecording",
     [](ChatMediaCapture& capture, capture_fakes::CaptureRig&) {
         (void)testing_support::start(capture.toggleVoice());
     },
     true},
    {"CirclePreparing",
     [](ChatMediaCapture& capture, capture_fakes::CaptureRig& rig) {
         // Has to be set before the start, since it is applied to the session that the start
         // creates. With the start held back the circle remains in its preparing stage.
         rig.camera->configure = [](capture_fakes::FakeCameraSession& session) { session.holdStart = true; };
         (void)testing_support::start(capture.startVideoCircle());
     },
     true},
    {"CircleRecording",
     [](ChatMediaCapture& capture, capture_fakes::CaptureRig&) {
         (void)testing_support::start(capture.startVideoCircle());
     },
     true},
    {"CircleStopping",
     [](ChatMediaCapture& capture, capture_fakes::CaptureRig& rig) {
         rig.camera->configure = [](capture_fakes::FakeCameraSession& session) { session.holdStop = true; };
         (void)testing_support::start(capture.startVideoCircle());
         // Lets the posted steps of the start run, so that the stop below meets a circle that is
         // recording and not one still being prepared. The held stop then keeps it in the stopping
         // stage.
         testing_support::runPosted(8);
         capture.stopVideoCircle();
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(Captures, ChatWorkspaceLeavingTest, ::testing::ValuesIn(kLeavingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ChatWorkspaceLeavingTest, LeavingTheScreenDiscardsACaptureUnderWayWithEveryAttachment) {
    // Guards against a row that failed to reach its stage: the test would otherwise check the
    // discarding of a capture that never ran.
    ASSERT_EQ(captureRuns(), GetParam().captureInProgress);
    ChatWorkspaceLoops loops(&services, &clock, &state);
    loops.setCapture(capture.get());
    loops.startShowing();
    loops.stopShowing(ChatWorkspaceLoops::Hiding::leftScreen);
    settle();
    expectDiscardedIfCapturing();
}

// A recording begun for Anna must not end up pending, and then sent, in Boris's conversation.
TEST_P(ChatWorkspaceLeavingTest, SelectingAnotherConversationDiscardsACaptureUnderWayWithEveryAttachment) {
    services.peers = {kLoopsAnna, kLoopsBoris};
    services.selected = kLoopsAnna;
    ChatWorkspaceLoops loops(&services, &clock, &state);
    loops.setCapture(capture.get());
    loops.startShowing();
    settle();
    // Checked after showing begins, with Anna already selected: neither the start of the loops nor
    // their activation may discard the capture. The change to Boris is then the sole cause.
    ASSERT_EQ(captureRuns(), GetParam().captureInProgress);

    services.setSelected(kLoopsBoris);
    settle();
    expectDiscardedIfCapturing();
    // The microphone was stopped and its file is gone: nothing is left for a later stop to attach.
    EXPECT_EQ(rig.voice->script->stops, rig.voice->script->paths.size());
    for (const QString& path : rig.voice->script->paths) {
        EXPECT_FALSE(QFile::exists(path));
    }
    EXPECT_FALSE(capture->isRecordingVoice());
}

// Hiding stops the refresh loops, but the capture must still follow the selection: a minimised
// window keeps its recording, and that recording belongs to the conversation that was open.
TEST_P(ChatWorkspaceLeavingTest, ASelectionChangeWhileMinimisedDiscardsTheCaptureToo) {
    services.peers = {kLoopsAnna, kLoopsBoris};
    services.selected = kLoopsAnna;
    ChatWorkspaceLoops loops(&services, &clock, &state);
    loops.setCapture(capture.get());
    loops.startShowing();
    loops.stopShowing(ChatWorkspaceLoops::Hiding::windowMinimised);
    settle();
    services.setSelected(kLoopsBoris);
    settle();
    expectDiscardedIfCapturing();
}

// The two kinds of hiding differ in what happens to the capture: minimising keeps both the
// recording and the pending file, while leaving the screen discards them.
TEST_P(ChatWorkspaceLeavingTest, AMinimisedWindowKeepsTheCaptureUntilTheWorkspaceLeaves) {
    ChatWorkspaceLoops loops(&services, &clock, &state);
    loops.setCapture(capture.get());
    loops.startShowing();
    loops.stopShowing(ChatWorkspaceLoops::Hiding::windowMinimised);
    settle();
    EXPECT_EQ(captureRuns(), GetParam().captureInProgress);
    EXPECT_TRUE(QFile::exists(pending.url.toLocalFile())) << "nothing was discarded";

    // Left while minimised (the chats locked meanwhile): nothing runs on with nothing shown.
    loops.stopShowing(ChatWorkspaceLoops::Hiding::leftScreen);
    settle();
    expectDiscardedIfCapturing();
}

} // namespace
