#include "chat/e2ee/ChatE2EE.h"
#include "chat/store/ChatMessageMerge.h"
#include "chat/store/ChatPageIntake.h"
#include "chat/store/ChatShownIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace {

QUuid idOf(int tag) {
    return QUuid(uint(tag), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

struct HeldRow {
    int tag;
    std::optional<qint64> sequence; // none: a local entry (sending)
};

struct EnvelopeRow {
    int tag;
    qint64 sequence;
    const char* hash;
};

ChatDisplayedMessage heldMessage(const HeldRow& row) {
    ChatDisplayedMessage message;
    message.id = idOf(row.tag);
    message.text = QString::number(row.tag);
    message.sentAt = QStringLiteral("2026-12-01T12:00:00.000Z");
    message.sequence = row.sequence;
    message.deliveryState = row.sequence ? ChatMessageDeliveryState::sent : ChatMessageDeliveryState::sending;
    return message;
}

// "tag@sequence", or "tag@-" for a local entry.
QStringList describe(const QList<ChatDisplayedMessage>& list) {
    QStringList out;
    for (const ChatDisplayedMessage& message : list) {
        out.append(QStringLiteral("%1@%2")
                       .arg(message.id.data1)
                       .arg(message.sequence ? QString::number(*message.sequence) : QStringLiteral("-")));
    }
    return out;
}

struct PageCase {
    const char* name;
    std::vector<HeldRow> held;
    std::vector<std::pair<int, const char*>> seen; // tag → recorded envelope hash
    std::vector<const char*> acceptedEarlier;      // hashes opened by earlier loads
    std::vector<EnvelopeRow> page;                 // as the service lists it
    bool replay;
    QStringList expectedHeld; // after the merge (unchanged on a replay)
    QList<int> expectedOpened;
};

class ChatPageIntakeTest : public ::testing::TestWithParam<PageCase> {};

// Drives the intake the way a load does: envelopes by sequence, open what it says, merge the result.
TEST_P(ChatPageIntakeTest, AcceptsThePageIntoTheHeldList) {
    const PageCase& row = GetParam();
    QList<ChatDisplayedMessage> held;
    for (const HeldRow& message : row.held) {
        held.append(heldMessage(message));
    }
    QHash<QString, QString> seen;
    for (const auto& [tag, hash] : row.seen) {
        seen.insert(ChatE2EE::canonicalUUID(idOf(tag)), QString::fromLatin1(hash));
    }
    QSet<QString> accepted;
    for (const char* hash : row.acceptedEarlier) {
        accepted.insert(QString::fromLatin1(hash));
    }
    std::vector<ChatPageIntake::Envelope> envelopes;
    for (const EnvelopeRow& envelope : row.page) {
        envelopes.push_back({idOf(envelope.tag), QString::fromLatin1(envelope.hash), envelope.sequence});
    }
    std::stable_sort(envelopes.begin(), envelopes.end(),
                     [](const auto& a, const auto& b) { return a.sequence < b.sequence; });

    ChatPageIntake intake(
        [&seen](const QString& id) -> std::optional<QString> {
            return seen.contains(id) ? std::optional(seen.value(id)) : std::nullopt;
        },
        accepted);
    intake.noteShown(held, envelopes);
    QList<int> opened;
    bool replayed = false;
    try {
        for (const ChatPageIntake::Envelope& envelope : envelopes) {
            if (!intake.needsOpening(envelope)) {
                continue;
            }
            opened.append(int(envelope.messageID.data1));
            intake.accept(envelope, heldMessage({int(envelope.messageID.data1), envelope.sequence}));
        }
        mergeChatMessages(held, intake.takeAdded());
    } catch (const ChatE2EE::Failure& failure) {
        replayed = failure.failureCase() == ChatE2EE::Failure::Case::Replay;
    }
    EXPECT_EQ(replayed, row.replay);
    EXPECT_EQ(describe(held), row.expectedHeld);
    if (!row.replay) {
        EXPECT_EQ(opened, row.expectedOpened);
        EXPECT_EQ(intake.accepted().size(), opened.size());
    }
}

const PageCase kPages[] = {
    {"NewPageGoesAfterHeld",
     {{1, 1}, {2, 2}},
     {},
     {},
     {{3, 3, "c"}, {4, 4, "d"}},
     false,
     {"1@1", "2@2", "3@3", "4@4"},
     {3, 4}},
    {"OutOfOrderPageIsShownBySequence",
     {},
     {},
     {},
     {{4, 4, "d"}, {3, 3, "c"}, {5, 5, "e"}},
     false,
     {"3@3", "4@4", "5@5"},
     {3, 4, 5}},
    {"OlderPageGoesBeforeHeld",
     {{10, 10}, {11, 11}},
     {},
     {},
     {{1, 1, "a"}, {2, 2, "b"}},
     false,
     {"1@1", "2@2", "10@10", "11@11"},
     {1, 2}},
    {"OverlappingPageInterleaves",
     {{1, 1}, {3, 3}, {5, 5}},
     {},
     {},
     {{2, 2, "b"}, {6, 6, "f"}, {4, 4, "d"}},
     false,
     {"1@1", "2@2", "3@3", "4@4", "5@5", "6@6"},
     {2, 4, 6}},
    {"DuplicateWithinPageIsShownOnce", {}, {}, {}, {{3, 3, "c"}, {3, 4, "c"}}, false, {"3@3"}, {3}},
    {"SeenAndShownIsNotOpenedAgain",
     {{1, 1}},
     {{1, "a"}},
     {},
     {{1, 1, "a"}, {2, 2, "b"}},
     false,
     {"1@1", "2@2"},
     {2}},
    // A one-time message recorded as seen by a load that failed later: shown on the retry.
    {"SeenButNotShownIsOpened", {}, {{1, "a"}}, {}, {{1, 1, "a"}}, false, {"1@1"}, {1}},
    {"AnotherHashForASeenIDIsAReplay", {{1, 1}}, {{1, "a"}}, {}, {{1, 1, "x"}}, true, {"1@1"}, {}},
    {"AnotherHashWithinThePageIsAReplay", {}, {}, {}, {{3, 3, "c"}, {3, 4, "x"}}, true, {}, {}},
    {"HashAcceptedEarlierUnderAnotherIDIsAReplay", {}, {}, {"z"}, {{5, 5, "z"}}, true, {}, {}},
    {"LocalEntriesStayLast",
     {{1, 1}, {9, std::nullopt}},
     {},
     {},
     {{2, 2, "b"}},
     false,
     {"1@1", "2@2", "9@-"},
     {2}},
    // The page's own copy of a message still sending: the local entry keeps its state.
    {"LocalEntryOfThePageKeepsItsPlace", {{7, std::nullopt}}, {}, {}, {{7, 3, "g"}}, false, {"7@-"}, {7}},
    {"UnorderedHeldListIsOrderedWhole",
     {{5, 5}, {1, 1}},
     {},
     {},
     {{3, 3, "c"}},
     false,
     {"1@1", "3@3", "5@5"},
     {3}},
    {"EmptyPageStillOrdersAnUnorderedList", {{2, 2}, {1, 1}}, {}, {}, {}, false, {"1@1", "2@2"}, {}},
};

INSTANTIATE_TEST_SUITE_P(Pages, ChatPageIntakeTest, ::testing::ValuesIn(kPages),
                         [](const auto& info) { return std::string(info.param.name); });

// Equal positions keep the held message first, as a stable sort of held then new would.
TEST(ChatMessageMergeTest, EqualSequenceAndTimeKeepsHeldFirst) {
    QList<ChatDisplayedMessage> held{heldMessage({1, 4})};
    mergeChatMessages(held, {heldMessage({2, 4}), heldMessage({3, 2})});
    EXPECT_EQ(describe(held), (QStringList{"3@2", "1@4", "2@4"}));
}

// A merge into a list that an observer still holds leaves the observer's copy as it was.
TEST(ChatMessageMergeTest, ObserverCopyIsUntouched) {
    QList<ChatDisplayedMessage> held{heldMessage({1, 1})};
    const QList<ChatDisplayedMessage> observed = held;
    mergeChatMessages(held, {heldMessage({2, 2})});
    EXPECT_EQ(describe(observed), (QStringList{"1@1"}));
    EXPECT_EQ(describe(held), (QStringList{"1@1", "2@2"}));
}

// The loader merges through the index while the send queue changes the list beside it: appends a
// local entry, gives it its sequence in place (which may put the list out of order), and a failed
// write takes merged messages back out. Each merge must give what a merge that reads the whole list
// gives.
TEST(ChatMessageMergeTest, IndexedMergeFollowsEveryChangeMadeBesideIt) {
    const QUuid peer = idOf(99);
    ChatShownIndex index;
    QList<ChatDisplayedMessage> list{heldMessage({1, 1}), heldMessage({2, 2})};
    const auto mergeBoth = [&](const std::vector<HeldRow>& page) {
        QList<ChatDisplayedMessage> added;
        for (const HeldRow& row : page) {
            added.append(heldMessage(row));
        }
        QList<ChatDisplayedMessage> readWhole = list;
        const QSet<QUuid> expectedAdded = mergeChatMessages(readWhole, added);
        const ChatShownIndex::View view = index.current(peer, list);
        const QSet<QUuid> shown = mergeChatMessages(list, view.ids, view.orderUnknownFrom, added);
        index.merged(peer, list, shown);
        EXPECT_EQ(shown, expectedAdded);
        return describe(readWhole);
    };
    struct Step {
        const char* change;
        std::function<void()> apply;
        std::vector<HeldRow> page;
    };
    const std::vector<Step> steps{
        {"first page", [] {}, {{3, 3}}},
        {"a local entry appended, then its own copy comes back",
         [&] {
             list.append(heldMessage({4, {}}));
         },
         {{5, 5}, {4, 4}}},
        {"the local entry gets a sequence below the one before it",
         [&] {
             list[list.size() - 1] = heldMessage({4, 4});
         },
         {{6, 6}}},
        {"merged messages taken back out, then others appended",
         [&] {
             list.removeLast();
             list.removeLast();
             index.forget(peer);
             list.append(heldMessage({7, {}}));
         },
         {{7, 7}, {6, 6}, {8, 8}}},
        {"an older page", [] {}, {{0, 0}, {2, 2}}},
    };
    for (const Step& step : steps) {
        step.apply();
        const QStringList expected = mergeBoth(step.page);
        EXPECT_EQ(describe(list), expected) << step.change;
    }
    EXPECT_EQ(describe(list), (QStringList{"0@0", "1@1", "2@2", "3@3", "4@4", "6@6", "8@8", "7@-"}));
}

} // namespace
