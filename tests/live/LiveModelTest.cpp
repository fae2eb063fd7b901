/*
 * Checks how a person's display name and initials are derived, how the approval enumerations map
 * to text, and how the service's JSON answers decode into model values. Answers are built as Qt
 * JSON objects or raw literals, turned into bytes and decoded from there, so parsing is exercised
 * along with field mapping. The snapshot tests start from one valid answer, built afresh for each
 * use, and edit a copy. The failure table breaks one thing per row and expects either a kind of
 * decoding error or the text of a live error.
 */
#include "live/LiveModel.h"

#include "core/Errors.h"
#include "core/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>
#include <variant>

namespace {

using namespace Qt::StringLiterals;

// Going through bytes makes the decoder parse real JSON text rather than receive the object the
// test built.
QByteArray toBytes(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Wraps raw text in the reader that the fromJson functions take, so an answer other than the
// snapshot can be decoded without a session.
wire::ObjectReader readerOf(const QByteArray& json) {
    return wire::rootObject(json);
}

// The id, short id and contact id are fixed, so two persons made here differ only in the alias,
// nickname or role passed in.
LivePerson person(std::optional<QString> alias, QString nickname,
                  std::optional<QString> role = std::nullopt) {
    return LivePerson{.id = u"p1"_s,
                      .nickname = std::move(nickname),
                      .alias = std::move(alias),
                      .shortID = u"A1B2"_s,
                      .contactUUID = u"c-1"_s,
                      .role = std::move(role)};
}

// ---- derived properties of a person

struct NameCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits or underscores.
    const char* name;
    std::optional<QString> alias;
    QString nickname;
    // Expected exactly as stored, outer spaces included: displaying a name does not trim it.
    QString displayName;
    QString initials;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NameCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class LivePersonNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(LivePersonNameTest, DisplayNameAndInitialsFollowAliasThenNickname) {
    const auto& c = GetParam();
    const LivePerson p = person(c.alias, c.nickname);
    EXPECT_EQ(p.displayName(), c.displayName);
    EXPECT_EQ(p.initials(), c.initials);
}

// Initials are the first grapheme of each of the first two words, where only the plain space
// separates words and runs of spaces count as one gap. "ann   lee  kim" gives "al": the empty
// pieces are skipped and the third word is ignored. A tab or no-break space leaves one word, hence
// the single "A". Taking graphemes rather than UTF-16 units keeps a flag, a surrogate pair or a
// letter with its combining accent whole. Case is left as it is, so "ivan" gives "i".
INSTANTIATE_TEST_SUITE_P(
    Cases, LivePersonNameTest,
    ::testing::Values(
        NameCase{"EmptyAliasFallsBackToNickname", u""_s, u"Анна Мария Петрова"_s, u"Анна Мария Петрова"_s,
                 u"АМ"_s},
        NameCase{"AliasKeepsItsSpaces", u"  Bob  "_s, u"robert"_s, u"  Bob  "_s, u"B"_s},
        NameCase{"NoAliasAndLowerCaseStaysLowerCase", std::nullopt, u"ivan"_s, u"ivan"_s, u"i"_s},
        NameCase{"SpacesOnlyGiveNoInitials", std::nullopt, u"   "_s, u"   "_s, u""_s},
        NameCase{"EmptyNicknameGivesNoInitials", std::nullopt, u""_s, u""_s, u""_s},
        NameCase{"RunsOfSpacesBetweenWords", u"ann   lee  kim"_s, u"x"_s, u"ann   lee  kim"_s, u"al"_s},
        NameCase{"NoBreakSpaceDoesNotSplit", std::nullopt, u"Anna\u00A0Maria"_s, u"Anna\u00A0Maria"_s,
                 u"A"_s},
        NameCase{"TabDoesNotSplit", std::nullopt, u"Anna\tMaria"_s, u"Anna\tMaria"_s, u"A"_s},
        NameCase{"CombiningMarkStaysWithItsLetter", std::nullopt, u"e\u0301mile zola"_s,
                 u"e\u0301mile zola"_s, u"e\u0301z"_s},
        NameCase{"FlagIsOneGrapheme", std::nullopt, u"🇷🇺 Россия"_s, u"🇷🇺 Россия"_s, u"🇷🇺Р"_s},
        NameCase{"SurrogatePairIsOneGrapheme", std::nullopt, u"𝒜lice 𝒷ob"_s, u"𝒜lice 𝒷ob"_s, u"𝒜𝒷"_s}),
    [](const auto& info) { return std::string(info.param.name); });

// The role is compared as is, with no case folding or trimming, so "Admin" and "admin " with a
// trailing space give no admin rights. An absent role counts as not admin.
TEST(LivePersonTest, IsAdminOnlyForTheExactRoleAdmin) {
    EXPECT_TRUE(person(std::nullopt, u"a"_s, u"admin"_s).isAdmin());
    EXPECT_FALSE(person(std::nullopt, u"a"_s, u"Admin"_s).isAdmin());
    EXPECT_FALSE(person(std::nullopt, u"a"_s, u"admin "_s).isAdmin());
    EXPECT_FALSE(person(std::nullopt, u"a"_s, u""_s).isAdmin());
    EXPECT_FALSE(person(std::nullopt, u"a"_s).isAdmin());
}

TEST(LivePersonTest, EqualityAndHashCoverEveryFieldIncludingAliasAndRole) {
    const LivePerson base = person(u"Боб"_s, u"bob"_s, u"admin"_s);
    EXPECT_EQ(base, person(u"Боб"_s, u"bob"_s, u"admin"_s));
    // Equal persons must hash alike under the same seed. The reverse is not asserted for unequal
    // ones, because hash collisions are legal.
    EXPECT_EQ(qHash(base, 7), qHash(person(u"Боб"_s, u"bob"_s, u"admin"_s), 7));

    EXPECT_NE(base, person(u"Бобби"_s, u"bob"_s, u"admin"_s));
    EXPECT_NE(base, person(std::nullopt, u"bob"_s, u"admin"_s));
    EXPECT_NE(base, person(u"Боб"_s, u"bob"_s, std::nullopt));
    EXPECT_NE(base, person(u"Боб"_s, u"bob"_s, u"user"_s));
    // Absent and empty are different values even though both display the nickname.
    EXPECT_NE(person(std::nullopt, u"bob"_s), person(u""_s, u"bob"_s));

    // Each copy changes a single field that person() keeps fixed, so an equality that skipped that
    // field would merge the copy with base in the set below.
    LivePerson otherId = base;
    otherId.id = u"p2"_s;
    LivePerson otherShort = base;
    otherShort.shortID = u"Z9"_s;
    LivePerson otherContact = base;
    otherContact.contactUUID = u"c-2"_s;
    const QSet<LivePerson> set{base,
                               otherId,
                               otherShort,
                               otherContact,
                               person(u"Боб"_s, u"bob"_s, u"admin"_s),
                               person(std::nullopt, u"bob"_s),
                               person(u""_s, u"bob"_s)};
    // Seven persons go in and six remain: the fifth equals base and is dropped, while the absent
    // and the empty alias stay as two entries.
    EXPECT_EQ(set.size(), 6);
}

TEST(LivePersonTest, EncodesOptionalKeysOnlyWhenPresentAndDecodesBack) {
    const LivePerson bare = person(std::nullopt, u"ivan"_s);
    const QJsonObject bareJson = bare.toJson();
    // Comparing the whole object also proves that an absent alias or role leaves no key behind,
    // not even one holding null.
    EXPECT_EQ(bareJson, (QJsonObject{{"id"_L1, u"p1"_s},
                                     {"nickname"_L1, u"ivan"_s},
                                     {"short_id"_L1, u"A1B2"_s},
                                     {"contact_uuid"_L1, u"c-1"_s}}));

    // An empty alias is still a present one, so it is written as an empty string. Leaving it out
    // would turn it into an absent alias on the way back and break the round trip below.
    const LivePerson full = person(u""_s, u"ivan"_s, u"admin"_s);
    const QJsonObject fullJson = full.toJson();
    EXPECT_EQ(fullJson.value("alias"_L1), QJsonValue(u""_s));
    EXPECT_EQ(fullJson.value("role"_L1), QJsonValue(u"admin"_s));

    for (const LivePerson& p : {bare, full}) {
        EXPECT_EQ(LivePerson::fromJson(readerOf(toBytes(p.toJson()))), p);
    }
}

// ---- enumerations

TEST(ApprovalStatusTest, CasesInDeclarationOrderWithTheirTexts) {
    using S = ApprovalStatus;
    // Comparing with a whole array fixes both the order and the number of cases, so adding or
    // moving a status in that list fails here.
    EXPECT_EQ(approvalStatusAllCases(), (std::array{S::Pending, S::Approved, S::Rejected, S::Cancelled}));

    struct Row {
        S status;
        QLatin1StringView raw;
        QString title;
        QLatin1StringView symbol;
    };
    // The titles and symbol names are fixed character for character; a change to either in the
    // model needs the same change here.
    const Row rows[] = {
        {S::Pending, "pending"_L1, u"Ожидает решения"_s, "clock.fill"_L1},
        {S::Approved, "approved"_L1, u"Подтверждено"_s, "checkmark.circle.fill"_L1},
        {S::Rejected, "rejected"_L1, u"Отклонено"_s, "xmark.circle.fill"_L1},
        {S::Cancelled, "cancelled"_L1, u"Отменено"_s, "minus.circle.fill"_L1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(rawValue(row.status), row.raw);
        EXPECT_EQ(title(row.status), row.title);
        EXPECT_EQ(symbol(row.status), row.symbol);
        EXPECT_EQ(approvalStatusFromRaw(QString(row.raw)), row.status);
    }
    // Parsing is case-sensitive, and an unknown status gives no value rather than a default. The
    // snapshot decoder reports such a status as corrupted, as the failure table below shows.
    EXPECT_EQ(approvalStatusFromRaw(u"Pending"), std::nullopt);
    EXPECT_EQ(approvalStatusFromRaw(u"expired"), std::nullopt);
}

TEST(ApprovalDirectionTest, RawValuesRoundTrip) {
    EXPECT_EQ(rawValue(ApprovalDirection::Incoming), "incoming"_L1);
    EXPECT_EQ(rawValue(ApprovalDirection::Outgoing), "outgoing"_L1);
    EXPECT_EQ(approvalDirectionFromRaw(u"incoming"), ApprovalDirection::Incoming);
    EXPECT_EQ(approvalDirectionFromRaw(u"outgoing"), ApprovalDirection::Outgoing);
    EXPECT_EQ(approvalDirectionFromRaw(u"Outgoing"), std::nullopt);
}

// ---- snapshot

QJsonObject personJson(const QString& id, const QString& nickname) {
    // The short id and contact id are derived from the id, so id "u2" gives "S-u2" and "cu-u2".
    // The assertions rely on this to show that the fields were not mixed up.
    return QJsonObject{{"id"_L1, id},
                       {"nickname"_L1, nickname},
                       {"short_id"_L1, u"S-"_s + id},
                       {"contact_uuid"_L1, u"cu-"_s + id}};
}

// The dates are JSON values rather than strings, so a caller can choose between a text, a null
// and, for the decision date, no key at all.
QJsonObject requestJson(const QString& id, const QString& status, const QJsonValue& createdAt,
                        const QJsonValue& decidedAt) {
    // The spaces around the body are deliberate: decoding must keep them, and a trimmed body would
    // fail the comparison in the test below.
    QJsonObject out{{"id"_L1, id},
                    {"title"_L1, u"Оплата"_s},
                    {"body"_L1, u"  текст с пробелами  "_s},
                    {"status"_L1, status},
                    {"direction"_L1, u"outgoing"_s},
                    {"created_at"_L1, createdAt},
                    {"person"_L1, personJson(u"u2"_s, u"Мария"_s)}};
    // Undefined leaves the key out, while Null writes an explicit null. The decoder has to read
    // both as "not decided yet".
    if (!decidedAt.isUndefined()) {
        out.insert("decided_at"_L1, decidedAt);
    }
    return out;
}

// A valid answer: three requests, one contact, one friend request and meta.
QJsonObject snapshotJson() {
    QJsonObject account = personJson(u"me"_s, u"Иван Петров"_s);
    account.insert("role"_L1, u"admin"_s);
    QJsonObject contact = personJson(u"u2"_s, u"Мария"_s);
    contact.insert("alias"_L1, u"Маша"_s);
    // An explicit null for an optional key must decode the same as a missing key.
    contact.insert("role"_L1, QJsonValue::Null);
    return QJsonObject{
        {"account"_L1, account},
        {"contacts"_L1, QJsonArray{contact}},
        {"contact_requests"_L1,
         QJsonArray{QJsonObject{{"id"_L1, u"fr1"_s}, {"sender"_L1, personJson(u"u3"_s, u"bob"_s)}}}},
        {"requests"_L1,
         QJsonArray{
             requestJson(u"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"_s, u"pending"_s,
                         u"2026-03-01T10:20:30.123Z"_s, QJsonValue::Undefined),
             requestJson(u"11111111-2222-4333-8444-555555555555"_s, u"approved"_s, u"2026-03-01T10:20:30Z"_s,
                         u"2026-03-01T13:20:31+03:00"_s),
             requestJson(u"99999999-2222-4333-8444-555555555555"_s, u"cancelled"_s, u"2026-03-01T10:20:30Z"_s,
                         QJsonValue::Null),
         }},
        {"meta"_L1, QJsonObject{{"contacts_has_more"_L1, false},
                                {"contact_requests_has_more"_L1, true},
                                {"requests_has_more"_L1, false}}},
    };
}

// The lists are checked by index, so an answer decoded with the right entries in another order
// would fail as well.
TEST(LiveSnapshotTest, DecodesEveryFieldInTheServicesOrder) {
    const LiveSnapshot s = decodeSnapshot(toBytes(snapshotJson()));

    EXPECT_EQ(s.account.id, u"me"_s);
    EXPECT_TRUE(s.account.isAdmin());
    EXPECT_EQ(s.account.initials(), u"ИП"_s);
    // A fatal check, because the indexing that follows would run past the end of a shorter list.
    ASSERT_EQ(s.contacts.size(), 1u);
    EXPECT_EQ(s.contacts[0].alias, u"Маша"_s);
    EXPECT_EQ(s.contacts[0].role, std::nullopt);
    EXPECT_EQ(s.contacts[0].shortID, u"S-u2"_s);
    EXPECT_EQ(s.contacts[0].contactUUID, u"cu-u2"_s);
    ASSERT_EQ(s.contactRequests.size(), 1u);
    EXPECT_EQ(s.contactRequests[0].id, u"fr1"_s);
    EXPECT_EQ(s.contactRequests[0].sender.nickname, u"bob"_s);

    ASSERT_EQ(s.requests.size(), 3u);
    const LiveRequest& first = s.requests[0];
    // The answer carries this id in upper case. It is compared as a UUID value, so the case of the
    // hexadecimal digits does not matter.
    EXPECT_EQ(first.id, QUuid(u"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"_s));
    EXPECT_EQ(first.title, u"Оплата"_s);
    EXPECT_EQ(first.body, u"  текст с пробелами  "_s);
    EXPECT_EQ(first.status, ApprovalStatus::Pending);
    EXPECT_EQ(first.direction, ApprovalDirection::Outgoing);
    // The fraction of a second is kept: 10:20:30Z on 1 March 2026 is 1772360430 seconds since the
    // epoch, and .123 adds 123 milliseconds.
    EXPECT_EQ(first.createdAt.toMSecsSinceEpoch(), 1772360430123);
    EXPECT_EQ(first.decidedAt, std::nullopt);
    EXPECT_EQ(first.person.id, u"u2"_s);

    EXPECT_EQ(s.requests[1].status, ApprovalStatus::Approved);
    EXPECT_EQ(s.requests[1].createdAt.toMSecsSinceEpoch(), 1772360430000);
    ASSERT_TRUE(s.requests[1].decidedAt);
    // The offset is applied: 13:20:31+03:00 is 10:20:31Z, so the result lies exactly 1000 ms after
    // the creation time, not three hours later.
    EXPECT_EQ(s.requests[1].decidedAt->toMSecsSinceEpoch(), 1772360431000);
    EXPECT_EQ(s.requests[2].status, ApprovalStatus::Cancelled);
    // This request has a null decision date and the first one has no such key; both come out as no
    // date.
    EXPECT_EQ(s.requests[2].decidedAt, std::nullopt);

    ASSERT_TRUE(s.meta);
    EXPECT_FALSE(s.meta->contactsHasMore);
    // The one flag that is true in the answer, so reading it from a neighbouring key would show.
    EXPECT_TRUE(s.meta->contactRequestsHasMore);
    EXPECT_FALSE(s.meta->requestsHasMore);
}

TEST(LiveSnapshotTest, IgnoresUndeclaredKeysAndTreatsAbsentOrNullMetaAsNone) {
    QJsonObject json = snapshotJson();
    // Unknown keys are added at three depths, the root, the account and a request, since each is
    // read by its own decoding step.
    json.insert("future_field"_L1, QJsonArray{1, 2});
    QJsonObject account = json.value("account"_L1).toObject();
    account.insert("avatar"_L1, 5);
    json.insert("account"_L1, account);
    QJsonArray requests = json.value("requests"_L1).toArray();
    QJsonObject request = requests.at(0).toObject();
    request.insert("priority"_L1, QJsonObject{{"x"_L1, true}});
    // Qt's JSON containers hand out copies, so the edited request has to be put back into the
    // array and the array back into the root. Without both steps the extra key would never reach
    // the decoder.
    requests.replace(0, request);
    json.insert("requests"_L1, requests);

    json.remove("meta"_L1);
    const LiveSnapshot withoutMeta = decodeSnapshot(toBytes(json));
    EXPECT_EQ(withoutMeta.meta, std::nullopt);
    // The expected account comes from an untouched answer, which shows that the extra avatar key
    // changed nothing.
    EXPECT_EQ(withoutMeta.account,
              LivePerson::fromJson(readerOf(toBytes(snapshotJson())).object("account"_L1)));
    EXPECT_EQ(withoutMeta.requests.size(), 3u);

    // The key was removed above, so this puts it back as null; the result must again be no meta at
    // all.
    json.insert("meta"_L1, QJsonValue::Null);
    EXPECT_EQ(decodeSnapshot(toBytes(json)).meta, std::nullopt);
}

TEST(LiveSnapshotTest, EmptyListsDecodeAsEmpty) {
    QJsonObject json = snapshotJson();
    // The keys stay present with empty arrays. That differs from leaving a list out or sending
    // null, which the failure table expects to be refused.
    for (const auto key : {"contacts"_L1, "contact_requests"_L1, "requests"_L1}) {
        json.insert(key, QJsonArray());
    }
    const LiveSnapshot s = decodeSnapshot(toBytes(json));
    EXPECT_TRUE(s.contacts.empty());
    EXPECT_TRUE(s.contactRequests.empty());
    EXPECT_TRUE(s.requests.empty());
}

// Each row breaks one thing in an otherwise valid answer; the whole snapshot must fail.
using Expected = std::variant<DecodingError::Kind, QString>; // a DecodingError kind or a LiveError text

// breakIt edits a fresh valid answer in place, so a row states only its one fault, and rows cannot
// affect one another.
struct SnapshotFailureCase {
    const char* name;
    std::function<void(QJsonObject&)> breakIt;
    Expected expected;
};

// Works on copies taken out of the root and writes the request and then the array back, because
// changing a copy alone would leave the answer valid and the row would fail with "decoded".
void editFirstRequest(QJsonObject& json, const std::function<void(QJsonObject&)>& edit) {
    QJsonArray requests = json.value("requests"_L1).toArray();
    QJsonObject request = requests.at(0).toObject();
    edit(request);
    requests.replace(0, request);
    json.insert("requests"_L1, requests);
}

// The returned function outlives this call, so it holds the key and value by copy. The inner
// lambda may capture by reference because editFirstRequest runs it before returning.
std::function<void(QJsonObject&)> setInRequest(QLatin1StringView key, QJsonValue value) {
    return [key, value](QJsonObject& json) {
        editFirstRequest(json, [&](QJsonObject& r) { r.insert(key, value); });
    };
}

// Takes the key out altogether, where setInRequest with Null would leave it present. For a
// required field the decoder must report both as missing.
std::function<void(QJsonObject&)> removeFromRequest(QLatin1StringView key) {
    return [key](QJsonObject& json) { editFirstRequest(json, [&](QJsonObject& r) { r.remove(key); }); };
}

// An unreadable date is reported as a LiveError with this text for the user, not as a
// DecodingError, so its rows compare text instead of a kind.
const QString kUnknownDate = u"Сервер вернул дату в неизвестном формате."_s;
using K = DecodingError::Kind;

void PrintTo(const SnapshotFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class LiveSnapshotFailureTest : public ::testing::TestWithParam<SnapshotFailureCase> {};

TEST_P(LiveSnapshotFailureTest, FailsTheWholeAnswer) {
    const auto& c = GetParam();
    QJsonObject json = snapshotJson();
    c.breakIt(json);
    try {
        (void)decodeSnapshot(toBytes(json));
        // Reached only when decoding returned normally, which means the broken answer was
        // accepted.
        FAIL() << "decoded";
    } catch (const DecodingError& e) {
        // Must be a fatal check placed before std::get, which would throw if the row expected a
        // text and a decoding error came instead. The path is printed to show which field was
        // blamed.
        ASSERT_TRUE(std::holds_alternative<K>(c.expected)) << e.path().toStdString();
        EXPECT_EQ(e.kind(), std::get<K>(c.expected)) << e.path().toStdString();
    } catch (const LiveError& e) {
        ASSERT_TRUE(std::holds_alternative<QString>(c.expected));
        EXPECT_EQ(e.description(), std::get<QString>(c.expected));
    }
}

// The kinds follow one scheme. A required key that is absent or null is Missing; a value of the
// wrong JSON type is TypeMismatch, so the number 7 is no id; a string of the right type with an
// unacceptable value is Corrupted, such as status "Pending" or a UUID in braces. Dates split in
// two: a number or boolean is a TypeMismatch, while text without the T or without a zone gives the
// date message. Optional fields are checked as strictly once they hold a value.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiveSnapshotFailureTest,
    ::testing::Values(
        SnapshotFailureCase{"MetaWithoutRequestsHasMore",
                            [](QJsonObject& j) {
                                // Meta as a whole may be absent, but once present it needs all
                                // three flags; a missing one is not taken as false.
                                j.insert("meta"_L1, QJsonObject{{"contacts_has_more"_L1, false},
                                                                {"contact_requests_has_more"_L1, false}});
                            },
                            K::Missing},
        SnapshotFailureCase{"MetaFlagAsText",
                            [](QJsonObject& j) {
                                // The text "false" is not converted to a boolean.
                                j.insert("meta"_L1, QJsonObject{{"contacts_has_more"_L1, u"false"_s},
                                                                {"contact_requests_has_more"_L1, false},
                                                                {"requests_has_more"_L1, false}});
                            },
                            K::TypeMismatch},
        SnapshotFailureCase{"StatusOutsideTheFourValues", setInRequest("status"_L1, u"expired"_s),
                            K::Corrupted},
        SnapshotFailureCase{"StatusInOtherCase", setInRequest("status"_L1, u"Pending"_s), K::Corrupted},
        SnapshotFailureCase{"UnknownDirection", setInRequest("direction"_L1, u"sideways"_s), K::Corrupted},
        SnapshotFailureCase{"IdThatIsNoUuid", setInRequest("id"_L1, u"req-1"_s), K::Corrupted},
        SnapshotFailureCase{"IdInBraces", setInRequest("id"_L1, u"{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}"_s),
                            K::Corrupted},
        SnapshotFailureCase{"IdAsNumber", setInRequest("id"_L1, 7), K::TypeMismatch},
        SnapshotFailureCase{"TitleMissing", removeFromRequest("title"_L1), K::Missing},
        SnapshotFailureCase{"BodyNull", setInRequest("body"_L1, QJsonValue::Null), K::Missing},
        SnapshotFailureCase{"PersonMissingNickname",
                            [](QJsonObject& j) {
                                editFirstRequest(j, [](QJsonObject& r) {
                                    QJsonObject p = r.value("person"_L1).toObject();
                                    p.remove("nickname"_L1);
                                    // The person was taken out as a copy, so it must be stored
                                    // again for the missing nickname to take effect.
                                    r.insert("person"_L1, p);
                                });
                            },
                            K::Missing},
        SnapshotFailureCase{"CreatedAtWithSpaceInsteadOfT",
                            setInRequest("created_at"_L1, u"2026-03-01 10:20:30Z"_s), kUnknownDate},
        SnapshotFailureCase{"CreatedAtWithoutZone", setInRequest("created_at"_L1, u"2026-03-01T10:20:30"_s),
                            kUnknownDate},
        SnapshotFailureCase{"DecidedAtUnparsable", setInRequest("decided_at"_L1, u"вчера"_s), kUnknownDate},
        SnapshotFailureCase{"CreatedAtAsNumber", setInRequest("created_at"_L1, 1772360430), K::TypeMismatch},
        SnapshotFailureCase{"DecidedAtAsBoolean", setInRequest("decided_at"_L1, true), K::TypeMismatch},
        SnapshotFailureCase{"CreatedAtMissing", removeFromRequest("created_at"_L1), K::Missing},
        SnapshotFailureCase{"AccountMissing", [](QJsonObject& j) { j.remove("account"_L1); }, K::Missing},
        SnapshotFailureCase{"AccountShortIdAsNumber",
                            [](QJsonObject& j) {
                                QJsonObject a = j.value("account"_L1).toObject();
                                a.insert("short_id"_L1, 12);
                                j.insert("account"_L1, a);
                            },
                            K::TypeMismatch},
        SnapshotFailureCase{"ContactAliasAsNumber",
                            [](QJsonObject& j) {
                                QJsonObject c = personJson(u"u9"_s, u"x"_s);
                                // The alias may be absent, but a number in its place is an error
                                // and is not treated as no alias.
                                c.insert("alias"_L1, 1);
                                j.insert("contacts"_L1, QJsonArray{c});
                            },
                            K::TypeMismatch},
        SnapshotFailureCase{"ContactsMissing", [](QJsonObject& j) { j.remove("contacts"_L1); }, K::Missing},
        SnapshotFailureCase{"ContactRequestsNull",
                            [](QJsonObject& j) { j.insert("contact_requests"_L1, QJsonValue::Null); },
                            K::Missing},
        SnapshotFailureCase{"RequestsAsObject",
                            [](QJsonObject& j) { j.insert("requests"_L1, QJsonObject()); }, K::TypeMismatch},
        SnapshotFailureCase{"ContactThatIsNoObject",
                            [](QJsonObject& j) { j.insert("contacts"_L1, QJsonArray{u"u2"_s}); },
                            K::TypeMismatch},
        SnapshotFailureCase{"FriendRequestWithoutSender",
                            [](QJsonObject& j) {
                                // The entry has an id but no sender. One incomplete list element
                                // must fail the whole snapshot rather than be skipped.
                                j.insert("contact_requests"_L1, QJsonArray{QJsonObject{{"id"_L1, u"fr"_s}}});
                            },
                            K::Missing}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LiveSnapshotTest, BodiesThatAreNoObjectFailAsCorruptedOrMismatched) {
    // Gives no value when decoding succeeds, so a body wrongly accepted fails the comparison.
    // Exceptions of other types pass through and fail the test.
    const auto kindOf = [](const QByteArray& body) -> std::optional<K> {
        try {
            (void)decodeSnapshot(body);
        } catch (const DecodingError& e) {
            return e.kind();
        }
        return std::nullopt;
    };
    EXPECT_EQ(kindOf(QByteArray()), K::Corrupted); // a 204 answer
    EXPECT_EQ(kindOf("{\"account\":"), K::Corrupted);
    EXPECT_EQ(kindOf("<html></html>"), K::Corrupted);
    // Valid JSON whose root is an array, hence a mismatch of type, whereas the bodies above cannot
    // be parsed at all.
    EXPECT_EQ(kindOf("[]"), K::TypeMismatch);
}

TEST(LiveSnapshotTest, NamesTheFaultyElement) {
    QJsonObject json = snapshotJson();
    QJsonArray requests = json.value("requests"_L1).toArray();
    QJsonObject second = requests.at(1).toObject();
    QJsonObject p = second.value("person"_L1).toObject();
    // Breaks a field deep inside the second request and leaves the first intact, so the path has
    // to carry the right index.
    p.insert("contact_uuid"_L1, false);
    second.insert("person"_L1, p);
    requests.replace(1, second);
    json.insert("requests"_L1, requests);
    try {
        (void)decodeSnapshot(toBytes(json));
        FAIL();
    } catch (const DecodingError& e) {
        // The path counts elements from zero and uses the keys of the JSON, not the member names
        // of the model: the second request is requests[1] and the field is contact_uuid.
        EXPECT_EQ(e.path(), u"$.requests[1].person.contact_uuid"_s);
    }
}

// ---- other answers

TEST(LiveActionResultTest, DecodesOptionalMessageAndInvitationUrl) {
    const LiveActionResult empty = LiveActionResult::fromJson(readerOf("{}"));
    EXPECT_EQ(empty.message, std::nullopt);
    EXPECT_EQ(empty.inviteURL, std::nullopt);
    // Explicit nulls must give the same result as the empty object above.
    const LiveActionResult nulls =
        LiveActionResult::fromJson(readerOf(R"({"message":null,"invite_url":null})"));
    EXPECT_EQ(nulls.message, std::nullopt);
    EXPECT_EQ(nulls.inviteURL, std::nullopt);

    const LiveActionResult full = LiveActionResult::fromJson(
        readerOf(R"({"message":"Ссылка создана","invite_url":"https://velarin.invalid/invite/abc?x=1"})"));
    EXPECT_EQ(full.message, u"Ссылка создана"_s);
    ASSERT_TRUE(full.inviteURL);
    EXPECT_EQ(full.inviteURL->toString(), u"https://velarin.invalid/invite/abc?x=1"_s);

    const LiveActionResult built;
    EXPECT_FALSE(built.message || built.inviteURL);
}

TEST(LiveActionResultTest, RefusesAnInvitationThatIsNoUrl) {
    // Four ways to be no URL: an empty text, a space in the host, an unclosed IPv6 bracket and a
    // number. An unusable invitation fails the whole result instead of decoding as absent.
    for (const char* body : {R"({"invite_url":""})", R"({"invite_url":"https://exa mple.com/x"})",
                             R"({"invite_url":"http://[::1/"})", R"({"invite_url":42})"}) {
        EXPECT_THROW((void)LiveActionResult::fromJson(readerOf(body)), DecodingError) << body;
    }
}

TEST(LiveSecurityAnswersTest, CredentialsAndDeviceKeysKeepTimestampsAsText) {
    // The word "вчера" is accepted here as it stands, although the same text as a decision date
    // fails a snapshot: these timestamps are kept as text and not parsed. The undeclared extra key
    // is ignored.
    const auto credential = LiveCredential::fromJson(
        readerOf(R"({"id":"c1","name":"Ключ","added_at":"вчера","last_used":null,"extra":1})"));
    EXPECT_EQ(credential.id, u"c1"_s);
    EXPECT_EQ(credential.name, u"Ключ"_s);
    EXPECT_EQ(credential.details, std::nullopt);
    EXPECT_EQ(credential.addedAt, u"вчера"_s);
    EXPECT_EQ(credential.lastUsed, std::nullopt);
    const auto used = LiveCredential::fromJson(readerOf(
        R"({"id":"c2","name":"n","details":"USB","added_at":"2026-01-01","last_used":"2026-03-01 10:00"})"));
    EXPECT_EQ(used.details, u"USB"_s);
    EXPECT_EQ(used.lastUsed, u"2026-03-01 10:00"_s);

    const auto key = LiveDeviceKey::fromJson(
        readerOf(R"({"id":"k1","label":"Mac","device_info":"Linux","created_at":"t0","last_used_at":"t1",)"
                 R"("revoked_at":null,"status":"active","current":true})"));
    EXPECT_EQ(key.label, u"Mac"_s);
    EXPECT_EQ(key.deviceInfo, u"Linux"_s);
    EXPECT_EQ(key.createdAt, u"t0"_s);
    EXPECT_EQ(key.lastUsedAt, u"t1"_s);
    EXPECT_EQ(key.revokedAt, std::nullopt);
    EXPECT_EQ(key.status, u"active"_s);
    EXPECT_TRUE(key.current);

    // The answer lacks the current flag, which is required; a default of false would hide that.
    EXPECT_THROW((void)LiveDeviceKey::fromJson(
                     readerOf(R"({"id":"k1","label":"Mac","created_at":"t0","status":"active"})")),
                 DecodingError);
    // The number 1 is not taken as true.
    EXPECT_THROW((void)LiveDeviceKey::fromJson(readerOf(
                     R"({"id":"k1","label":"Mac","created_at":"t0","status":"active","current":1})")),
                 DecodingError);
    // Here added_at is missing. Unlike details and last_used, it has no absent form.
    EXPECT_THROW((void)LiveCredential::fromJson(readerOf(R"({"id":"c1","name":"n"})")), DecodingError);
}

TEST(LiveGraphTest, DecodesNodesAndEdgesThatCompareAndHashByValue) {
    // The two edges are identical on purpose, to show that decoding keeps duplicates and leaves
    // merging them to the caller.
    const LiveGraph graph = LiveGraph::fromJson(readerOf(
        R"({"nodes":[{"id":"a","nickname":"Анна","short_id":"A"},{"id":"b","nickname":"Боб","short_id":"B"}],)"
        R"("edges":[{"source":"a","target":"b","kind":"invite"},{"source":"a","target":"b","kind":"invite"}]})"));
    ASSERT_EQ(graph.nodes.size(), 2u);
    EXPECT_EQ(graph.nodes[0], (LiveGraphNode{u"a"_s, u"Анна"_s, u"A"_s}));
    EXPECT_NE(graph.nodes[0], (LiveGraphNode{u"a"_s, u"Анна"_s, u"A2"_s}));
    ASSERT_EQ(graph.edges.size(), 2u);
    EXPECT_EQ(graph.edges[0], graph.edges[1]);
    // Equal edges collapse in a set, which needs equality and hash to agree: two entries become
    // one, while the two distinct nodes below stay two.
    EXPECT_EQ(QSet<LiveGraphEdge>(graph.edges.begin(), graph.edges.end()).size(), 1);
    EXPECT_EQ(QSet<LiveGraphNode>(graph.nodes.begin(), graph.nodes.end()).size(), 2);
    // Edges are directed: swapping source and target gives a different edge even with the same
    // kind.
    EXPECT_NE(graph.edges[0], (LiveGraphEdge{u"b"_s, u"a"_s, u"invite"_s}));

    // The first answer lacks the edges list and the second a node's short_id; both are required,
    // even when the graph would otherwise be empty or complete.
    EXPECT_THROW((void)LiveGraph::fromJson(readerOf(R"({"nodes":[]})")), DecodingError);
    EXPECT_THROW((void)LiveGraph::fromJson(readerOf(R"({"nodes":[{"id":"a","nickname":"x"}],"edges":[]})")),
                 DecodingError);
}

} // namespace
