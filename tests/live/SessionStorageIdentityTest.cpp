/*
 * Checks the names that a SessionStorageIdentity derives from an optional profile UUID, and when
 * two identities compare equal. One parameterized test runs over a table of rows, each holding a
 * profile and the names expected for it. Those names are spelled out in full instead of being
 * assembled, so a changed prefix, separator or letter case fails here.
 */
#include "live/SessionStorageIdentity.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using namespace Qt::StringLiterals;

// QUuid keeps the value, not the spelling, and prints lower case: 6F9619FF here becomes 6f9619ff
// in the expected names.
const QUuid kStorageProfile(u"6F9619FF-8B86-D011-B42D-00CF4FC964FF"_s);

struct NamesCase {
    const char* name;
    std::optional<QUuid> profile;
    QString keychainAccount;
    // A profile's UUID follows a bare hyphen here, while the account and the defaults keys put
    // "profile." before it.
    QString deviceKeyFilename;
    QString handledFlag;
    QString boundFlag;
};

// Rows print as their name (the raw bytes would include padding).
void PrintTo(const NamesCase& row, std::ostream* out) {
    *out << row.name;
}

class SessionStorageIdentityNames : public ::testing::TestWithParam<NamesCase> {};

TEST_P(SessionStorageIdentityNames, DerivesEveryStorageNameFromTheProfile) {
    const NamesCase& row = GetParam();
    const SessionStorageIdentity identity(row.profile);

    EXPECT_EQ(identity.keychainAccount(), row.keychainAccount);
    EXPECT_EQ(identity.deviceKeyFilename(), row.deviceKeyFilename);
    EXPECT_EQ(identity.defaultsKey(u"legacySessionHandledV2"_s), row.handledFlag);
    EXPECT_EQ(identity.defaultsKey(u"secureDeviceKeyV2Bound"_s), row.boundFlag);
    // Follows from the row's optional, so a nil UUID, which is still a value, must give false.
    EXPECT_EQ(identity.isLegacy(), !row.profile.has_value());
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Profiles, SessionStorageIdentityNames,
    ::testing::Values(NamesCase{"LegacyStorageKeepsTheOldNames", std::nullopt, u"current"_s,
                                u"secure-enclave-key-v2"_s, u"legacySessionHandledV2"_s,
                                u"secureDeviceKeyV2Bound"_s},
                      NamesCase{"ProfileNamesCarryTheLowerCaseUuid", kStorageProfile,
                                u"profile.6f9619ff-8b86-d011-b42d-00cf4fc964ff"_s,
                                u"secure-enclave-key-v2-6f9619ff-8b86-d011-b42d-00cf4fc964ff"_s,
                                u"legacySessionHandledV2.profile.6f9619ff-8b86-d011-b42d-00cf4fc964ff"_s,
                                u"secureDeviceKeyV2Bound.profile.6f9619ff-8b86-d011-b42d-00cf4fc964ff"_s},
                      // The nil UUID is still a profile of its own, never the legacy storage.
                      NamesCase{"NilUuidIsAProfileNotTheLegacyStorage", QUuid(),
                                u"profile.00000000-0000-0000-0000-000000000000"_s,
                                u"secure-enclave-key-v2-00000000-0000-0000-0000-000000000000"_s,
                                u"legacySessionHandledV2.profile.00000000-0000-0000-0000-000000000000"_s,
                                u"secureDeviceKeyV2Bound.profile.00000000-0000-0000-0000-000000000000"_s}),
    [](const ::testing::TestParamInfo<NamesCase>& info) { return std::string(info.param.name); });

TEST(SessionStorageIdentityTest, IdentitiesAreEqualExactlyWhenTheirProfilesAre) {
    const QUuid other(u"00000000-0000-4000-8000-000000000001"_s);

    EXPECT_EQ(SessionStorageIdentity(), SessionStorageIdentity(std::nullopt));
    // The round trip through text builds a separate QUuid, so equality has to go by value.
    EXPECT_EQ(SessionStorageIdentity(kStorageProfile),
              SessionStorageIdentity(QUuid(kStorageProfile.toString())));
    EXPECT_NE(SessionStorageIdentity(kStorageProfile), SessionStorageIdentity(other));
    EXPECT_NE(SessionStorageIdentity(), SessionStorageIdentity(kStorageProfile));
    // Fails if a missing profile is ever represented as the nil UUID.
    EXPECT_NE(SessionStorageIdentity(), SessionStorageIdentity(QUuid()));
}

} // namespace
