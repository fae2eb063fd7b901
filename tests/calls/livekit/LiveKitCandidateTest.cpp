/*
 * Checks that an ICE candidate survives encoding followed by decoding, and that decoding yields no
 * value for text that is not one usable candidate line with a media section. The refused texts
 * form a table that runs as one named test per row.
 */
#include "calls/livekit/LiveKitCandidate.h"

#include <gtest/gtest.h>

namespace {

using namespace livekit;

TEST(LiveKitCandidateTest, RoundTripKeepsLineMidAndIndex) {
    const IceCandidate candidate{QStringLiteral("candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host"),
                                 QStringLiteral("1"), 1};
    EXPECT_EQ(decodeCandidate(encodeCandidate(candidate)), candidate);
    // The extra usernameFragment member neither makes the decoder refuse the object nor shows in
    // the result.
    EXPECT_EQ(decodeCandidate(QStringLiteral(R"({"candidate":"candidate:x","sdpMid":"0","sdpMLineIndex":0,)"
                                             R"("usernameFragment":"u"})")),
              (IceCandidate{QStringLiteral("candidate:x"), QStringLiteral("0"), 0}));
}

struct DroppedCandidateCase {
    const char* name;
    const char* text;
};

class LiveKitCandidateDroppedTest : public ::testing::TestWithParam<DroppedCandidateCase> {};

TEST_P(LiveKitCandidateDroppedTest, IsNotHandedOn) {
    EXPECT_FALSE(decodeCandidate(QString::fromUtf8(GetParam().text)).has_value());
}

const DroppedCandidateCase kDropped[] = {
    {"NotJson", "candidate:1 1 udp 1 127.0.0.1 1 typ host"},
    {"NotAnObject", R"(["candidate:x"])"},
    {"EndOfCandidates", R"({"candidate":"","sdpMid":"0","sdpMLineIndex":0})"},
    {"NotACandidateLine", R"({"candidate":"a=ice-ufrag:x","sdpMid":"0"})"},
    {"TwoLines", R"({"candidate":"candidate:x\r\na=setup:active","sdpMid":"0"})"},
    {"NoSection", R"({"candidate":"candidate:x"})"},
    {"IndexOutOfRange", R"({"candidate":"candidate:x","sdpMLineIndex":100000})"},
    {"CandidateNotText", R"({"candidate":7,"sdpMid":"0"})"},
    {"IndexNotInteger", R"({"candidate":"candidate:x","sdpMLineIndex":"0"})"},
};

INSTANTIATE_TEST_SUITE_P(Cases, LiveKitCandidateDroppedTest, ::testing::ValuesIn(kDropped),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
