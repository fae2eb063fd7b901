#pragma once

#include "ChatCaptureFakes.h"
#include "FakeComposerStore.h"

#include "calls/CallMediaArbiter.h"
#include "calls/CallNotificationBus.h"
#include "support/PostedEvents.h"
#include "support/VirtualClock.h"

#include "chat/capture/ChatMediaCapture.h"
#include "chat/compose/ChatCaptureImports.h"
#include "chat/compose/ChatComposer.h"
#include "chat/workspace/ChatWorkspaceState.h"
#include "shell/AccountTabUIState.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <chrono>

#include <gtest/gtest.h>

// A composer over a scripted store, the tab's state and a capture over fake devices whose drafts
// live in a temporary folder.
class ComposerFixture : public ::testing::Test {
protected:
    ComposerFixture() {
        ChatMediaCapture::Environment environment;
        environment.clock = &clock;
        environment.arbiter = &arbiter;
        environment.bus = &bus;
        environment.permissions = permissions;
        environment.voice = voice;
        environment.camera = camera;
        environment.squarer = squarer;
        environment.prober = prober;
        environment.draftsParent = drafts.path();
        tabUI =
            std::make_unique<AccountTabUIState>(std::make_unique<ChatMediaCapture>(std::move(environment)));
        composer = std::make_unique<ChatComposer>(&store, tabUI.get(), &state);
    }
    ~ComposerFixture() override {
        composer.reset();
        tabUI->media().discardAll();
        settle();
    }

    ChatMediaCapture& capture() const { return tabUI->media(); }

    ChatPendingAttachment attach(const QString& filename, const QString& mediaType,
                                 ChatPendingMediaKind kind = ChatPendingMediaKind::file) {
        const QUrl url = capture().draftsFolder().draftURL(QStringLiteral("bin"));
        QFile file(url.toLocalFile());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("data");
        const ChatPendingAttachment attachment{QUuid::createUuid(), kind, url,         filename,
                                               mediaType,           4,    std::nullopt};
        capture().appendAttachment(attachment);
        return attachment;
    }

    // Waits for the imports under way, in real time: they run on the thread pool.
    void waitForImports() {
        QSignalSpy finished(&composer->imports(), &ChatCaptureImports::runningChanged);
        while (composer->imports().running() > 0) {
            ASSERT_TRUE(finished.wait(5000));
        }
    }

    static void settle() { testing_support::runPosted(8); }
    void advance(std::chrono::seconds by) {
        clock.advance(by);
        settle();
    }

    QTemporaryDir drafts;
    VirtualClock clock;
    CallMediaArbiter arbiter{clock};
    CallNotificationBus bus;
    std::shared_ptr<capture_fakes::GatedPermissions> permissions =
        std::make_shared<capture_fakes::GatedPermissions>();
    std::shared_ptr<capture_fakes::FakeVoiceRecording> voice =
        std::make_shared<capture_fakes::FakeVoiceRecording>();
    std::shared_ptr<capture_fakes::FakeCameraDevices> camera =
        std::make_shared<capture_fakes::FakeCameraDevices>();
    std::shared_ptr<capture_fakes::FakeSquarer> squarer = std::make_shared<capture_fakes::FakeSquarer>();
    std::shared_ptr<capture_fakes::FakeProber> prober = std::make_shared<capture_fakes::FakeProber>();
    FakeComposerStore store;
    ChatWorkspaceState state;
    std::unique_ptr<AccountTabUIState> tabUI;
    std::unique_ptr<ChatComposer> composer;
    const QUuid anna = QUuid::createUuid();
    const QUuid boris = QUuid::createUuid();
};
