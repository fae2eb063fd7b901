/*
 * Checks how live security data becomes screen text and permissions: a credential's symbol,
 * details and date line, the device keys to list, and the rules for renaming and revoking. Two
 * small builders fill the live structures with fixed dates, and tables pair inputs with expected
 * results. The expected prefix of a device key's date comes from PlatformWording, so that check
 * follows the platform's wording instead of a literal.
 */
#include "core/PlatformWording.h"
#include "screens/logic/SecurityPresentation.h"

#include <gtest/gtest.h>

namespace {

using namespace SecurityPresentation;

// Details and last use vary; the rest is fixed. The creation time 2026-01-02 10:00 is repeated in
// the expected date lines below, so change them together.
LiveCredential credential(std::optional<QString> details, std::optional<QString> lastUsed = std::nullopt) {
    return {QStringLiteral("c1"), QStringLiteral("Ключ"), std::move(details),
            QStringLiteral("2026-01-02 10:00"), std::move(lastUsed)};
}

struct CredentialCase {
    const char* name;
    std::optional<QString> details;
    std::optional<QString> lastUsed;
    const char* symbol;
    std::optional<QString> detailsLine;
    QString dates;
};

class CredentialPresentationTest : public testing::TestWithParam<CredentialCase> {};

TEST_P(CredentialPresentationTest, ChoosesSymbolDetailsAndDateLine) {
    const CredentialCase& row = GetParam();
    const LiveCredential shown = credential(row.details, row.lastUsed);
    EXPECT_EQ(credentialSymbol(shown), QLatin1StringView(row.symbol));
    EXPECT_EQ(credentialDetails(shown), row.detailsLine);
    EXPECT_EQ(credentialDates(shown), row.dates);
}

const QString kAddedOnly = QStringLiteral("Добавлен 2026-01-02 10:00 UTC");

// An empty string must read like a missing value: QString("") is empty but not null, and the
// EmptyDetails row still expects no details line and no last-use part. Lower-case "usb" in the
// middle of the text is enough for the key symbol, while "iCloud" keeps the person symbol.
INSTANTIATE_TEST_SUITE_P(
    Rows, CredentialPresentationTest,
    testing::Values(CredentialCase{"UsbLowerCaseInsideText", QStringLiteral("ключ через usb-c"), std::nullopt,
                                   "key.horizontal.fill", QStringLiteral("ключ через usb-c"), kAddedOnly},
                    CredentialCase{"NoDetails", std::nullopt, std::nullopt, "person.badge.key.fill",
                                   std::nullopt, kAddedOnly},
                    CredentialCase{"EmptyDetails", QString(""), QString(""), "person.badge.key.fill",
                                   std::nullopt, kAddedOnly},
                    CredentialCase{
                        "OtherDetailsAndLastUse", QStringLiteral("iCloud"),
                        QStringLiteral("2026-02-03 11:00"), "person.badge.key.fill", QStringLiteral("iCloud"),
                        QStringLiteral("Добавлен 2026-01-02 10:00 UTC · использован 2026-02-03 11:00 UTC")}),
    [](const testing::TestParamInfo<CredentialCase>& info) { return std::string(info.param.name); });

// The label repeats the id, and the creation date is the one the second-line test expects after
// the prefix.
LiveDeviceKey key(const QString& id, const QString& status, std::optional<QString> info = std::nullopt) {
    LiveDeviceKey result;
    result.id = id;
    result.label = id;
    result.status = status;
    result.deviceInfo = std::move(info);
    result.createdAt = QStringLiteral("2026-03-04");
    return result;
}

// Status is matched exactly: "Active" and "active " with its trailing space are dropped along with
// "revoked", so five keys leave a and d, in their given order.
TEST(DeviceKeyPresentationTest, ListsOnlyExactlyActiveKeysInServiceOrder) {
    EXPECT_TRUE(listedDeviceKeys(std::nullopt).empty());
    LiveSecuritySnapshot security;
    security.deviceKeys = {key("a", "active"), key("b", "Active"), key("c", "revoked"), key("d", "active"),
                           key("e", "active ")};
    const std::vector<LiveDeviceKey> listed = listedDeviceKeys(security);
    // Stops here on a wrong count, because the next lines index the vector.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, "a");
    EXPECT_EQ(listed[1].id, "d");
}

TEST(DeviceKeyPresentationTest, SecondLineIsTheInfoOrTheEnclaveDateWithoutZone) {
    EXPECT_EQ(deviceKeyLine(key("a", "active", QStringLiteral("MacBook Air · Linux"))),
              QStringLiteral("MacBook Air · Linux"));
    // Empty info falls back to the creation date just as missing info does. Unlike a credential's
    // date line, this one carries no " UTC".
    EXPECT_EQ(deviceKeyLine(key("a", "active", QString(""))),
              PlatformWording::text(PlatformWording::Phrase::SecurityDeviceKeyAdded) +
                  QStringLiteral("2026-03-04"));
    EXPECT_EQ(deviceKeyLine(key("a", "active")),
              PlatformWording::text(PlatformWording::Phrase::SecurityDeviceKeyAdded) +
                  QStringLiteral("2026-03-04"));
}

struct RenameCase {
    const char* name;
    QString typed;
    bool busy;
    bool canSave;
    // Expected label after trimming, checked even in rows where saving is refused.
    QString sent;
};

class RenameRuleTest : public testing::TestWithParam<RenameCase> {};

TEST_P(RenameRuleTest, NeedsTwoCharactersAfterTrimmingAndAnIdleSession) {
    const RenameCase& row = GetParam();
    // Receives the raw text, so the rule has to trim by itself: "  я \n" is five characters as
    // typed but one after trimming, and is refused.
    EXPECT_EQ(canSaveRename(row.typed, row.busy), row.canSave);
    EXPECT_EQ(renameLabel(row.typed), row.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RenameRuleTest,
    testing::Values(
        RenameCase{"OneLetterBetweenSpaces", QStringLiteral("  я \n"), false, false, QStringLiteral("я")},
        RenameCase{"TwoLetters", QStringLiteral(" ab "), false, true, QStringLiteral("ab")},
        RenameCase{"TwoLettersWhileBusy", QStringLiteral("ab"), true, false, QStringLiteral("ab")},
        // One emoji is one character although it takes two UTF-16 units.
        RenameCase{"OneEmoji", QStringLiteral("\U0001F511"), false, false, QStringLiteral("\U0001F511")},
        RenameCase{"Empty", QString(), false, false, QString()}),
    [](const testing::TestParamInfo<RenameCase>& info) { return std::string(info.param.name); });

TEST(CredentialRevokeRuleTest, OnlyWhenTheServiceAllowsIt) {
    EXPECT_FALSE(canRevokeCredentials(std::nullopt));
    LiveSecuritySnapshot security;
    // A snapshot with its default values refuses too, so revoking needs an explicit permission
    // from the service.
    EXPECT_FALSE(canRevokeCredentials(security));
    security.canRevokeCredential = true;
    EXPECT_TRUE(canRevokeCredentials(security));
}

} // namespace
