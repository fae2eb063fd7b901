/*
 * Pins the text form of the pending media kinds: each one survives the trip to a string and back,
 * while near misses in case, spelling or trailing space give no kind.
 */
#include "chat/media/ChatPendingAttachment.h"

#include <gtest/gtest.h>

TEST(ChatPendingMediaKindTest, RawValuesRoundTripAndUnknownOnesYieldNoKind) {
    for (const ChatPendingMediaKind kind :
         {ChatPendingMediaKind::voice, ChatPendingMediaKind::videoCircle, ChatPendingMediaKind::file}) {
        EXPECT_EQ(pendingMediaKind(rawValue(kind)), kind);
    }
    EXPECT_EQ(rawValue(ChatPendingMediaKind::videoCircle), QStringLiteral("video_circle"));
    for (const char* unknown : {"", "Voice", "videoCircle", "image", "file "}) {
        EXPECT_FALSE(pendingMediaKind(QString::fromLatin1(unknown)).has_value()) << unknown;
    }
}
