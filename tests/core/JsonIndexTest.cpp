/*
 * Holds wire::JsonIndex and wire::IndexedObjectReader to the behaviour of the tree reader from
 * wire::rootObject, which serves as the reference. A read becomes an Outcome, either a value
 * written as text or a fault's kind and path, so results of different types compare with one
 * equality. The first suite reads chosen keys from documents that both readers take; the second
 * compares acceptance first and then the reads of one key. Those two hold no expected values of
 * their own, so the last test pins the fault kinds outright.
 */
#include "core/Json.h"
#include "core/JsonIndex.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <ostream>
#include <type_traits>
#include <vector>

namespace {

using namespace Qt::StringLiterals;

// What one read gave: its value written out, or the fault's kind and place.
struct Outcome {
    // Empty when the read faulted, but also when it gave an empty text; only fault tells the two
    // apart.
    QString value;
    std::optional<DecodingError::Kind> fault;
    // The path carried by the DecodingError, left empty when the read succeeded.
    QString place;

    // Compares all three fields, so the same kind of fault reported at another path counts as a
    // difference.
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it for the elements of a vector too.
// The fault's kind is printed as the number of its enumerator.
void PrintTo(const Outcome& o, std::ostream* out) {
    *out << (o.fault ? "fault " + std::to_string(int(*o.fault)) + " at " + o.place.toStdString()
                     : "value " + o.value.toStdString());
}

// Turns a read into an Outcome. Only DecodingError is caught: any other exception leaves the
// helper and fails the test instead of passing as a result to compare.
template <class Read>
Outcome outcomeOf(Read read) {
    try {
        // The read has to run inside the try block, and its result has to convert to QString,
        // which is why the callers write numbers and flags out as text.
        return Outcome{read(), std::nullopt, {}};
    } catch (const DecodingError& e) {
        return Outcome{{}, e.kind(), e.path()};
    }
}

// The prefix keeps an absent value apart from a text that spells it: no value gives "none", the
// text none gives "text:none", and an empty text gives "text:".
QString written(const std::optional<QString>& text) {
    return text ? u"text:"_s + *text : u"none"_s;
}

// Targets for the enumeration read, which maps "one" and "two" to them. They are written out as 0
// and 1.
enum class Case { One, Two };

// Every read the indexed reader offers, applied to `key` of any reader of either kind.
template <class Reader>
std::vector<Outcome> everyRead(const Reader& r, QLatin1StringView key) {
    // The position in this list identifies the read when two vectors are compared, so both kinds
    // of reader must fill every slot. A read that only one of them offers needs a counterpart in
    // the other branch.
    return {
        outcomeOf([&] { return r.string(key); }),
        outcomeOf([&] { return written(r.optionalString(key)); }),
        // The text reader's reads through a view must give what the tree reader's strings give.
        outcomeOf([&] {
            // The branch not taken is discarded when the template is instantiated, so the tree
            // reader need not have readString at all.
            if constexpr (std::is_same_v<Reader, wire::IndexedObjectReader>) {
                // The view is copied to a QString inside the callback, so the result does not
                // depend on how long the viewed text lives.
                return r.readString(key, [](QStringView t) { return t.toString(); });
            } else {
                return r.string(key);
            }
        }),
        outcomeOf([&] {
            if constexpr (std::is_same_v<Reader, wire::IndexedObjectReader>) {
                return written(r.readOptionalString(key, [](QStringView t) { return t.toString(); }));
            } else {
                return written(r.optionalString(key));
            }
        }),
        outcomeOf([&] { return QString::number(int(r.boolean(key))); }),
        outcomeOf([&] { return QString::number(int(r.has(key))); }),
        outcomeOf([&] { return r.uuid(key, UuidCase::AnyCase).toString(); }),
        outcomeOf([&] { return r.uuid(key, UuidCase::LowerOnly).toString(); }),
        outcomeOf([&] {
            // The template keyword is needed because r has a dependent type; without it the <
            // would parse as a comparison. A value of "two" comes out as "1".
            return QString::number(
                int(r.template enumeration<Case>(key, {{"one"_L1, Case::One}, {"two"_L1, Case::Two}})));
        }),
        outcomeOf([&] { return written(r.object(key).optionalString("in"_L1)); }),
        outcomeOf([&] { return QString::number(int(r.optionalObject(key).has_value())); }),
        outcomeOf([&] {
            QString all;
            for (const auto& text : r.objects(key, [](const auto& item) { return item.string("in"_L1); })) {
                // The separator keeps item boundaries visible: items "1" and "2" give "1|2|",
                // while a single item "12" gives "12|".
                all += text + u'|';
            }
            // An empty array gives an empty text with no fault, which differs from an absent key
            // only if the reader faults on the latter.
            return all;
        }),
    };
}

struct IndexCase {
    // Becomes the suffix of the test's name, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    const char* name;
    QByteArray json;
    // Keys to read, not necessarily present: "ix" and "absent" are there to compare what both
    // readers do when nothing matches. They are wrapped as Latin-1, so they are kept to ASCII.
    std::vector<const char*> keys;
};

// Without this GoogleTest would dump the bytes of the struct for a failing row.
void PrintTo(const IndexCase& c, std::ostream* out) {
    *out << c.name;
}

class JsonIndexTest : public ::testing::TestWithParam<IndexCase> {};

// The text reader must see exactly what the tree reader sees, whatever the keys' spelling, their
// repetition or the strings that only look like structure.
TEST_P(JsonIndexTest, ReadsWhatTheTreeReaderReads) {
    const IndexCase& c = GetParam();
    // Built outside outcomeOf, so a row whose document is refused ends the test with an exception.
    // Refused documents belong in the other suite.
    const wire::ObjectReader tree = wire::rootObject(c.json);
    // A named local that outlives the reader built on it and every read made through that reader.
    const wire::JsonIndex index(c.json);
    const wire::IndexedObjectReader text(index);
    for (const char* key : c.keys) {
        // Both sides come from the same function template, so equal positions hold the same read.
        // The key is streamed because a row covers several.
        EXPECT_EQ(everyRead(text, QLatin1StringView(key)), everyRead(tree, QLatin1StringView(key))) << key;
    }
}

// In the first row "z" is an object and then an array, so a reader that stopped at the first match
// would succeed with object() where the last value makes it fault. The literals holding byte order
// marks are split on purpose: a C++ hex escape runs on through each hex digit that follows, so
// \xBF directly before 0a1b would be read as one oversized escape. Raw literals are used where the
// backslash belongs to the JSON itself.
INSTANTIATE_TEST_SUITE_P(
    Documents, JsonIndexTest,
    ::testing::Values(
        IndexCase{"RepeatedKeyKeepsTheLastValueOfAnyType",
                  R"({"k":1,"k":"two","n":"x","n":null,"o":"x","o":{"in":"last"},"z":{"in":"a"},"z":[]})",
                  {"k", "n", "o", "z"}},
        IndexCase{"EscapedKeysMatchTheirValue",
                  R"({"\u006b":"v","i\u0064":"x","\\":"b","o\"":{"in":"q"},"\u0069":"short"})",
                  {"k", "id", "\\", "o\"", "i", "ix"}},
        IndexCase{
            "EscapedAndNonAsciiValues",
            R"({"e":"a\"b\\c\u00e9\ud83d\ude00\n","r":"ёж 🙂","t":"\u0074wo","u":"\u0030a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"})",
            {"e", "r", "t", "u"}},
        IndexCase{"ByteOrderMarks",
                  "\xEF\xBB\xBF{\"k\":\"\xEF\xBB\xBFx\",\"o\":{\"in\":\"\xEF\xBB\xBF\"}}",
                  {"k", "o"}},
        // A mark at the start of an id, a raw value or a key is dropped from its value, as the tree
        // reader drops it; a second one, or one after the start, stays.
        IndexCase{"ByteOrderMarkBeforeIdsRawValuesAndKeys",
                  "{\"u\":\"\xEF\xBB\xBF"
                  "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d\",\"U\":\"\xEF\xBB\xBF"
                  "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\",\"e\":\"\xEF\xBB\xBF"
                  "one\",\"\xEF\xBB\xBF"
                  "k\":\"v\",\"\xEF\xBB\xBF"
                  "abcdefgh\":{\"in\":\"\xEF\xBB\xBF"
                  "w\"},\"m\":\"\xEF\xBB\xBF\xEF\xBB\xBF"
                  "two\",\"x\":\"t\xEF\xBB\xBF"
                  "wo\",\"s\":\"\\ufeffone\"}",
                  {"u", "U", "e", "k", "abcdefgh", "m", "x", "s"}},
        IndexCase{
            "StructureInsideStringsIsSkippedAsText",
            R"({"skip":{"a":["}","]\"",{"b":[]},"{\\"],"c":"\\\\"},"k":"v","l":[{"in":"]"},{"in":"\""}]})",
            {"skip", "k", "l", "a", "b"}},
        IndexCase{
            "EveryTypeUnderEveryRead",
            R"({"s":"one","b":true,"f":false,"n":null,"i":42,"d":-1.5e3,"o":{},"a":[],"u":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","w":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4Ж"})",
            {"s", "b", "f", "n", "i", "d", "o", "a", "u", "w", "absent", ""}},
        IndexCase{
            "ArraysOfObjectsAndTheirFaults",
            R"({"ok":[{"in":"1"},{"in":"2","x":[1,{"in":3}]}],"mixed":[{"in":"1"},"2"],"deep":[{"in":"1"},{"x":1}],"typed":[{"in":2}]})",
            {"ok", "mixed", "deep", "typed"}},
        // Keys that differ only in their first or last byte, at every length the comparison splits at.
        IndexCase{
            "KeysOfEveryLengthDifferingInOneByte",
            R"({"abcdefgX":"1","abcdefgh":"2","abcdefghijkX":"3","abcdefghijkl":"4","abcdefghijklmnoX":"5",)"
            R"("abcdefghijklmnop":"6","abcdefghijklmnopX":"7","abcdefghijklmnopq":"8","abcX":"9","abcd":"10",)"
            R"("abcdefX":"11","abcdefg":"12","Xbcdefghijkl":"13","aX":"14"})",
            {"abcdefgh", "abcdefgZ", "abcdefghijkl", "abcdefghijkZ", "abcdefghijklmnop", "abcdefghijklmnoZ",
             "abcdefghijklmnopq", "abcdefghijklmnopZ", "abcd", "abcZ", "abcdefg", "abcdefZ", "Zbcdefghijkl",
             "aX", "aZ"}},
        // More members than the reader lists at once: found by walking, the repeat still last.
        IndexCase{
            "ManyMembersWithARepeatAtTheEnd",
            R"({"k1":"first","k2":"v2","k3":"v3","k4":"v4","k5":"v5","k6":"v6","k7":"v7","k8":"v8","k9":"v9","k10":"v10","k11":"v11","k12":"v12","k13":"v13","k14":"v14","k15":"v15","k16":"v16","k17":"v17","k18":"v18","k1":{"in":"last"},"k0":"x"})",
            {"k1", "k2", "k18", "k0", "k19"}},
        IndexCase{
            "TextsAroundTheShortLength",
            R"({"a":"2026-05-12T09:30:00.123456+03:00-0123456789abcde","b":"2026-05-12T09:30:00.123456+03:00-0123456789abcdef",)"
            R"("c":"2026-05-12T09:30:00.123456+03:00-0123456789abcdefg","d":"2026-05-12T09:30:00Zé","e":"\u0032026","f":"2026-0é-12T09:30:00Z"})",
            {"a", "b", "c", "d", "e", "f"}},
        IndexCase{"WhiteSpaceEverywhere",
                  "{ \"k\" :\t\"v\" ,\r\n \"o\" : { \"in\" : \"w\" } , \"a\" : [ { \"in\" : \"x\" } ] }\n",
                  {"k", "o", "a"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct TextCase {
    const char* name;
    // A QByteArray rather than a C string, so that a row can hold a zero byte: NulAfterTheRoot
    // passes length 10, nine characters of JSON and the NUL after them.
    QByteArray json;
};

void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.name;
}

// Whether a document is taken, and what it gives, must not depend on which pass took it: the one that
// checks the usual answer while indexing, or Qt's parser for the rest. Rows sit on either side of
// every line between the two.
class JsonIndexTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonIndexTextTest, TakesAndReadsWhatTheTreeReaderTakes) {
    const QByteArray& json = GetParam().json;
    // Only the construction matters here, so an empty value without a fault means the document was
    // taken.
    const Outcome tree = outcomeOf([&] {
        (void)wire::rootObject(json);
        return QString();
    });
    // The index lives only inside the lambda. What is kept is whether building it threw, and with
    // which kind and path.
    const Outcome text = outcomeOf([&] {
        const wire::JsonIndex index(json);
        return QString();
    });
    // Fatal on purpose: if only one side took the document, the constructions below could throw
    // outside outcomeOf and hide this comparison.
    ASSERT_EQ(text, tree);
    // Both sides refused with the same kind and path, so there is no document left to read.
    if (tree.fault) {
        return;
    }
    const wire::JsonIndex index(json);
    // Rows without a key "a" still count, since both readers must then agree on what an absent key
    // gives.
    EXPECT_EQ(everyRead(wire::IndexedObjectReader(index), "a"_L1), everyRead(wire::rootObject(json), "a"_L1));
}

// Depth counts the root object as one level: nested(3) gives {"a":[[]]}. It must be at least 2,
// because nested(1) leaves the key without a value.
QByteArray nested(int depth) {
    return "{\"a\":" + QByteArray(depth - 1, '[') + QByteArray(depth - 1, ']') + "}";
}

// Many rows sit next to a limit. Utf8OfEveryLength ends in F4 8F BF BD, which is U+10FFFD, while
// F4 90 80 80 would be U+110000, past the last code point U+10FFFF. C0 AF and E0 80 AF both spell
// a slash in more bytes than it needs, and ED A0 80 spells the surrogate U+D800. Ordinary literals
// put such raw bytes into the document; raw literals, as in EscapeQtTakesAsItself, leave the
// backslash for the JSON parser to see.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonIndexTextTest,
    ::testing::Values(
        TextCase{"Empty", "{}"}, TextCase{"SpaceAround", " \t\r\n{ \"a\" : \"x\" }\r\n\t "},
        TextCase{"SpaceBeforeARootClosedAsAnArray", "\n {\"a\":{\"b\":1}]"},
        TextCase{"GarbageAfterTheRoot", "{\"a\":\"x\"} x"}, TextCase{"SecondRoot", "{\"a\":\"x\"}{}"},
        TextCase{"NulAfterTheRoot", QByteArray("{\"a\":\"x\"}\0", 10)},
        TextCase{"RootArray", "[{\"a\":\"x\"}]"}, TextCase{"RootString", "\"a\""},
        TextCase{"Unclosed", "{\"a\":[\"x\""}, TextCase{"ClosedByTheWrongBracket", "{\"a\":[\"x\"}}"},
        TextCase{"TrailingCommaInObject", "{\"a\":\"x\",}"},
        TextCase{"TrailingCommaInArray", "{\"a\":[\"x\",]}"},
        TextCase{"LeadingCommaInArray", "{\"a\":[,\"x\"]}"},
        TextCase{"DoubleComma", "{\"a\":\"x\",,\"b\":1}"}, TextCase{"MissingColon", "{\"a\" \"x\"}"},
        TextCase{"MissingValue", "{\"a\":}"}, TextCase{"MissingComma", "{\"a\":\"x\" \"b\":1}"},
        TextCase{"KeyThatIsNoString", "{a:\"x\"}"}, TextCase{"ColonInArray", "{\"a\":[\"x\":1]}"},
        TextCase{"Literals", "{\"a\":[true,false,null],\"b\":true}"},
        TextCase{"LiteralsMisspelt", "{\"a\":tru}"}, TextCase{"LiteralRunOn", "{\"a\":nullx}"},
        TextCase{"LiteralsRunTogether", "{\"a\":[truefalse]}"},
        TextCase{"PlainNumbers", "{\"b\":[0,-0,12,-3.25,0.5,123456789012345678901234],\"a\":\"x\"}"},
        TextCase{"ExponentsQtTakes", "{\"b\":[1e5,1E+2,-2.5e-3],\"a\":\"x\"}"},
        TextCase{"ExponentOverflowing", "{\"a\":\"x\",\"b\":1e999}"},
        TextCase{"ExponentUnderflowing", "{\"a\":\"x\",\"b\":1e-999}"},
        TextCase{
            "LongNumbers",
            "{\"a\":\"x\",\"b\":[1234567890123456789012345678901234567890,0.00000000000000000000000000001]}"},
        TextCase{"NumbersQtRefuses", "{\"a\":-}"}, TextCase{"LeadingZero", "{\"a\":01}"},
        TextCase{"NoDigitAfterThePoint", "{\"a\":\"x\",\"b\":1.}"},
        TextCase{"NoDigitBeforeThePoint", "{\"a\":.5}"}, TextCase{"PlusSign", "{\"a\":+1}"},
        TextCase{"TwoPoints", "{\"a\":1.2.3}"},
        TextCase{"JsonEscapes", R"({"a":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\uD800"})"},
        TextCase{"EscapeQtTakesAsItself", R"({"a":"\x\q"})"}, TextCase{"EscapedKey", R"({"\u0061":"x"})"},
        TextCase{"ShortUnicodeEscape", R"({"a":"\u12"})"},
        TextCase{"UnicodeEscapeNotHex", R"({"a":"\u12g4"})"}, TextCase{"BackslashAtTheEnd", "{\"a\":\"x\\"},
        TextCase{"Utf8OfEveryLength", "{\"a\":\"aЖ₽🙂\xF4\x8F\xBF\xBD\"}"},
        TextCase{"Noncharacters", "{\"a\":\"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xB7\x90\xF0\x9F\xBF\xBF\"}"},
        TextCase{"OverlongTwoBytes", "{\"a\":\"\xC0\xAF\"}"},
        TextCase{"OverlongThreeBytes", "{\"a\":\"\xE0\x80\xAF\"}"},
        TextCase{"Surrogate", "{\"a\":\"\xED\xA0\x80\"}"},
        TextCase{"PastTheLastCodePoint", "{\"a\":\"\xF4\x90\x80\x80\"}"},
        TextCase{"StrayContinuation", "{\"a\":\"x\x80y\"}"},
        TextCase{"CutBeforeTheQuote", "{\"a\":\"\xD0\"}"}, TextCase{"MalformedInAKey", "{\"a\xFF\":\"x\"}"},
        TextCase{"MalformedAfterAnEscape", "{\"a\":\"\\n\xC0\xAF\"}"},
        TextCase{"MalformedWithMoreTextAfter", "{\"a\":\"\xC0\xAF\",\"b\":\"0123456789abcdef\"}"},
        TextCase{"MalformedInALongCyrillicRun", "{\"a\":\"жжжжжжжжжжжжжжжж\xD0жжжжжжжжжжжжжжжж\"}"},
        TextCase{"RawControlInValue", "{\"a\":\"x\x01y\"}"}, TextCase{"RawControlInKey", "{\"\x1f\":\"x\"}"},
        TextCase{"RawControlAfterABackslash", "{\"a\":\"x\\\ty\"}"},
        TextCase{"ByteOrderMark", "\xEF\xBB\xBF{\"a\":\"x\"}"},
        TextCase{"ByteOrderMarkAlone", "\xEF\xBB\xBF"},
        TextCase{"ByteOrderMarkBeforeAValue", "{\"a\":\"\xEF\xBB\xBF"
                                              "one\"}"},
        TextCase{"ByteOrderMarksBeforeTheRootAndAValue", "\xEF\xBB\xBF{\"a\":\"\xEF\xBB\xBF"
                                                         "one\"}"},
        TextCase{"NestedAsDeepAsChecked", nested(512)}, TextCase{"NestedDeeperThanChecked", nested(513)},
        TextCase{"NestedAsDeepAsQtTakes", nested(1024)}, TextCase{"NestedDeeperThanQtTakes", nested(1025)}),
    [](const auto& info) { return std::string(info.param.name); });

// Names the expected kinds, so a change that moved both readers to another kind together would
// still be noticed here.
TEST(JsonIndexDocumentTest, RefusesWhatTheTreeReaderRefuses) {
    // Gives the kind of fault raised by building an index, or nullopt when the document is taken.
    const auto kindOf = [](const QByteArray& bytes) -> std::optional<DecodingError::Kind> {
        try {
            const wire::JsonIndex index(bytes);
        } catch (const DecodingError& e) {
            // A refused document is reported at the root path, however deep the bad byte lies.
            // EXPECT is used because ASSERT returns without a value and cannot stand in a lambda
            // that returns one.
            EXPECT_EQ(e.path(), u"$"_s);
            return e.kind();
        }
        return std::nullopt;
    };
    using K = DecodingError::Kind;
    EXPECT_EQ(kindOf(QByteArray()), K::Corrupted);
    EXPECT_EQ(kindOf("{\"a\":"), K::Corrupted);
    // The C++ escape puts a real tab into the string, unlike the two-character JSON escape that is
    // accepted further down.
    EXPECT_EQ(kindOf("{\"a\":\"x\ty\"}"), K::Corrupted);
    // Raw control bytes Qt's parser takes: in a key, after a backslash, deep inside, or in a root
    // that is no object (the control byte is the fault named, as the tree reader names it).
    EXPECT_EQ(kindOf("{\"a\x01\":\"x\"}"), K::Corrupted);
    // The document holds a backslash followed by a real newline, so skipping the byte after a
    // backslash unchecked would let it through.
    EXPECT_EQ(kindOf("{\"a\":\"x\\\ny\"}"), K::Corrupted);
    // The quote before the control byte is escaped, so the string is still open when that byte
    // comes.
    EXPECT_EQ(kindOf("{\"a\":[{\"b\":\"\\\"\x1f\"}]}"), K::Corrupted);
    // The root is an array as well, yet Corrupted wins over the TypeMismatch that a well-formed
    // array root gives.
    EXPECT_EQ(kindOf("[\"x\ty\"]"), K::Corrupted);
    // Written escapes are fine, and so are byte 7F and the two bytes of a non-ASCII letter: the
    // refused control bytes are those below 20 hex.
    EXPECT_EQ(kindOf("{\"a\":\"\\t\\\\\",\"b\":\"\x7f\xc3\xa9\"}"), std::nullopt);
    EXPECT_EQ(kindOf("[{}]"), K::TypeMismatch);
    // White space after the root is not garbage.
    EXPECT_EQ(kindOf("{} "), std::nullopt);
}

} // namespace
