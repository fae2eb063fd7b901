#pragma once

#include "ChatCaptureRig.h"

#include "support/Coro.h"
#include "support/PostedEvents.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sys/stat.h>

// One capture over fakes, its drafts folder in a fresh temporary folder.
class ChatCaptureFixture : public ::testing::Test, protected capture_fakes::CaptureRig {
protected:
    ChatCaptureFixture()
        : capture(std::make_unique<ChatMediaCapture>(environment(parent.path()))) {}

    // Names of the files now in the drafts folder.
    [[nodiscard]] QStringList draftFiles() const {
        return QDir(capture->draftsFolder().path()).entryList(QDir::Files);
    }
    // The permission bits of a file.
    static unsigned modeOf(const QString& path) {
        struct stat info {};
        ::stat(QFile::encodeName(path).constData(), &info);
        return info.st_mode & 07777;
    }
    static void settle() { testing_support::runPosted(8); }
    void advance(std::chrono::seconds by) {
        clock.advance(by);
        settle();
    }
    // A pending attachment with a real file in the drafts folder.
    ChatPendingAttachment fileAttachment() {
        const QUrl url = capture->draftsFolder().draftURL(QStringLiteral("bin"));
        capture_fakes::writeBytes(url.toLocalFile(), 10);
        return ChatPendingAttachment{QUuid::createUuid(),
                                     ChatPendingMediaKind::file,
                                     url,
                                     QStringLiteral("a.bin"),
                                     QStringLiteral("application/octet-stream"),
                                     10,
                                     std::nullopt};
    }
    // Fills the list with `count` voice messages recorded through the capture itself.
    void recordVoiceMessages(int count) {
        for (int i = 0; i < count; ++i) {
            testing_support::run(capture->toggleVoice());
            testing_support::run(capture->toggleVoice());
        }
        ASSERT_EQ(capture->attachments().size(), count);
    }

    QTemporaryDir parent;
    std::unique_ptr<ChatMediaCapture> capture;
};
