/*
 * Checks the catalogue of account tabs, both as stored JSON and as it changes when tabs are added,
 * selected and removed. Valid catalogues are built through catalogOf, while broken ones are pasted
 * together as raw JSON. A valid catalogue has schema 1, one to eight records with distinct ids, a
 * selection naming one of them, and the legacy flag on the legacy id and no other. Refused
 * operations are checked by comparing the whole catalogue with a copy taken before.
 */
#include "shell/AccountTabCatalog.h"

#include "core/Errors.h"

#include <QList>

#include "QtTestPrinters.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Record = AccountTabCatalog::Record;

// Fixed ids, so the expected JSON can be written out in full.
const QUuid kA = QUuid::fromString(QStringLiteral("0a7e4f10-1111-4c2b-9d3e-000000000001"));
const QUuid kB = QUuid::fromString(QStringLiteral("0a7e4f10-2222-4c2b-9d3e-000000000002"));
const QUuid kC = QUuid::fromString(QStringLiteral("0a7e4f10-3333-4c2b-9d3e-000000000003"));
// Spelled out apart from legacyID(), so that changing that id fails the test of the initial
// catalogue.
const char* const kLegacyText = "00000000-0000-4000-8000-000000000001";

// Derives the legacy flag from the id, which keeps the two consistent as decode() demands. The
// caller must pass a selection that is among the ids.
AccountTabCatalog catalogOf(std::vector<QUuid> ids, const QUuid& selected) {
    std::vector<Record> records;
    for (const QUuid& id : ids) {
        records.emplace_back(id, id == AccountTabCatalog::legacyID());
    }
    return AccountTabCatalog(1, std::move(records), selected);
}

// Keeps the record order, so comparing the result checks the order as well as the membership.
std::vector<QUuid> idsOf(const AccountTabCatalog& catalog) {
    std::vector<QUuid> ids;
    for (const Record& record : catalog.records()) {
        ids.push_back(record.id);
    }
    return ids;
}

// n non-legacy ids with a recognisable last group.
std::vector<QUuid> manyIDs(int n) {
    std::vector<QUuid> ids;
    for (int i = 1; i <= n; ++i) {
        // The counter is padded to the twelve digits of the last group, so 8 ends in 000000000008.
        // Without the padding the text would not parse, and the ids would all be the same null
        // UUID.
        ids.push_back(
            QUuid::fromString(QStringLiteral("5b0c9a2e-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'))));
    }
    return ids;
}

TEST(AccountTabCatalogTest, InitialCatalogIsTheSelectedLegacyTab) {
    const AccountTabCatalog initial = AccountTabCatalog::initial();
    EXPECT_EQ(initial.schema(), 1);
    ASSERT_EQ(initial.records().size(), 1u);
    EXPECT_EQ(initial.records()[0], Record(AccountTabCatalog::legacyID(), true));
    EXPECT_EQ(initial.selectedID(), AccountTabCatalog::legacyID());
    EXPECT_EQ(AccountTabCatalog::legacyID().toString(QUuid::WithoutBraces), QString::fromLatin1(kLegacyText));
    // The catalogue is stored under this key, so a changed key would no longer find what was saved
    // before.
    EXPECT_EQ(AccountTabCatalog::defaultsKey(), "velarin.account-tabs.v1");
    EXPECT_EQ(AccountTabCatalog::maximumTabs, 8);
}

// No storage id means the legacy storage; another record uses its own id, which keeps the stored
// data of two tabs apart.
TEST(AccountTabCatalogTest, StorageProfileIsNoneOnlyForTheLegacyRecord) {
    EXPECT_EQ(Record(AccountTabCatalog::legacyID(), true).storageID(), std::nullopt);
    EXPECT_EQ(Record(kA, false).storageID(), kA);
}

TEST(AccountTabCatalogTest, EncodesEveryKeyWithUpperCaseUuidsAndDecodesBackEqual) {
    AccountTabCatalog catalog = AccountTabCatalog::initial();
    ASSERT_TRUE(catalog.add(kA).has_value());
    const QByteArray json = catalog.encode();
    // Compared byte for byte, so the key order, the compact form and the upper-case ids all count.
    // The selection is kA because add() selects the new tab.
    EXPECT_EQ(json, R"({"records":[{"id":"00000000-0000-4000-8000-000000000001","usesLegacyStorage":true},)"
                    R"({"id":"0A7E4F10-1111-4C2B-9D3E-000000000001","usesLegacyStorage":false}],)"
                    R"("schema":1,"selectedID":"0A7E4F10-1111-4C2B-9D3E-000000000001"})");
    EXPECT_EQ(AccountTabCatalog::decode(json), catalog);
}

TEST(AccountTabCatalogTest, DecodeReadsLowerCaseUuidsAndKeepsTheStoredOrder) {
    // The keys stand in another order than encode() writes them, and the selected record comes
    // second, so neither the key order nor the position of the selection may matter.
    const QByteArray json = R"({"schema":1,"selectedID":"0a7e4f10-1111-4c2b-9d3e-000000000001","records":[)"
                            R"({"id":"0a7e4f10-2222-4c2b-9d3e-000000000002","usesLegacyStorage":false},)"
                            R"({"id":"0a7e4f10-1111-4c2b-9d3e-000000000001","usesLegacyStorage":false}]})";
    EXPECT_EQ(AccountTabCatalog::decode(json), catalogOf({kB, kA}, kA));
}

const char* const kAText = "0a7e4f10-1111-4c2b-9d3e-000000000001";
const char* const kBText = "0a7e4f10-2222-4c2b-9d3e-000000000002";

// The id is put in quotes but the flag is pasted as raw JSON, so pass true or false as text.
QByteArray record(const char* id, const char* legacy) {
    return QByteArray(R"({"id":")") + id + R"(","usesLegacyStorage":)" + legacy + "}";
}

// The schema is pasted without quotes, which lets a row pass "1" with its own quotes to get a
// string. Records are raw bytes too, so one can be something other than an object.
QByteArray catalogJson(const char* schema, const char* selected, const QList<QByteArray>& records) {
    return QByteArray(R"({"schema":)") + schema + R"(,"selectedID":")" + selected + R"(","records":[)" +
           records.join(',') + "]}";
}

// One record more than the maximum of eight.
QList<QByteArray> nineRecords() {
    QList<QByteArray> records;
    for (const QUuid& id : manyIDs(9)) {
        records.append(record(id.toString(QUuid::WithoutBraces).toLatin1().constData(), "false"));
    }
    return records;
}

struct DecodeCase {
    const char* name;
    QByteArray json;
    bool invalidCatalog; // else the JSON reader's own error
};

class AccountTabCatalogDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Two kinds of refusal are told apart: a readable catalogue that breaks a rule throws the
// catalogue's own error, while a value that cannot be read throws DecodingError.
TEST_P(AccountTabCatalogDecodeTest, RefusesStoredValue) {
    const DecodeCase& c = GetParam();
    try {
        (void)AccountTabCatalog::decode(c.json);
        FAIL() << "decoded";
    } catch (const AccountTabCatalog::Error& error) {
        EXPECT_TRUE(c.invalidCatalog) << "invalidCatalog where the reader's error was expected";
        EXPECT_EQ(error.failure(), AccountTabCatalog::Failure::InvalidCatalog);
    } catch (const DecodingError&) {
        EXPECT_FALSE(c.invalidCatalog) << "a reader error where invalidCatalog was expected";
    }
}

// The first seven rows are well formed and break a rule; the rest fail in the reader. NineRecords
// selects an id that is present, so the count alone is wrong. BracedSelectedID shows that the
// reader is stricter than QUuid::fromString, which accepts braces.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountTabCatalogDecodeTest,
    ::testing::Values(
        DecodeCase{"SchemaTwo", catalogJson("2", kAText, {record(kAText, "false")}), true},
        DecodeCase{"NoRecords", catalogJson("1", kAText, {}), true},
        DecodeCase{"NineRecords", catalogJson("1", "5b0c9a2e-0000-4000-8000-000000000001", nineRecords()),
                   true},
        DecodeCase{"RepeatedID", catalogJson("1", kAText, {record(kAText, "false"), record(kAText, "false")}),
                   true},
        DecodeCase{"SelectionNamesNoRecord", catalogJson("1", kBText, {record(kAText, "false")}), true},
        DecodeCase{"LegacyIDWithoutLegacyStorage",
                   catalogJson("1", kLegacyText, {record(kLegacyText, "false")}), true},
        DecodeCase{"OtherIDWithLegacyStorage", catalogJson("1", kAText, {record(kAText, "true")}), true},
        DecodeCase{"NotJson", "velarin", false},
        DecodeCase{"WithoutSelectedID", R"({"schema":1,"records":[)" + record(kAText, "false") + "]}", false},
        DecodeCase{"RecordWithoutLegacyFlag",
                   catalogJson("1", kAText, {R"({"id":")" + QByteArray(kAText) + "\"}"}), false},
        DecodeCase{"BracedSelectedID",
                   catalogJson("1", "{0a7e4f10-1111-4c2b-9d3e-000000000001}", {record(kAText, "false")}),
                   false},
        DecodeCase{"SchemaAsText", catalogJson(R"("1")", kAText, {record(kAText, "false")}), false},
        // The reader runs before the rules: a malformed value wins over a broken rule.
        DecodeCase{"SchemaTwoWithRecordOfWrongType", catalogJson("2", kAText, {"1"}), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AccountTabCatalogTest, AddAppendsAndSelectsUpToEightTabs) {
    std::vector<QUuid> ids = manyIDs(8);
    // Starts with seven tabs and the first one selected, so the eighth add must succeed, append at
    // the end and move the selection.
    AccountTabCatalog catalog = catalogOf({ids.begin(), ids.begin() + 7}, ids[0]);
    const auto added = catalog.add(ids[7]);
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(*added, Record(ids[7], false));
    EXPECT_EQ(catalog.selectedID(), ids[7]);
    EXPECT_EQ(idsOf(catalog), ids);

    const AccountTabCatalog full = catalog;
    // A ninth tab is refused with no value, and the selection stays where it was.
    EXPECT_EQ(catalog.add(kA), std::nullopt);
    EXPECT_EQ(catalog, full);
}

TEST(AccountTabCatalogTest, AddRefusesThePresentAndTheLegacyIDEvenAfterTheLegacyTabIsGone) {
    AccountTabCatalog catalog = AccountTabCatalog::initial();
    ASSERT_TRUE(catalog.add(kA).has_value());
    const AccountTabCatalog before = catalog;
    EXPECT_EQ(catalog.add(kA), std::nullopt);
    EXPECT_EQ(catalog.add(AccountTabCatalog::legacyID()), std::nullopt);
    EXPECT_EQ(catalog, before);

    // The legacy tab is gone and its id is free, yet adding it is still refused, so a new tab
    // cannot take over the legacy storage.
    catalog.remove(AccountTabCatalog::legacyID());
    EXPECT_EQ(catalog.add(AccountTabCatalog::legacyID()), std::nullopt);
    EXPECT_EQ(idsOf(catalog), std::vector<QUuid>{kA});
}

struct RemoveCase {
    const char* name;
    QUuid selected;
    QUuid removed;
    QUuid expectedSelection;
};

class AccountTabCatalogRemoveTest : public ::testing::TestWithParam<RemoveCase> {};

// The expected ids are the same three with the removed one erased, so the others must keep their
// order.
TEST_P(AccountTabCatalogRemoveTest, MovesTheSelectionOnlyWhenTheSelectedTabGoes) {
    const RemoveCase& c = GetParam();
    AccountTabCatalog catalog = catalogOf({kA, kB, kC}, c.selected);
    catalog.remove(c.removed);
    std::vector<QUuid> expected{kA, kB, kC};
    std::erase(expected, c.removed);
    EXPECT_EQ(idsOf(catalog), expected);
    EXPECT_EQ(catalog.selectedID(), c.expectedSelection);
}

// The selection goes to the record that moves into the removed place, or to the new last one.
// Removing kB at index 1 leaves kA, kC and selects kC at index 1; removing kC at index 2 leaves
// nothing there, so kB is selected.
INSTANTIATE_TEST_SUITE_P(Cases, AccountTabCatalogRemoveTest,
                         ::testing::Values(RemoveCase{"SelectedMiddleSelectsNext", kB, kB, kC},
                                           RemoveCase{"SelectedLastSelectsNewLast", kC, kC, kB},
                                           RemoveCase{"SelectedFirstSelectsNext", kA, kA, kB},
                                           RemoveCase{"OtherKeepsSelection", kA, kB, kA}),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty catalogue would be refused by decode(), so removing the last record puts a new one in
// its place, whether the old one was legacy or not.
TEST(AccountTabCatalogTest, RemovingTheOnlyRecordLeavesOneFreshNonLegacyRecord) {
    for (const AccountTabCatalog& start : {AccountTabCatalog::initial(), catalogOf({kA}, kA)}) {
        AccountTabCatalog catalog = start;
        // Copied, because remove() replaces the record this id is read from.
        const QUuid old = catalog.records()[0].id;
        catalog.remove(old);
        ASSERT_EQ(catalog.records().size(), 1u);
        const Record& fresh = catalog.records()[0];
        EXPECT_FALSE(fresh.usesLegacyStorage);
        EXPECT_NE(fresh.id, old);
        EXPECT_NE(fresh.id, AccountTabCatalog::legacyID());
        EXPECT_FALSE(fresh.id.isNull());
        EXPECT_EQ(catalog.selectedID(), fresh.id);
        // Still a catalogue decode() accepts.
        EXPECT_EQ(AccountTabCatalog::decode(catalog.encode()), catalog);
    }
}

TEST(AccountTabCatalogTest, UnknownIDsChangeNothing) {
    AccountTabCatalog catalog = catalogOf({kA, kB}, kA);
    const AccountTabCatalog before = catalog;
    catalog.select(kC);
    catalog.remove(kC);
    EXPECT_EQ(catalog, before);
    // Selecting a known id does work, so the unchanged catalogue above is not merely a select()
    // without effect.
    catalog.select(kB);
    EXPECT_EQ(catalog.selectedID(), kB);
}

} // namespace
