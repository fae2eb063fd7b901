/*
 * Wires up what a composer test needs: the tab owns the capture, and the composer gets pointers to
 * the store, the tab and the workspace state. Tests attach ready files or start imports, then call
 * waitForImports() or settle() before they read results that arrive later. Teardown starts with
 * the composer.
 */
#pragma once

#include "ChatCaptureRig.h"
#include "FakeComposerStore.h"

#include "support/PostedEvents.h"

#include "chat/compose/ChatCaptureImports.h"
#include "chat/compose/ChatComposer.h"
#include "chat/workspace/ChatTabState.h"
#include "chat/workspace/ChatWorkspaceState.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <chrono>

#include <gtest/gtest.h>

// A composer over a scripted store, the tab's state and a capture over fake devices whose drafts
// live in a temporary folder.
class ComposerFixture : public ::testing::Test, protected capture_fakes::CaptureRig {
public:
    // What a table row acts on.
    struct Parts {
        ChatComposer& composer;
        FakeComposerStore& store;
        ChatTabState& tabChat;
    };

protected:
    ComposerFixture() {
        tabChat =
            std::make_unique<ChatTabState>(std::make_unique<ChatMediaCapture>(environment(drafts.path())));
        composer = std::make_unique<ChatComposer>(&store, tabChat.get(), &state);
    }
    ~ComposerFixture() override {
        // The composer points at the tab, so it goes first. The settle() after discardAll() runs
        // posted work while the tab and the fakes still exist.
        composer.reset();
        tabChat->media().discardAll();
        settle();
    }

    ChatMediaCapture& capture() const { return tabChat->media(); }

    ChatPendingAttachment attach(const QString& filename, const QString& mediaType,
                                 ChatPendingMediaKind kind = ChatPendingMediaKind::file) {
        // Whatever name and type are passed, the draft holds the four bytes "data", so an
        // image/png made here cannot be decoded. It goes straight to the capture, past the
        // imports.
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
        // The count is read again after each signal, as other imports may still run. A timeout
        // ends this helper, not the test.
        while (composer->imports().running() > 0) {
            ASSERT_TRUE(finished.wait(5000));
        }
    }

    static void settle() { testing_support::runPosted(8); }
    void advance(std::chrono::seconds by) {
        clock.advance(by);
        settle();
    }

    // Declared first and so destroyed last: the folder outlives the capture that uses it.
    QTemporaryDir drafts;
    FakeComposerStore store;
    ChatWorkspaceState state;
    std::unique_ptr<ChatTabState> tabChat;
    std::unique_ptr<ChatComposer> composer;
    const QUuid anna = QUuid::createUuid();
    const QUuid boris = QUuid::createUuid();
};
