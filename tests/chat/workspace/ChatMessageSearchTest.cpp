/*
 * Checks the search through messages, both within one conversation and across all of them.
 * Messages are built with small numbers hidden in their IDs, and the hits are turned back into
 * those numbers, so an expected result reads as a short list that fixes content and order
 * together. The tables cover how a query matches a text under a given locale; the single tests
 * cover missing text, missing selection, ordering, the cap on hits and the titles of hits.
 */
#include "chat/workspace/ChatMessageSearch.h"

#include <gtest/gtest.h>

namespace search_test {

const QUuid kAnna = QUuid::fromString(u"6f1c2b9e-0d4a-4c1e-9a57-3b2d8e0f7a11");
const QUuid kBoris = QUuid::fromString(u"0a0a0a0a-0000-4000-8000-000000000001");

// The number goes into the first field of the ID, from which numbers() reads it back. An absent
// text stands for a message that has none, which is not the same as an empty string. The time is
// passed as a string so that a test can also supply one that cannot be parsed.
ChatDisplayedMessage message(int n, std::optional<QString> text,
                             QString sentAt = QStringLiteral("2026-12-01T10:00:00Z")) {
    ChatDisplayedMessage m;
    m.id = QUuid(uint(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 9);
    m.text = std::move(text);
    m.sentAt = std::move(sentAt);
    return m;
}

// Keeps the order of the hits, so comparing the result checks the sorting as well.
QList<int> numbers(const QList<chat_search::Hit>& hits) {
    QList<int> out;
    for (const chat_search::Hit& hit : hits) {
        out.append(int(hit.message.id.data1));
    }
    return out;
}

// The locale is named explicitly for each case, since folding of upper and lower case depends on
// it and the machine's own setting must not decide the outcome.
struct MatchCase {
    const char* name;
    QString typed;
    QString text;
    const char* locale;
    bool matches;
};

class ChatMessageSearchMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(ChatMessageSearchMatchTest, MatchesByLocaleAwareCaseInsensitiveContainment) {
    const MatchCase& row = GetParam();
    const QList<chat_search::Hit> hits = chat_search::searchResults(row.typed, kAnna, {message(1, row.text)},
                                                                    QLocale(QString::fromLatin1(row.locale)));
    EXPECT_EQ(hits.size(), row.matches ? 1 : 0);
}

// Turkish lower-cases "I" to the dotless "ı", so "KIŞ" contains the query there but not under
// en_GB, where it becomes a dotted "i". Composed and decomposed spellings must match each other,
// yet a bare letter must not match the same letter with a mark. Normalising to composed form
// settles that for "e", but "q" with an accent has no composed form, so a match also has to be
// refused when a combining mark follows it.
INSTANTIATE_TEST_SUITE_P(
    Table, ChatMessageSearchMatchTest,
    ::testing::Values(
        MatchCase{"TrimmedQuery", QStringLiteral(" привет \n"), QStringLiteral("ну привет всем"), "ru_RU",
                  true},
        MatchCase{"BlanksOnlyFindNothing", QStringLiteral("   "), QStringLiteral("   "), "ru_RU", false},
        MatchCase{"UpperQueryLowerText", QStringLiteral("ПРИВЕТ"), QStringLiteral("привет"), "ru_RU", true},
        MatchCase{"LowerQueryUpperText", QStringLiteral("hello"), QStringLiteral("HELLO there"), "en_GB",
                  true},
        MatchCase{"DiacriticsAreKept", QStringLiteral("еж"), QStringLiteral("ёжик"), "ru_RU", false},
        MatchCase{"DiacriticQueryFindsDiacritic", QStringLiteral("Ёж"), QStringLiteral("ёжик"), "ru_RU",
                  true},
        // The same letter written composed and as base letter plus combining mark.
        MatchCase{"ComposedQueryDecomposedText", QStringLiteral("caf\u00e9"), QStringLiteral("CAFE\u0301!"),
                  "fr_FR", true},
        MatchCase{"DecomposedQueryComposedText", QStringLiteral("cafe\u0301"), QStringLiteral("un caf\u00e9"),
                  "fr_FR", true},
        MatchCase{"BaseLetterDoesNotFindAccentedOne", QStringLiteral("cafe"), QStringLiteral("cafe\u0301"),
                  "fr_FR", false},
        MatchCase{"BaseWithoutComposedFormKeepsItsMark", QStringLiteral("q"), QStringLiteral("q\u0301"),
                  "en_GB", false},
        MatchCase{"LoneCombiningMarkQuery", QStringLiteral("\u0301"), QStringLiteral("e\u0301"), "en_GB",
                  false},
        MatchCase{"TurkishDotlessI", QStringLiteral("ı"), QStringLiteral("KIŞ"), "tr_TR", true},
        MatchCase{"RootLocaleHasNoDotlessFold", QStringLiteral("ı"), QStringLiteral("KIŞ"), "en_GB", false},
        MatchCase{"AttachmentWordIsNotText", QStringLiteral("Вложение"), QString(), "ru_RU", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The query is the very word that hitText shows in place of a missing text. The search must look
// at the message's own text, or each message without text would turn up for that word.
TEST(ChatMessageSearchTest, MessageWithoutTextIsNeverAHit) {
    EXPECT_TRUE(
        chat_search::searchResults(QStringLiteral("Вложение"), kAnna, {message(1, std::nullopt)}).isEmpty());
    EXPECT_EQ(chat_search::hitText(message(1, std::nullopt)), QStringLiteral("Вложение"));
}

TEST(ChatMessageSearchTest, NothingSelectedGivesNoHits) {
    EXPECT_TRUE(
        chat_search::searchResults(QStringLiteral("a"), std::nullopt, {message(1, QStringLiteral("a"))})
            .isEmpty());
}

// Message 5 lacks the query. Of the rest, 4 is half a second newer than 2 and 3, which tie and
// keep their stored order; 7 is from the day before; 1 and 6 have no readable time and come last.
// Sorting the strings themselves would fail: "." sorts before "Z", which would make 4 older than
// 2, and "yesterday" would count as newest.
TEST(ChatMessageSearchTest, HitsComeNewestFirstWithTiesAndUnreadableTimesInStoredOrder) {
    const QList<ChatDisplayedMessage> messages{
        message(1, QStringLiteral("x"), QStringLiteral("yesterday")),
        message(2, QStringLiteral("x"), QStringLiteral("2026-12-01T10:00:00Z")),
        message(3, QStringLiteral("x"), QStringLiteral("2026-12-01T10:00:00Z")),
        message(4, QStringLiteral("x"), QStringLiteral("2026-12-01T10:00:00.5Z")),
        message(5, QStringLiteral("y"), QStringLiteral("2026-12-02T10:00:00Z")),
        message(6, QStringLiteral("x"), QString()),
        message(7, QStringLiteral("x"), QStringLiteral("2026-11-30T23:59:59Z")),
    };
    EXPECT_EQ(numbers(chat_search::searchResults(QStringLiteral("x"), kAnna, messages)),
              (QList<int>{4, 2, 3, 7, 1, 6}));
    // A list's cap keeps the same first hits, ties and unreadable times included.
    EXPECT_EQ(numbers(chat_search::searchResults(QStringLiteral("x"), kAnna, messages, QLocale(), 3)),
              (QList<int>{4, 2, 3}));
    // This cap falls between the two messages with unreadable times: 1 is kept and 6 is dropped,
    // as in the full order.
    EXPECT_EQ(numbers(chat_search::searchResults(QStringLiteral("x"), kAnna, messages, QLocale(), 5)),
              (QList<int>{4, 2, 3, 7, 1}));
}

// The query is trimmed to a stem that both texts contain, one of them with a capital letter. The
// hits are sorted by time across conversations, so the second peer's message, a day newer, comes
// first.
TEST(ChatMessageSearchTest, GlobalSearchCoversEveryConversationAndNamesTheirPeers) {
    ChatMessagesByPeer byPeer;
    byPeer.insert(kAnna, {message(1, QStringLiteral("встреча"), QStringLiteral("2026-12-01T10:00:00Z"))});
    byPeer.insert(kBoris,
                  {message(2, QStringLiteral("Встреча завтра"), QStringLiteral("2026-12-02T10:00:00Z"))});
    const QList<chat_search::Hit> hits = chat_search::globalSearchResults(QStringLiteral(" встреч "), byPeer);
    // Ends the test on a mismatch, because front() on an empty list is undefined.
    ASSERT_EQ(numbers(hits), (QList<int>{2, 1}));
    EXPECT_EQ(hits.front().peerID, kBoris);
    EXPECT_TRUE(chat_search::globalSearchResults(QStringLiteral(" "), byPeer).isEmpty());

    // Only one of the two peers is listed, so the other hit has to fall back to the general title.
    const ChatPeerList peers{ChatPeer{kAnna, QStringLiteral("Анна"), QStringLiteral("#1"), 3}};
    EXPECT_EQ(chat_search::hitTitle(peers, kAnna), QStringLiteral("Анна"));
    EXPECT_EQ(chat_search::hitTitle(peers, kBoris), QStringLiteral("Диалог"));
}

} // namespace search_test
