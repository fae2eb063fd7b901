/*
 * Drives a chat store's send queue against an in-process fake of the messages service, with two
 * ready accounts, and checks what the user sees, what is posted and what is kept. A test enqueues
 * text, may hold, refuse or lose the answer to the POST, waits until sending ends and then
 * compares the shown messages with the service's own record. The fixture's setup must run first,
 * because it selects the peer that the drafts go to. The parameterised suite at the end needs no
 * fixture: it maps one error at a time to the sentence shown under a failed message.
 */
#include "ChatStoreFixture.h"

#include "core/Errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

using devservice::DevelopmentChatService;
using devservice::Response;
using testing_support::waitUntil;

namespace {

const QByteArray kMessagesPath = "/mobile/chat/messages";
// Expected both from a real refused send and from three rows of the failure table, so a change of
// wording must be made here just once.
const QString kPeerCannotReceive =
    QStringLiteral("У собеседника ещё не настроены защищённые чаты. Попросите его открыть раздел «Чаты» в "
                   "Velarin, затем повторите отправку.");
const QString kServerDown = QStringLiteral("Сервер временно недоступен. Повторите отправку чуть позже.");

} // namespace

class ChatStoreSendTest : public ChatStoreFixture {
protected:
    // The request log is cleared last, so that the counts of POSTs in the tests cover only what
    // the test body itself causes.
    void SetUp() override {
        a = &client(alice);
        b = &client(bob);
        ready(*a);
        ready(*b);
        Peer::setSelectedPeerID(*a->store, b->accountID);
        fake.clearRequests();
    }

    // Returns a copy, so a test can keep one as a snapshot while the store moves on. A peer
    // without messages gives an empty list.
    [[nodiscard]] QList<ChatDisplayedMessage> shown() const {
        return a->store->messages().value(b->accountID);
    }

    // Reads the ids from the recorded bodies in the order of the requests. A repeated id stays in
    // the list twice, which is how a retry becomes visible.
    [[nodiscard]] QStringList postedMessageIDs() const {
        QStringList ids;
        for (const auto& request : fake.requestsTo("POST", kMessagesPath)) {
            ids.append(QJsonDocument::fromJson(request.body).object().value("client_message_id").toString());
        }
        return ids;
    }

    // Call it only after a draft was accepted: before that nothing is being sent and it returns at
    // once. It returns false when the wait runs out, hence the ASSERT_TRUE around it.
    bool sendsSettle() {
        return waitUntil([&] { return !a->store->isSending(); });
    }

    ChatStoreClient* a = nullptr;
    ChatStoreClient* b = nullptr;
};

TEST_F(ChatStoreSendTest, RefusedDraftsShowNothingAndAcceptedOnesShowAtOnceAsSending) {
    // A peer is selected here and the identity is loaded, so the blank text is the only reason
    // left for the refusal. The next two refusals likewise isolate a missing peer and an unloaded
    // identity.
    EXPECT_FALSE(a->store->enqueueSend(QStringLiteral("  \n\t "), std::nullopt, {}, false));
    Peer::setSelectedPeerID(*a->store, std::nullopt);
    EXPECT_FALSE(a->store->enqueueSend(QStringLiteral("привет"), std::nullopt, {}, false));
    ChatStoreClient& fresh = client(alice); // signed in, identity not loaded
    Peer::setSelectedPeerID(*fresh.store, b->accountID);
    EXPECT_FALSE(fresh.store->enqueueSend(QStringLiteral("привет"), std::nullopt, {}, false));
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_FALSE(a->store->isSending());

    Peer::setSelectedPeerID(*a->store, b->accountID);
    const QUuid replyTo = QUuid::createUuid();
    // Only the outer white space is cut: the line break between the two lines must survive, while
    // the leading spaces and the trailing space and line break go.
    ASSERT_TRUE(a->store->enqueueSend(QStringLiteral("  первая\nвторая строка \n"), replyTo, {}, false));
    ASSERT_EQ(shown().size(), 1);
    const ChatDisplayedMessage message = shown().first();
    EXPECT_EQ(message.text, QStringLiteral("первая\nвторая строка"));
    // No event has been processed since the call, so this state comes from enqueueSend itself and
    // not from the worker's progress.
    EXPECT_EQ(message.deliveryState, ChatMessageDeliveryState::sending);
    EXPECT_TRUE(message.outgoing);
    EXPECT_EQ(message.replyTo, replyTo);
    EXPECT_FALSE(message.sequence.has_value());
    EXPECT_TRUE(a->store->isSending());
    // Milliseconds in UTC, the form the plaintext accepts.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                    .match(message.sentAt)
                    .hasMatch())
        << message.sentAt.toStdString();

    ASSERT_TRUE(sendsSettle());
    // Still one entry: the stored message takes the place of the pending one and is not added
    // beside it.
    ASSERT_EQ(shown().size(), 1);
    EXPECT_EQ(shown().first().deliveryState, ChatMessageDeliveryState::sent);
    EXPECT_EQ(shown().first().sequence, chat.lastSequence());
    // Sending moves the read marker up to the new message, so one's own message does not count as
    // unread.
    EXPECT_EQ(a->store->readSequence(b->accountID), chat.lastSequence());
}

// Three messages, the second refused by the service: the third still goes, POSTs one at a time in
// queue order, and the retried second keeps its id and time stamp and goes last.
TEST_F(ChatStoreSendTest, AFailureMidwayNeitherBlocksTheQueueNorChangesTheRetriedMessage) {
    // The 2 picks the second POST. The held first one counts as number one when chat.answer
    // handles it below, so "два" is refused, and the later retry, the fourth POST, gets a normal
    // answer.
    chat.failRequest("POST", kMessagesPath, 2, DevelopmentChatService::error(503, "busy", "Перегрузка"));
    auto held = fake.hold("POST", kMessagesPath);
    for (const char* text : {"один", "два", "три"}) {
        ASSERT_TRUE(a->store->enqueueSend(QString::fromUtf8(text), std::nullopt, {}, false));
    }
    ASSERT_TRUE(held.waitForArrival());
    // Nothing else is posted while the first POST is unanswered.
    QCoreApplication::processEvents();
    EXPECT_EQ(fake.requestsTo("POST", kMessagesPath).size(), 1);
    held.release(chat.answer(held.request()));
    ASSERT_TRUE(sendsSettle());

    // A snapshot, since the retry below changes the live list.
    const QList<ChatDisplayedMessage> afterFirstRound = shown();
    ASSERT_EQ(afterFirstRound.size(), 3);
    EXPECT_EQ(afterFirstRound[0].deliveryState, ChatMessageDeliveryState::sent);
    EXPECT_EQ(afterFirstRound[1].deliveryState, ChatMessageDeliveryState::failed);
    EXPECT_EQ(afterFirstRound[1].failureMessage, kServerDown);
    EXPECT_EQ(afterFirstRound[2].deliveryState, ChatMessageDeliveryState::sent);
    // The third message succeeded after the failure, and that must not wipe the error of the
    // second.
    EXPECT_EQ(a->store->error(), kServerDown);

    const ChatDisplayedMessage failed = afterFirstRound[1];
    a->store->retrySend(failed.id);
    // The old error disappears inside the call, before the retry has any result.
    EXPECT_FALSE(a->store->error().has_value());
    EXPECT_EQ(shown()[1].deliveryState, ChatMessageDeliveryState::sending);
    ASSERT_TRUE(sendsSettle());

    const QList<ChatDisplayedMessage> final = shown();
    EXPECT_EQ(final[1].id, failed.id);
    EXPECT_EQ(final[1].sentAt, failed.sentAt);
    EXPECT_EQ(final[1].deliveryState, ChatMessageDeliveryState::sent);
    // The list keeps its order of entry, one, two, three, while the service's sequences run one,
    // three, two. Position in the list therefore does not follow the sequence here.
    EXPECT_GT(*final[1].sequence, *final[2].sequence);
    const QString canonicalFailed = ChatE2EE::canonicalUUID(failed.id);
    // Four POSTs for three messages: first, second (refused), third, second again under the same
    // id.
    EXPECT_EQ(postedMessageIDs(), (QStringList{ChatE2EE::canonicalUUID(final[0].id), canonicalFailed,
                                               ChatE2EE::canonicalUUID(final[2].id), canonicalFailed}));
    // A retry of something that is not failed changes nothing.
    a->store->retrySend(failed.id);
    a->store->retrySend(QUuid::createUuid());
    EXPECT_FALSE(a->store->isSending());
}

TEST_F(ChatStoreSendTest, AnAnswerLostAfterTheServiceStoredTheMessageYieldsOneMessage) {
    // The service stores the message but the client gets no answer. The test calls no retry, so
    // the second POST comes from the store itself; the service recognises the repeated id, which
    // gives one stored and one repeated send.
    chat.loseNextAnswer("POST", kMessagesPath);
    ASSERT_TRUE(a->store->enqueueSend(QStringLiteral("однажды"), std::nullopt, {}, false));
    ASSERT_TRUE(sendsSettle());
    EXPECT_EQ(chat.storedSends(), 1);
    EXPECT_EQ(chat.repeatedSends(), 1);
    ASSERT_EQ(shown().size(), 1);
    EXPECT_EQ(shown().first().deliveryState, ChatMessageDeliveryState::sent);
    EXPECT_EQ(shown().first().sequence, chat.lastSequence());
}

TEST_F(ChatStoreSendTest, APurgeDuringASendLeavesNoFailureAndTheWokenWorkerWritesNothing) {
    auto held = fake.hold("POST", kMessagesPath);
    ASSERT_TRUE(a->store->enqueueSend(QStringLiteral("тайна"), std::nullopt, {}, false));
    ASSERT_TRUE(held.waitForArrival());
    a->store->purgePlaintext();
    // The spies are attached after the purge, so its own signals are not counted and the expected
    // zero refers only to the woken worker.
    QSignalSpy changes(a->store.get(), &ChatStore::messagesChanged);
    QSignalSpy errors(a->store.get(), &ChatStore::errorChanged);
    held.release(chat.answer(held.request()));
    // Waits for the worker itself to end; checking right after the release could pass simply
    // because the worker had not yet run. The processEvents call then delivers whatever it still
    // had queued.
    ASSERT_TRUE(waitUntil([&] { return !Peer::sendWorker(*a->store).isRunning(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(a->store->messages().isEmpty());
    EXPECT_TRUE(Peer::failedSends(*a->store).isEmpty());
    EXPECT_FALSE(a->store->error().has_value());
    EXPECT_FALSE(a->store->isSending());
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(errors.count(), 0);
}

TEST_F(ChatStoreSendTest, SealsForEveryOwnDeviceInIdOrderThenThePeers) {
    ChatStoreClient& a2 = secondDevice(*a);
    // Activates again now that the second device exists. Activation can choose a peer by itself,
    // so the selection is set once more afterwards.
    ASSERT_TRUE(run(a->store->activate()).ok());
    Peer::setSelectedPeerID(*a->store, b->accountID);
    ASSERT_TRUE(a->store->enqueueSend(QStringLiteral("всем"), std::nullopt, {}, false));
    ASSERT_TRUE(sendsSettle());
    ASSERT_EQ(shown().last().deliveryState, ChatMessageDeliveryState::sent)
        << shown().last().failureMessage->toStdString();

    const DevelopmentChatService::Message* stored = chat.message(chat.lastSequence());
    ASSERT_NE(stored, nullptr);
    QStringList own{ChatE2EE::canonicalUUID(a->store->localDevice()->deviceID()),
                    ChatE2EE::canonicalUUID(a2.store->localDevice()->deviceID())};
    // The expected order is that of the canonical id strings, whichever of the two devices is
    // sending. The peer's device comes last even if its id would sort earlier.
    own.sort();
    QStringList recipients;
    for (const auto& envelope : stored->envelopes) {
        recipients.append(envelope.recipientDeviceID);
    }
    EXPECT_EQ(recipients, own + QStringList{ChatE2EE::canonicalUUID(b->store->localDevice()->deviceID())});
}

TEST_F(ChatStoreSendTest, APeerWithoutChatsFailsBeforeAnyPostWithTheAdvice) {
    chat.removeIdentity(ChatE2EE::canonicalUUID(b->accountID));
    ASSERT_TRUE(a->store->enqueueSend(QStringLiteral("ау"), std::nullopt, {}, false));
    ASSERT_TRUE(sendsSettle());
    EXPECT_EQ(shown().first().deliveryState, ChatMessageDeliveryState::failed);
    EXPECT_EQ(shown().first().failureMessage, kPeerCannotReceive);
    // The failure is found while preparing the message, so the service never sees a POST.
    EXPECT_TRUE(fake.requestsTo("POST", kMessagesPath).isEmpty());
}

TEST_F(ChatStoreSendTest, ASentOneTimeMessageIsKeptUnderItsSequenceAsOutgoingAndConsumed) {
    ASSERT_TRUE(a->store->enqueueSend(QStringLiteral("сгорит"), std::nullopt, {}, true));
    ASSERT_TRUE(sendsSettle());
    const qint64 sequence = chat.lastSequence();
    // Entries are keyed by the sequence as a decimal string, so the message can be filed only once
    // the service has given it a number.
    const auto kept = a->store->persisted().safetyPlaintexts.constFind(QString::number(sequence));
    ASSERT_NE(kept, a->store->persisted().safetyPlaintexts.cend());
    EXPECT_TRUE(kept->outgoing);
    EXPECT_TRUE(kept->consumed);
    EXPECT_EQ(kept->peerID, b->accountID);
    EXPECT_EQ(kept->plaintext.text(), QStringLiteral("сгорит"));
    EXPECT_TRUE(chat.message(sequence)->safety);
    // Written to the keychain, not only held in memory.
    const PersistedState stored = PersistedState::decode(*a->item(QStringLiteral("trust")));
    EXPECT_TRUE(stored.safetyPlaintexts.contains(QString::number(sequence)));
}

// The error is held as an exception_ptr so that rows can carry different exception types, as the
// worker would catch them.
struct FailureTextCase {
    const char* name;
    std::exception_ptr error;
    QString text;
};

class SendFailureTextTest : public testing::TestWithParam<FailureTextCase> {};

TEST_P(SendFailureTextTest, ChoosesTheFirstRuleThatApplies) {
    EXPECT_EQ(ChatStoreTestPeer::userFacingSendFailure(GetParam().error), GetParam().text);
}

// The rows show which rule wins. A 409 with the code recipient_unavailable gives the advice
// although its own text is "нет", while a 409 with another code keeps its text. The phrase about a
// missing device is found regardless of case, and the 502 hides "Bad gateway" behind the general
// sentence. The last argument turns the row's name into the test's name, so names must be unique
// and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, SendFailureTextTest,
    testing::Values(
        FailureTextCase{"RecipientUnavailableCode",
                        std::make_exception_ptr(LiveHTTPError(409, QStringLiteral("recipient_unavailable"),
                                                              QStringLiteral("нет"))),
                        kPeerCannotReceive},
        FailureTextCase{
            "PhraseInAnotherCase",
            std::make_exception_ptr(LiveError(QStringLiteral("У него НЕТ АКТИВНОГО E2EE-УСТРОЙСТВА."))),
            kPeerCannotReceive},
        FailureTextCase{"QueueOwnNoDevice",
                        std::make_exception_ptr(LiveError(
                            QStringLiteral("У собеседника нет доступного доверенного E2EE-устройства."))),
                        kPeerCannotReceive},
        FailureTextCase{"AnyTransportError",
                        std::make_exception_ptr(UrlError(UrlError::kTimedOutCode, QStringLiteral("timeout"))),
                        QStringLiteral("Нет связи с сервером. Проверьте интернет и повторите отправку.")},
        FailureTextCase{
            "ServerError",
            std::make_exception_ptr(LiveHTTPError(502, std::nullopt, QStringLiteral("Bad gateway"))),
            kServerDown},
        FailureTextCase{"OtherRefusalKeepsItsText",
                        std::make_exception_ptr(LiveHTTPError(409, QStringLiteral("stale_registry"),
                                                              QStringLiteral("Реестр устарел"))),
                        QStringLiteral("Реестр устарел")}),
    [](const testing::TestParamInfo<FailureTextCase>& info) { return std::string(info.param.name); });
