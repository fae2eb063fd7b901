/*
 * Checks the helpers behind a conversation's header: the shortened safety number, the state of the
 * call buttons, and the order of steps when a call starts. The first two are called as plain
 * functions and judged by their result alone. For the call start, a signal handler and a fake
 * starter write to one shared journal, so comparing that journal shows which step came first.
 */
#include "chat/capture/ChatMediaCapture.h"
#include "chat/workspace/ChatConversationHeader.h"

#include <gtest/gtest.h>

namespace {

const QUuid kHeaderPeer = QUuid::fromString(u"6f1c2b9e-0d4a-4c1e-9a57-3b2d8e0f7a11");
// 64 characters: 16 distinct ones followed by 48 times "f". The shortened form must stop right
// after the first 16, so a cut that is one too long would show a second "f".
const QString kHeaderNumber = QStringLiteral("0123456789abcdef") + QString(48, QLatin1Char('f'));

struct SafetyCase {
    const char* name;
    ChatSafetyNumbers numbers;
    std::optional<chat_header::SafetyNumberLine> line;
};

class ChatHeaderSafetyNumberTest : public testing::TestWithParam<SafetyCase> {};

TEST_P(ChatHeaderSafetyNumberTest, ShowsTheBeginningWithTheWholeNumberAsTooltip) {
    EXPECT_EQ(chat_header::safetyNumberLine(GetParam().numbers, kHeaderPeer), GetParam().line);
}

// The visible text takes at most 16 characters of the number, while the tooltip carries all of it.
// "abc" is shorter than that limit and still gets the ellipsis. A number stored for some other
// peer counts as none.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ChatHeaderSafetyNumberTest,
    testing::Values(SafetyCase{"NotVerifiedYet", {}, std::nullopt},
                    SafetyCase{"OtherUserOnly", {{QUuid::createUuid(), kHeaderNumber}}, std::nullopt},
                    SafetyCase{"FullNumber",
                               {{kHeaderPeer, kHeaderNumber}},
                               chat_header::SafetyNumberLine{
                                   QStringLiteral("Safety number: 0123456789abcdef…"), kHeaderNumber}},
                    SafetyCase{"ShortNumberWhole",
                               {{kHeaderPeer, QStringLiteral("abc")}},
                               chat_header::SafetyNumberLine{QStringLiteral("Safety number: abc…"),
                                                             QStringLiteral("abc")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChatHeaderCallButtonsTest, AnyCallIdDisablesThemUntilTheStateIsReset) {
    CallState state;
    EXPECT_TRUE(chat_header::callButtonsEnabled(state));
    state.callID = QUuid::createUuid();
    EXPECT_FALSE(chat_header::callButtonsEnabled(state));
}

class RecordingStarter final : public ChatCallStarter {
public:
    // Keeps a reference to the journal, so the list must outlive the starter.
    explicit RecordingStarter(QStringList& journal)
        : m_journal(journal) {}
    QCoro::Task<void> startOutgoing(QUuid peerID, QString peerName, CallState::Media media) override {
        m_journal << QStringLiteral("start %1 %2 %3")
                         .arg(peerID == kHeaderPeer ? QStringLiteral("peer") : QStringLiteral("other"),
                              peerName,
                              media == CallState::Media::Video ? QStringLiteral("video")
                                                               : QStringLiteral("audio"));
        co_return;
    }

private:
    QStringList& m_journal;
};

struct CallCase {
    const char* name;
    CallState::Media media;
    const char* started;
};

class ChatHeaderCallStartTest : public testing::TestWithParam<CallCase> {};

// Camera and microphone must be free before the call reserves them.
TEST_P(ChatHeaderCallStartTest, DiscardsTheCaptureBeforeStartingTheCall) {
    QStringList journal;
    ChatMediaCapture capture;
    // The handler appends to the journal by reference. The journal is declared before the capture
    // and is therefore destroyed after it.
    QObject::connect(&capture, &ChatMediaCapture::discarded, [&] { journal << QStringLiteral("discard"); });
    RecordingStarter starter(journal);
    startConversationCall(capture, starter, kHeaderPeer, QStringLiteral("Анна"), GetParam().media);
    // Comparing the whole list pins both the order and the count: a second discard or a second
    // start would fail as well.
    EXPECT_EQ(journal, (QStringList{QStringLiteral("discard"), QString::fromUtf8(GetParam().started)}));
}

INSTANTIATE_TEST_SUITE_P(Media, ChatHeaderCallStartTest,
                         testing::Values(CallCase{"Audio", CallState::Media::Audio, "start peer Анна audio"},
                                         CallCase{"Video", CallState::Media::Video, "start peer Анна video"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
