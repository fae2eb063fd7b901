/*
 * Runs ChatLegacyMediaAccess::mayCopy through a table in which the current account and the wanted
 * fingerprint stay fixed, while the profile kind, the loaded account and the kept fingerprints
 * vary. A different account refuses the copy whatever else holds, a legacy profile of the same
 * account needs no kept entry, and any other profile needs an entry that matches in full.
 */
#include "chat/media/ChatLegacyMediaAccess.h"

#include <gtest/gtest.h>

namespace {

const QUuid kAccount{"6f1c2a40-1111-4a2b-9c3d-000000000001"};
const QUuid kOtherAccount{"6f1c2a40-1111-4a2b-9c3d-000000000002"};
const QUuid kBlob{"0b7e0d52-2222-4c4d-8e8f-000000000010"};

ChatLegacyMediaFingerprint fingerprint(quint64 size = 1024, char digestByte = '\x11') {
    return {kBlob, size, QByteArray(32, digestByte)};
}

ChatLegacyMediaFingerprint lastByteChanged() {
    ChatLegacyMediaFingerprint changed = fingerprint();
    // Index 31 is the last byte of the digest, so a comparison that stops early would wrongly see
    // a match.
    changed.plaintextSHA256[31] = '\x12';
    return changed;
}

struct MayCopyCase {
    const char* name;
    bool legacyProfile;
    QUuid loaded;
    // The kept fingerprints to search. Order and duplicates do not matter: the last row has the
    // match second and third.
    QList<ChatLegacyMediaFingerprint> safety;
    bool expected;
};

class MayCopyTest : public testing::TestWithParam<MayCopyCase> {};

TEST_P(MayCopyTest, DecidesByAccountProfileAndKeptOneTimeMessages) {
    const MayCopyCase& row = GetParam();
    EXPECT_EQ(
        ChatLegacyMediaAccess::mayCopy(row.legacyProfile, row.loaded, kAccount, fingerprint(), row.safety),
        row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MayCopyTest,
    testing::Values(
        MayCopyCase{"OtherAccountLegacy", true, kOtherAccount, {}, false},
        MayCopyCase{"OtherAccountEvenWhenKept", false, kOtherAccount, {fingerprint()}, false},
        MayCopyCase{"LegacySameAccountEmptySafety", true, kAccount, {}, true},
        MayCopyCase{"ProfileSameAccountEmptySafety", false, kAccount, {}, false},
        MayCopyCase{"ProfileOtherSize", false, kAccount, {fingerprint(2048)}, false},
        MayCopyCase{"ProfileDigestOneByteOff", false, kAccount, {lastByteChanged()}, false},
        MayCopyCase{"ProfileShorterDigest", false, kAccount, {{kBlob, 1024, QByteArray(31, '\x11')}}, false},
        MayCopyCase{
            "ProfileKeptAmongOthers", false, kAccount, {fingerprint(7), fingerprint(), fingerprint()}, true}),
    [](const testing::TestParamInfo<MayCopyCase>& info) { return std::string(info.param.name); });

} // namespace
