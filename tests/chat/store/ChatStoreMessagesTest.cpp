/*
 * Follows messages from the fake service through loadMessages into the store's lists, its
 * seen-message records, its page cursors and the keychain. Tests seal or deliver envelopes from
 * Bob or from alice's own device, run one or more loads, and compare what is shown with what is
 * recorded, above all after a load that failed part of the way. A table of malformed pages checks
 * that a bad page leaves nothing behind. One-time messages get their own group, since they are
 * saved, consumed at the service and restored after a purge. The last groups hold or fail keychain
 * writes to show when a load may end and how it reports a failed write.
 */
#include "ChatStoreSyncSupport.h"

#include "core/PlatformWording.h"

#include <QJsonArray>

using devservice::DevelopmentChatService;
using devservice::Response;

namespace {

const QByteArray kMessagesPath = "/mobile/chat/messages";

} // namespace

class ChatStoreMessagesTest : public ChatStoreSyncFixture {
protected:
    void SetUp() override {
        a = &client(alice);
        b = &client(bob);
        ready(*a);
        ready(*b);
        // Copies of alice's own messages, made with deliver(*a, *a), are filed under the
        // conversation with Bob. That is why tests look for them in Bob's list.
        m_peerOfOwnCopies = b->accountID;
        // Making both clients ready sends requests of its own. Dropping them lets the request
        // checks start counting from the first load.
        fake.clearRequests();
    }

    testing_support::Outcome<void> load(bool older = false) {
        return run(Peer::loadMessages(*a->store, b->accountID, older));
    }

    // Turns the recorded page requests into short texts, one for each request in order:
    // "before=51" for an older page, "after=150" for newer messages. A request with neither
    // parameter would show up as a bare "after=" and fail the comparison.
    QList<QString> requestCursors() const {
        QList<QString> cursors;
        for (const auto& request : fake.requestsTo("GET", kMessagesPath)) {
            cursors.append(request.queryItem(QStringLiteral("before")).has_value()
                               ? QStringLiteral("before=") + *request.queryItem(QStringLiteral("before"))
                               : QStringLiteral("after=") +
                                     request.queryItem(QStringLiteral("after")).value_or(QString()));
        }
        return cursors;
    }

    ChatStoreClient* a = nullptr;
    ChatStoreClient* b = nullptr;
};

TEST_F(ChatStoreMessagesTest, DuplicateEnvelopeIsShownOnceAndAnotherHashForASeenIdIsAReplay) {
    const Sealed first = seal(*b, *a, QStringLiteral("один"));
    deliverSealed(first, *a);
    // Both copies carry the same message id and the same envelope hash, which makes the second a
    // harmless repetition and not a replay.
    deliverSealed(first, *a); // the service lists the same envelope twice
    ASSERT_TRUE(load().ok());
    ASSERT_EQ(a->store->messages().value(b->accountID).size(), 1);
    EXPECT_EQ(a->store->messages().value(b->accountID).first().text, QStringLiteral("один"));

    // The same message id sealed anew: its envelope hash differs from the one recorded.
    const Sealed again = seal(*b, *a, QStringLiteral("подмена"), false, first.messageID);
    deliverSealed(again, *a);
    const auto replayed = load();
    ASSERT_TRUE(replayed.errorAs<ChatE2EE::Failure>());
    EXPECT_EQ(replayed.errorAs<ChatE2EE::Failure>()->failureCase(), ChatE2EE::Failure::Case::Replay);
    // The refused envelope adds nothing and does not replace the first text.
    EXPECT_EQ(a->store->messages().value(b->accountID).size(), 1);
}

// A load that fails after opening some envelopes must not keep them as opened: its retry opens them
// again instead of refusing them as replays, and nothing is recorded as seen in between.
TEST_F(ChatStoreMessagesTest, FailedLoadThenRetryOpensEverythingWithoutGap) {
    deliver(*a, *a, QStringLiteral("моя копия")); // opened with this account's registry
    deliver(*b, *a, QStringLiteral("от Бориса")); // needs the peer's registry, which fails once
    // The 2 picks out the second registry request. The first one, for alice's own registry,
    // succeeds, so her copy is opened before the load fails on Bob's registry; failing the first
    // request would leave nothing opened to roll back.
    chat.failRequest("GET", "/mobile/chat/devices", 2, DevelopmentChatService::error(500, "boom", "Сбой"));

    const auto failed = load();
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(a->store->messages().value(b->accountID).isEmpty());
    EXPECT_TRUE(a->store->persisted().seenMessageIDs.isEmpty());
    // A cursor saved here would make the retry ask for messages after it, and the two that were
    // not shown would be skipped.
    EXPECT_TRUE(a->store->persisted().cursors.isEmpty());

    const auto retried = load();
    ASSERT_TRUE(retried.ok()) << errorOf(retried).toStdString();
    EXPECT_EQ(sequencesOf(*a->store, b->accountID), (QList<qint64>{1, 2}));
    EXPECT_TRUE(a->store->messages().value(b->accountID).first().outgoing);
    EXPECT_EQ(a->store->persisted().seenMessageIDs.size(), 2);
    // The cursor stands at 2, the highest sequence on the page that the retry delivered.
    EXPECT_EQ(a->store->persisted().cursors.value(ChatE2EE::canonicalUUID(b->accountID)), 2);
}

TEST_F(ChatStoreMessagesTest, FailedPageRequestThenRetryLoadsTheNewestPage) {
    deliver(*b, *a, QStringLiteral("привет"));
    chat.failRequest("GET", kMessagesPath, 1, DevelopmentChatService::error(503, "busy", "Занято"));
    EXPECT_FALSE(load().ok());
    // The peer counts as initialized once a page has arrived. Marking it earlier would turn the
    // retry into a request for newer messages, without a newest page to start from.
    EXPECT_FALSE(Peer::initializedMessagePeers(*a->store).contains(b->accountID));
    ASSERT_TRUE(load().ok());
    EXPECT_EQ(sequencesOf(*a->store, b->accountID), (QList<qint64>{1}));
    // 9223372036854775807 is the largest 64-bit signed value, so "before" it asks for the newest
    // page. The retry sends the same cursor again because the failed request changed nothing.
    EXPECT_EQ(requestCursors(), (QList<QString>{QStringLiteral("before=9223372036854775807"),
                                                QStringLiteral("before=9223372036854775807")}));
}

TEST_F(ChatStoreMessagesTest, NewMessagesAreFetchedAfterTheNewestDeliveredSequence) {
    deliver(*b, *a, QStringLiteral("1"));
    ASSERT_TRUE(load().ok());
    deliver(*b, *a, QStringLiteral("2"));
    deliver(*b, *a, QStringLiteral("3"));
    ASSERT_TRUE(load().ok());
    EXPECT_EQ(sequencesOf(*a->store, b->accountID), (QList<qint64>{1, 2, 3}));
    // The first load delivered sequence 1, so the second asks for what follows it and receives 2
    // and 3 without fetching the first message again.
    EXPECT_EQ(requestCursors().last(), QStringLiteral("after=1"));
    EXPECT_EQ(a->store->unreadCount(b->accountID), 0); // no marker: nothing counts as unread
}

// A kept one-time message (or a just-sent one) carries a sequence that no page delivered; the
// cursors must not jump to it, or the messages in between are never loaded.
TEST_F(ChatStoreMessagesTest, CursorsComeFromDeliveredPagesNotFromLocalEntries) {
    for (int i = 1; i <= 150; ++i) {
        deliver(*b, *a, QString::number(i));
    }
    ASSERT_TRUE(load().ok());
    // With 150 messages, the first load brings 51 to 150 and leaves older ones at the service. The
    // test needs that gap, because it places a local entry inside it.
    ASSERT_TRUE(a->store->peersWithOlderMessages().contains(b->accountID));

    ChatMessagesByPeer shown = a->store->messages();
    ChatDisplayedMessage restored;
    restored.id = QUuid::createUuid();
    restored.text = QStringLiteral("одноразовое");
    restored.sentAt = QStringLiteral("2026-12-01T11:00:00.000Z");
    // Sequence 10 lies below the loaded range. If the older-page cursor were taken from the lowest
    // entry shown, the next request would ask for messages before 10, and 10 to 50 would never
    // arrive.
    restored.sequence = 10;
    ChatDisplayedMessage sent = restored;
    sent.id = QUuid::createUuid();
    sent.outgoing = true;
    // Sequence 999 lies above the delivered range. Taking the newest entry shown as the cursor
    // would ask after 999 and miss message 151.
    sent.sequence = 999;
    shown[b->accountID].append(restored);
    shown[b->accountID].append(sent);
    Peer::setMessages(*a->store, shown);

    deliver(*b, *a, QStringLiteral("151"));
    ASSERT_TRUE(load().ok());
    ASSERT_TRUE(load(true).ok());
    // The cursors follow the delivered range 51 to 150: newer messages are asked for after 150 and
    // older ones before 51, whatever the two local entries say.
    EXPECT_EQ(requestCursors(), (QList<QString>{QStringLiteral("before=9223372036854775807"),
                                                QStringLiteral("after=150"), QStringLiteral("before=51")}));
    QList<qint64> expected;
    for (qint64 i = 1; i <= 151; ++i) {
        expected.append(i);
        if (i == 10) {
            // The restored entry has a message id of its own, so it is not merged with the
            // delivered message 10, and the sequence appears twice.
            expected.append(10); // the restored entry sorts next to the page's message 10
        }
    }
    expected.append(999);
    EXPECT_EQ(sequencesOf(*a->store, b->accountID), expected);
    EXPECT_FALSE(a->store->peersWithOlderMessages().contains(b->accountID));
}

// Entries added while a load waits (a message queued, sent or failed meanwhile) keep their place
// and state when the load's result is merged.
TEST_F(ChatStoreMessagesTest, LocalEntriesAddedDuringALoadSurviveTheMerge) {
    deliver(*b, *a, QStringLiteral("входящее"));
    // Holding the page request opens a window in which the list changes after the load has started
    // and before it has a result to merge.
    auto held = fake.hold("GET", kMessagesPath);
    auto loading = testing_support::start(Peer::loadMessages(*a->store, b->accountID, false));
    ASSERT_TRUE(held.waitForArrival());

    ChatDisplayedMessage queued;
    queued.id = QUuid::createUuid();
    queued.text = QStringLiteral("в очереди");
    queued.sentAt = QStringLiteral("2026-12-01T12:30:00.000Z");
    queued.outgoing = true;
    queued.deliveryState = ChatMessageDeliveryState::sending;
    // The list is copied, extended and set again, as a send would do meanwhile. A load that wrote
    // back a list remembered from its start would lose this entry.
    ChatMessagesByPeer shown = a->store->messages();
    shown[b->accountID].append(queued);
    Peer::setMessages(*a->store, shown);

    held.release(chat.answer(held.request()));
    ASSERT_TRUE(testing_support::waitUntil([&] { return loading->finished; }));
    ASSERT_TRUE(loading->ok()) << errorOf(*loading).toStdString();
    const auto list = a->store->messages().value(b->accountID);
    ASSERT_EQ(list.size(), 2);
    // The delivered message comes first, and the queued entry keeps its place at the end along
    // with its sending state.
    EXPECT_EQ(list[0].text, QStringLiteral("входящее"));
    EXPECT_EQ(list[1].id, queued.id);
    EXPECT_EQ(list[1].deliveryState, ChatMessageDeliveryState::sending);
}

TEST_F(ChatStoreMessagesTest, SecondLoadOfTheSamePeerReturnsAtOnce) {
    deliver(*b, *a, QStringLiteral("x"));
    fake.clearRequests();
    // The first load is stopped at its registry request, before it has asked for a page, so the
    // second call meets a load that is plainly still running.
    auto held = fake.hold("GET", "/mobile/chat/devices");
    auto first = testing_support::start(Peer::loadMessages(*a->store, b->accountID, false));
    ASSERT_TRUE(held.waitForArrival());
    const auto second = load();
    EXPECT_TRUE(second.ok());
    // The single request belongs to the first load. The second call succeeds without sending
    // anything, which also means that its success does not promise that messages are loaded.
    EXPECT_EQ(fake.requestsTo("GET", "/mobile/chat/devices").size(), 1);
    held.release(chat.answer(held.request()));
    ASSERT_TRUE(testing_support::waitUntil([&] { return first->finished; }));
    EXPECT_TRUE(first->ok());
    // The mark for the running load must be removed when it ends; if it stayed, later loads for
    // this peer would return at once and show nothing new.
    EXPECT_TRUE(Peer::messageLoadsInProgress(*a->store).isEmpty());
}

// --- bad pages and envelopes: the Part's failure, nothing shown, nothing recorded -------------------

struct BadPageCase {
    // Used as the name suffix of the generated test, so it has to be unique within the table and
    // made of characters allowed in a test name.
    const char* name;
    // The page body built around one genuine envelope of sequence 1.
    std::function<QByteArray(const QJsonObject& envelope)> body;
    // The full text expected from the failed load, so that a row cannot pass by failing for some
    // other reason.
    QString error;
};

class ChatStoreBadPageTest : public ChatStoreMessagesTest,
                             public ::testing::WithParamInterface<BadPageCase> {};

TEST_P(ChatStoreBadPageTest, FailsWholeLoadWithoutPartialResult) {
    const Sealed sealed = seal(*b, *a, QStringLiteral("текст"));
    // The envelope is genuinely sealed by Bob for alice, so it would open if left alone. Whatever
    // fails is then due to the change that the row makes.
    const QJsonObject envelope = envelopeJson(sealed, 1);
    // The prepared page is answered in place of the chat service's own. The envelope was not
    // delivered there, so it exists in this response alone.
    fake.enqueue("GET", kMessagesPath, Response::json(200, GetParam().body(envelope)));
    const auto outcome = load();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(errorOf(outcome), GetParam().error);
    EXPECT_TRUE(a->store->messages().value(b->accountID).isEmpty());
    // The peer stays uninitialized, so the next load starts again from the newest page and not
    // from the bad one.
    EXPECT_FALSE(Peer::initializedMessagePeers(*a->store).contains(b->accountID));
    EXPECT_TRUE(a->store->persisted().seenEnvelopeHashes.isEmpty());
    EXPECT_TRUE(a->store->persisted().safetyPlaintexts.isEmpty());
    EXPECT_TRUE(Peer::messageLoadsInProgress(*a->store).isEmpty());
}

namespace {

// An argument of nullopt leaves its field out of the JSON altogether, which differs from sending
// has_more as false. The MissingHasMore row depends on that difference.
QByteArray page(const QJsonArray& messages, std::optional<qint64> next, std::optional<bool> more) {
    QJsonObject object{{QStringLiteral("messages"), messages}};
    if (next) {
        object.insert(QStringLiteral("next_cursor"), *next);
    }
    if (more) {
        object.insert(QStringLiteral("has_more"), *more);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Takes the envelope by value, so the change is made to a copy and the caller's genuine envelope
// stays as it was.
QJsonObject with(QJsonObject envelope, const QString& key, const QJsonValue& value) {
    envelope.insert(key, value);
    return envelope;
}

// Has to be defined before the table, whose rows copy it during static initialization; objects in
// one source file are initialized in the order of their definitions.
const QString kHistoryText = QStringLiteral("Сервер вернул некорректную страницу истории.");

// Each row spoils one thing. For the history rows, a page that announces more must have messages
// and a cursor equal to its first sequence: the envelope has sequence 1, so a cursor of 2 is
// refused, as is an empty page with cursor 1. The safety row marks an envelope as one-time
// although its sealed text says otherwise, and the flag outside must agree with the one inside.
const BadPageCase kBadPages[] = {
    {"MissingHasMore", [](const QJsonObject& e) { return page({e}, std::nullopt, std::nullopt); },
     DecodingError(DecodingError::Kind::Missing, {}).description()},
    {"HistoryMoreWithoutCursor", [](const QJsonObject& e) { return page({e}, std::nullopt, true); },
     kHistoryText},
    {"HistoryMoreEmptyPage", [](const QJsonObject&) { return page({}, 1, true); }, kHistoryText},
    {"HistoryCursorNotFirstSequence", [](const QJsonObject& e) { return page({e}, 2, true); }, kHistoryText},
    {"UpperCaseMessageID",
     [](const QJsonObject& e) {
         // An upper-case spelling names the same UUID but is not its canonical form. Accepting it
         // would let one message appear under two different keys in the seen records.
         return page({with(e, "client_message_id", e["client_message_id"].toString().toUpper())}, {}, false);
     },
     ChatE2EE::Failure::invalid(QStringLiteral("uuid")).description()},
    {"PaddedCiphertext",
     [](const QJsonObject& e) {
         // The padding sign would not change the decoded bytes, but the format calls for base64url
         // without padding.
         return page({with(e, "ciphertext", e["ciphertext"].toString() + "=")}, {}, false);
     },
     ChatE2EE::Failure::invalid(QStringLiteral("base64url")).description()},
    {"SafetyFlagDiffersFromPlaintext",
     [](const QJsonObject& e) { return page({with(e, "safety", true)}, {}, false); },
     ChatE2EE::Failure::invalid(QStringLiteral("safety flag")).description()},
    {"UnknownSenderDevice",
     [](const QJsonObject& e) {
         // The replacement id is well formed, so it passes the format check and fails later, when
         // no device with that id is found in Bob's registry.
         return page({with(e, "sender_device_id", ChatE2EE::canonicalUUID(QUuid::createUuid()))}, {}, false);
     },
     ChatE2EE::Failure::invalidDeviceChain().description()},
    {"SequenceNotANumber",
     [](const QJsonObject& e) { return page({with(e, "sequence", QStringLiteral("1"))}, {}, false); },
     DecodingError(DecodingError::Kind::TypeMismatch, {}).description()},
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Pages, ChatStoreBadPageTest, ::testing::ValuesIn(kBadPages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatStoreMessagesTest, NewPageWhoseCursorDoesNotAdvanceFails) {
    const Sealed sealed = seal(*b, *a, QStringLiteral("t"));
    deliverSealed(sealed, *a);
    ASSERT_TRUE(load().ok());
    // More announced, but the cursor equals the one just asked after.
    QJsonObject envelope = envelopeJson(sealed, 1);
    // The first load ended at sequence 1, so this one asks after 1 and is told to continue from 1.
    // Following that cursor would repeat the same request without end, hence the failure.
    fake.enqueue("GET", kMessagesPath, Response::json(200, page({envelope}, 1, true)));
    const auto outcome = load();
    EXPECT_EQ(errorOf(outcome), QStringLiteral("Сервер вернул некорректную страницу новых сообщений."));
}

// --- one-time messages --------------------------------------------------------------------------

TEST_F(ChatStoreMessagesTest, OneTimeMessageIsKeptThenConsumedOnceAndShownAgainAfterPurge) {
    const std::int64_t sequence = deliver(*b, *a, QStringLiteral("секрет"), true);
    ASSERT_TRUE(load().ok());
    const QString key = QString::number(sequence);
    ASSERT_TRUE(a->store->persisted().safetyPlaintexts.contains(key));
    // The copy remains in the saved state after being consumed, with its flag set. The flag is
    // what keeps a later start from consuming it again.
    EXPECT_TRUE(a->store->persisted().safetyPlaintexts.find(key)->consumed);
    EXPECT_EQ(chat.consumes(), 1);
    ASSERT_EQ(a->store->messages().value(b->accountID).size(), 1);

    // The consumed message is no longer listed; the kept copy shows it after a purge and restart.
    a->store->purgePlaintext();
    const auto activated = run(a->store->activate());
    ASSERT_TRUE(activated.ok());
    EXPECT_EQ(a->store->error(), std::nullopt);
    ASSERT_EQ(a->store->messages().value(b->accountID).size(), 1);
    EXPECT_EQ(a->store->messages().value(b->accountID).first().text, QStringLiteral("секрет"));
    EXPECT_EQ(chat.consumes(), 1);
    // The path contains the sequence of the message. One request in total covers both the load and
    // the later activation.
    EXPECT_EQ(fake.requestsTo("POST", "/mobile/chat/messages/" + key.toUtf8() + "/consume").size(), 1);
}

TEST_F(ChatStoreMessagesTest, FailedConsumeIsShownKeptAndRetriedAtTheNextStart) {
    const std::int64_t sequence = deliver(*b, *a, QStringLiteral("однажды"), true);
    const QString key = QString::number(sequence);
    // The pattern matches the consume request whatever sequence the message was given, and the 1
    // makes the first such request fail.
    chat.failRequest("POST", "/mobile/chat/messages/*", 1,
                     DevelopmentChatService::error(500, "boom", "Сбой"));
    // A failed consume does not fail the load: the text is already saved and can be shown, and the
    // copy stays marked as unconsumed so that a later start can finish the job.
    ASSERT_TRUE(load().ok());
    EXPECT_EQ(a->store->messages().value(b->accountID).size(), 1);
    EXPECT_FALSE(a->store->persisted().safetyPlaintexts.find(key)->consumed);
    EXPECT_EQ(chat.consumes(), 0);
    a->store->markRead(b->accountID, sequence);

    // The program starts again over the same keychain: marker and kept message come back, and the
    // unconsumed message is consumed now.
    a->store->purgePlaintext();
    restart(*a);
    ASSERT_TRUE(run(a->store->activate()).ok());
    EXPECT_EQ(a->store->error(), std::nullopt);
    EXPECT_EQ(a->store->readSequence(b->accountID), sequence);
    // The one successful consume is the retry made during activation, since the service counted
    // none for the failed attempt.
    EXPECT_EQ(chat.consumes(), 1);
    EXPECT_TRUE(a->store->persisted().safetyPlaintexts.find(key)->consumed);
    // A new ChatKeychain over the same items reads what was stored, so this checks the saved flag
    // separately from the one in memory.
    const auto kept = ChatKeychain(a->keychain).readState(a->accountID);
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(kept->safetyPlaintexts.find(key)->consumed);
    ASSERT_EQ(a->store->messages().value(b->accountID).size(), 1);
    EXPECT_EQ(a->store->messages().value(b->accountID).first().sequence, sequence);
}

TEST_F(ChatStoreMessagesTest, OneTimeMessageFromThisAccountIsAnOrdinaryMessage) {
    // The sender is alice's own device. Her copy is neither kept as a one-time message nor
    // consumed, because consuming is the recipient's part. It is the first message delivered,
    // hence the 1 in the path below.
    deliver(*a, *a, QStringLiteral("моё одноразовое"), true);
    ASSERT_TRUE(load().ok());
    EXPECT_TRUE(a->store->persisted().safetyPlaintexts.isEmpty());
    EXPECT_TRUE(fake.requestsTo("POST", "/mobile/chat/messages/1/consume").isEmpty());
    EXPECT_EQ(a->store->messages().value(b->accountID).size(), 1);
}

TEST_F(ChatStoreMessagesTest, RestoreVisitsKeysInTextOrderAndSkipsShownSequences) {
    // Builds a kept message that already counts as consumed, through the final true. Restoring it
    // therefore has no reason to contact the service, which the last check of this test confirms.
    auto record = [&](qint64 sequence, const QString& text) {
        return PersistedSafetyMessage{
            b->accountID, sequence, false,
            ChatE2EE::MessagePlaintext(QUuid::createUuid(), QStringLiteral("2026-12-01T12:00:00Z"), text,
                                       ChatE2EE::ReplyTarget{QUuid::createUuid()}, {}, true),
            true};
    };
    Peer::persisted(*a->store).safetyPlaintexts.insert(QStringLiteral("9"),
                                                       record(9, QStringLiteral("девять")));
    Peer::persisted(*a->store).safetyPlaintexts.insert(QStringLiteral("10"),
                                                       record(10, QStringLiteral("десять")));
    ASSERT_TRUE(run(Peer::restoreSafetyMessages(*a->store)).ok());
    const auto list = a->store->messages().value(b->accountID);
    ASSERT_EQ(list.size(), 2);
    // The keys are texts, and "10" sorts before "9" because the character 1 comes before 9.
    // Message 10 therefore leads the list; this is the order of the keys and not of the sequences.
    EXPECT_EQ(list[0].sequence, 10);
    EXPECT_EQ(list[1].sequence, 9);
    EXPECT_TRUE(list[0].replyTo.has_value());
    // On the second run both sequences are already shown, so nothing is added. Without that check,
    // each activation would double the restored messages.
    ASSERT_TRUE(run(Peer::restoreSafetyMessages(*a->store)).ok());
    EXPECT_EQ(a->store->messages().value(b->accountID).size(), 2);
    EXPECT_TRUE(fake.requestsTo("POST", "/mobile/chat/messages/9/consume").isEmpty());
}

// The load that consumed a one-time message fails afterwards, and the service still lists the message:
// the retry shows the kept copy without downloading or consuming it again.
TEST_F(ChatStoreMessagesTest, OneTimeMessageConsumedInAFailedLoadIsNotConsumedAgain) {
    const Sealed secret = seal(*b, *a, QStringLiteral("однажды"), true);
    deliverSealed(secret, *a, true);
    // The flag in the envelope must match the one-time mark inside the sealed text. Left unset,
    // the envelope would be refused before it could be consumed.
    const QJsonObject listed = with(envelopeJson(secret, 1), "safety", true);
    const Sealed later = seal(*b, *a, QStringLiteral("потом"));
    // The sender device of the second envelope does not exist. It follows the one-time message on
    // the page, so the load fails after that message has been opened and consumed.
    const QJsonObject broken =
        with(envelopeJson(later, 2), "sender_device_id", ChatE2EE::canonicalUUID(QUuid::createUuid()));
    fake.enqueue("GET", kMessagesPath, Response::json(200, page({listed, broken}, {}, false)));
    const auto failed = load();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(chat.consumes(), 1);
    // Unlike the ordinary messages of a failed load, this one stays recorded as seen. The service
    // has already consumed it, so the step cannot be undone, and the saved copy and its hash must
    // survive for the retry.
    EXPECT_TRUE(a->store->persisted().seenMessageIDs.contains(ChatE2EE::canonicalUUID(secret.messageID)));
    const auto kept = ChatKeychain(a->keychain).readState(a->accountID);
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(kept->seenEnvelopeHashes.contains(ChatE2EE::canonicalUUID(secret.messageID)));

    // The same envelope is listed once more. Its hash matches the recorded one, so it is
    // recognized as the message already kept and not refused as a replay.
    fake.enqueue("GET", kMessagesPath, Response::json(200, page({listed}, {}, false)));
    const auto retried = load();
    ASSERT_TRUE(retried.ok()) << errorOf(retried).toStdString();
    EXPECT_EQ(fake.requestsTo("POST", "/mobile/chat/messages/1/consume").size(), 1);
    EXPECT_EQ(sequencesOf(*a->store, b->accountID), (QList<qint64>{1}));
    EXPECT_EQ(a->store->messages().value(b->accountID).first().text, QStringLiteral("однажды"));
}

// --- the page and its trust write ------------------------------------------------------------------

// The page shows as soon as its envelopes are opened; the load ends only once their records are in
// the keychain.
TEST_F(ChatStoreMessagesTest, PageShowsBeforeItsRecordsAreStoredAndTheLoadEndsAfterThem) {
    deliver(*b, *a, QStringLiteral("привет"));
    ASSERT_TRUE(load().ok()); // pins Bob's registry: the page's own write is the only one left
    // Counts the seen messages in the stored item and not in the store's memory, which is what
    // lets the test tell a page that is shown from a page that is saved.
    const auto storedSeen = [this] {
        return PersistedState::decode(a->item(ChatKeychain::kTrust).value_or("{}")).seenMessageIDs.size();
    };
    ASSERT_EQ(storedSeen(), 1);
    deliver(*b, *a, QStringLiteral("ещё"));

    // From here on writes wait. The page can be opened and shown, but its record cannot reach the
    // keychain until releaseWrites is called.
    a->keychain->holdWrites();
    const auto loading = testing_support::start(Peer::loadMessages(*a->store, b->accountID, false));
    // The observations are collected into variables and checked after the release. A failing
    // ASSERT at this point would leave the test while the write is still held and the load still
    // waiting.
    const bool shown =
        testing_support::waitUntil([this] { return a->store->messages().value(b->accountID).size() == 2; });
    const bool endedBeforeTheWrite = loading->finished;
    const qsizetype seenBeforeTheWrite = storedSeen();
    a->keychain->releaseWrites();

    EXPECT_TRUE(shown);
    EXPECT_FALSE(endedBeforeTheWrite);
    // The stored count is still that of the first load although two messages are on screen, so
    // showing did not wait for the write.
    EXPECT_EQ(seenBeforeTheWrite, 1);
    ASSERT_TRUE(testing_support::waitUntil([&loading] { return loading->finished; }));
    EXPECT_TRUE(loading->ok()) << errorOf(*loading).toStdString();
    EXPECT_EQ(storedSeen(), 2);
    EXPECT_EQ(a->store->messages().value(b->accountID).size(), 2);
}

// --- a failed trust write --------------------------------------------------------------------------

class ChatStoreFailedTrustWriteTest;

// Each step that records trust or seen messages ends with the keychain's failure when its write
// fails, though the write runs after the step handed it over.
struct FailedTrustWriteCase {
    const char* name;
    // Prepares what the step will record, makes the keychain fail its writes, runs the step and
    // returns its failure.
    QString (ChatStoreFailedTrustWriteTest::*step)();
};

// The class takes its parameter type from the struct above, while the struct points to member
// functions of this class. The forward declaration resolves that circle.
class ChatStoreFailedTrustWriteTest : public ChatStoreMessagesTest,
                                      public ::testing::WithParamInterface<FailedTrustWriteCase> {
public:
    // Bob's registry is pinned by the first load, so only the page's own write is left to fail; the
    // failed page shows nothing of itself once the load ended.
    QString pageLoad() {
        deliver(*b, *a, QStringLiteral("привет"));
        EXPECT_TRUE(load().ok());
        deliver(*b, *a, QStringLiteral("ещё"));
        // Writes start to fail after the second message is delivered and before it is loaded, so
        // the first load could still save its pin and its record.
        failWrites();
        const QString failure = errorOf(load());
        // The one message left is the one from the first load. The second may have been shown
        // while its write was pending, and it has to be withdrawn once the write fails.
        EXPECT_EQ(a->store->messages().value(b->accountID).size(), 1);
        return failure;
    }

    QString newPeerRegistry() {
        // No load came before this step, so Bob is unknown to alice's store. Verifying his
        // registry has to record a new pin, and that is the write that fails.
        failWrites();
        return errorOf(run(Peer::verifiedRegistry(*a->store, b->accountID, false)));
    }

private:
    void failWrites() {
        // Saving may update an existing item or add a new one, so both ways are made to fail; with
        // one left working, the outcome would depend on whether the item already exists.
        a->keychain->forcedUpdate = Keychain::Status::Failed;
        a->keychain->forcedAdd = Keychain::Status::Failed;
    }
};

TEST_P(ChatStoreFailedTrustWriteTest, EndsTheStepWithTheKeychainFailure) {
    // Calls the member function named by the row on this fixture object. The parentheses around
    // the whole pointer expression are needed because a call binds more tightly than the ->*
    // operator.
    EXPECT_EQ((this->*GetParam().step)(), PlatformWording::text(PlatformWording::Phrase::ChatKeySaveFailed));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChatStoreFailedTrustWriteTest,
    ::testing::Values(FailedTrustWriteCase{"PageLoad", &ChatStoreFailedTrustWriteTest::pageLoad},
                      FailedTrustWriteCase{"NewPeerRegistry",
                                           &ChatStoreFailedTrustWriteTest::newPeerRegistry}),
    [](const auto& info) { return std::string(info.param.name); });
