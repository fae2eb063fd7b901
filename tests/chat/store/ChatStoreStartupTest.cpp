/*
 * Checks how a chat store starts, refreshes, saves its state and pairs new devices, using a fake
 * service, an in-memory keychain and a virtual clock. Most saving tests change something through
 * the store, let posted work run and then read the keychain afresh, so that memory and stored
 * state are compared separately. The conversation tests feed hand-made pages to the store, and the
 * pairing tests pass codes between two or three clients of one account. Setup only creates the
 * clients: a test makes them ready itself, because an unready store is the starting point of
 * several cases.
 */
#include "ChatStoreSyncSupport.h"

#include "chat/e2ee/ChatPairing.h"
#include "core/PlatformWording.h"
#include "live/LiveModel.h"
#include "support/PostedEvents.h"

#include <QJsonArray>

#include <chrono>

using devservice::DevelopmentChatService;
using devservice::Response;
using namespace std::chrono_literals;

namespace {

// Counts recorded add and update calls on the trust item. The blank after ".chat.trust" ends the
// item's name, so longer names that begin the same way do not match. Tests clear the call log
// first, or the writes made while getting ready would count too.
int trustWrites(const testing_support::InMemoryKeychain& keychain) {
    int writes = 0;
    for (const QString& call : keychain.callsSnapshot()) {
        if ((call.startsWith(QStringLiteral("update ")) || call.startsWith(QStringLiteral("add "))) &&
            call.contains(QStringLiteral(".chat.trust "))) {
            ++writes;
        }
    }
    return writes;
}

} // namespace

class ChatStoreStartupTest : public ChatStoreSyncFixture {
protected:
    // Neither client is made ready here, unlike in the send tests, since several tests need a
    // store that has not loaded its account yet.
    void SetUp() override {
        a = &client(alice);
        b = &client(bob);
        m_peerOfOwnCopies = b->accountID;
    }

    ChatStoreClient* a = nullptr;
    ChatStoreClient* b = nullptr;
};

// --- read markers ------------------------------------------------------------------------------

TEST_F(ChatStoreStartupTest, ThreeMarksWithinTheDelayGiveOneWriteAfterTheLast) {
    ready(*a);
    // Drops the writes made by ready(), so that the counts below start from zero.
    a->keychain->calls.clear();
    a->store->markRead(b->accountID, 3);
    clock.advance(100ms);
    a->store->markRead(b->accountID, 5);
    a->store->markRead(b->accountID, 4); // below the marker: nothing
    clock.advance(100ms);
    a->store->markRead(b->accountID, 7);
    // The delay is 250 ms and starts again with each accepted mark. The marks 3, 5 and 7 come at
    // 0, 100 and 200 ms, so nothing may be written at 449 ms and the single write falls due at 450
    // ms.
    clock.advance(249ms);
    // Runs the posted work before counting; otherwise zero writes would only mean that a due write
    // had not had its turn.
    ASSERT_TRUE(testing_support::runPosted());
    EXPECT_EQ(trustWrites(*a->keychain), 0);
    clock.advance(1ms);
    ASSERT_TRUE(testing_support::waitUntil([&] { return trustWrites(*a->keychain) == 1; }));
    // Reads through a new ChatKeychain, so the value comes from the stored item and not from the
    // store's memory.
    EXPECT_EQ(ChatKeychain(a->keychain)
                  .readState(a->accountID)
                  ->readSequences.value(ChatE2EE::canonicalUUID(b->accountID)),
              7);
    EXPECT_FALSE(Peer::readPersistTask(*a->store).isValid());
}

TEST_F(ChatStoreStartupTest, PurgeWithinTheDelayWritesTheMarkAtOnce) {
    ready(*a);
    a->keychain->calls.clear();
    a->store->markRead(b->accountID, 2);
    a->store->purgePlaintext();
    // No event runs between the purge and this check, so the write must happen inside
    // purgePlaintext. The second count, a second later, shows that the delayed write was dropped
    // and does not repeat it.
    EXPECT_EQ(trustWrites(*a->keychain), 1);
    clock.advance(1s);
    ASSERT_TRUE(testing_support::runPosted());
    EXPECT_EQ(trustWrites(*a->keychain), 1);
}

// An empty marker means that none is stored for the peer, and an empty entry in shown stands for a
// message that has no sequence yet.
struct UnreadCase {
    const char* name;
    std::optional<qint64> marker;
    qint64 lastSequence;
    QList<std::optional<qint64>> shown;
    qint64 unread;
};

class ChatStoreUnreadTest : public ChatStoreStartupTest, public ::testing::WithParamInterface<UnreadCase> {};

TEST_P(ChatStoreUnreadTest, CountsSequencesBeyondTheMarker) {
    const UnreadCase& c = GetParam();
    // Written straight into the state, because markRead would also schedule a save and apply its
    // own rules.
    if (c.marker) {
        Peer::persisted(*a->store).readSequences.insert(ChatE2EE::canonicalUUID(b->accountID), *c.marker);
    }
    Peer::setPeers(*a->store,
                   {ChatPeer{b->accountID, QStringLiteral("Борис"), QStringLiteral("#1"), c.lastSequence}});
    ChatMessagesByPeer messages;
    for (const auto& sequence : c.shown) {
        ChatDisplayedMessage message;
        message.id = QUuid::createUuid();
        message.sequence = sequence;
        messages[b->accountID].append(message);
    }
    Peer::setMessages(*a->store, messages);
    Peer::updateUnreadCount(*a->store, b->accountID);
    EXPECT_EQ(a->store->unreadCount(b->accountID), c.unread);
}

// The unread count is the highest known sequence minus the marker, never below zero. In the first
// row the shown 17 beats the list's 15, so 17 - 10 = 7, and the message without a sequence adds
// nothing. With the marker at 20 the difference is negative and gives 0. Without shown messages
// the list alone counts: 8 - 3 = 5. A missing marker gives 0, not 17.
const UnreadCase kUnreadCases[] = {
    {"MarkerBelowShownMessages", 10, 15, {16, 17, std::nullopt}, 7},
    {"NoMarkerMeansNothingUnread", std::nullopt, 15, {17}, 0},
    {"MarkerAboveEverything", 20, 15, {17}, 0},
    {"OnlyTheListsSequence", 3, 8, {}, 5},
};

INSTANTIATE_TEST_SUITE_P(Markers, ChatStoreUnreadTest, ::testing::ValuesIn(kUnreadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Shown at once, and stored without the delay of read markers (no virtual time passes here).
TEST_F(ChatStoreStartupTest, ReactionsAndPinsAreSavedAtOnce) {
    ready(*a);
    const QUuid message = QUuid::createUuid();
    const QString key = ChatE2EE::canonicalUUID(message);
    // Decodes the stored state anew on each call, so the waits below notice when a write has
    // arrived.
    const auto stored = [&] { return ChatKeychain(a->keychain).readState(a->accountID).value(); };
    a->keychain->calls.clear();
    a->store->setReaction(QStringLiteral("👍"), message);
    EXPECT_EQ(a->store->reaction(message), QStringLiteral("👍"));
    ASSERT_TRUE(testing_support::waitUntil(
        [&] { return stored().messageReactions.value(key) == QStringLiteral("👍"); }));
    // An empty reaction removes the entry instead of storing an empty string.
    a->store->setReaction(QString(), message);
    EXPECT_EQ(a->store->reaction(message), std::nullopt);
    ASSERT_TRUE(testing_support::waitUntil([&] { return !stored().messageReactions.contains(key); }));
    a->store->togglePinned(message);
    EXPECT_TRUE(a->store->isPinned(message));
    ASSERT_TRUE(testing_support::waitUntil([&] { return stored().pinnedMessageIDs.contains(key); }));
    a->store->togglePinned(message);
    EXPECT_FALSE(a->store->isPinned(message));
    ASSERT_TRUE(testing_support::waitUntil([&] { return !stored().pinnedMessageIDs.contains(key); }));
    // Each change was waited for before the next one was made, so four changes must give exactly
    // four writes.
    EXPECT_EQ(trustWrites(*a->keychain), 4);
}

// The store's end waits for the writes it accepted: a store made next over the same keychain reads
// them back instead of the state before them.
TEST_F(ChatStoreStartupTest, ARestartRightAfterAReactionReadsItBack) {
    ready(*a);
    const QUuid message = QUuid::createUuid();
    a->store->setReaction(QStringLiteral("👍"), message);
    a->store->togglePinned(message);
    // Deliberately without a wait: the old store may still have both writes under way when it is
    // replaced.
    restart(*a);
    // Loads just the saved state, without a full activation, which is enough to see what the
    // keychain holds.
    Peer::loadPersistedIdentity(*a->store, a->accountID);
    EXPECT_EQ(a->store->reaction(message), QStringLiteral("👍"));
    EXPECT_TRUE(a->store->isPinned(message));
}

// The write goes out after the call returned: its failure reaches `error` then, and the change stays
// shown; a purge before the failure arrives leaves nothing to show it on.
struct LateSaveFailureCase {
    const char* name;
    bool purgeFirst;
};

class ChatStoreLateSaveFailureTest : public ChatStoreStartupTest,
                                     public ::testing::WithParamInterface<LateSaveFailureCase> {};

TEST_P(ChatStoreLateSaveFailureTest, ReachesTheErrorUnlessAPurgeCameFirst) {
    ready(*a);
    const QUuid message = QUuid::createUuid();
    // Set only after ready(), whose own saves have to succeed.
    a->keychain->forcedUpdate = Keychain::Status::Failed;
    a->store->togglePinned(message);
    EXPECT_TRUE(a->store->isPinned(message));
    if (GetParam().purgeFirst) {
        a->store->purgePlaintext();
    }
    // Three steps are needed: start the posted write, wait until the writer is idle, then run the
    // posted result so that it reaches the store. Without the last step the error would not have
    // arrived yet, and the purge case would pass without proving anything.
    ASSERT_TRUE(testing_support::runPosted());
    ASSERT_TRUE(testing_support::waitUntil([&] { return !Peer::stateWriterBusy(*a->store); }));
    ASSERT_TRUE(testing_support::runPosted());
    if (GetParam().purgeFirst) {
        EXPECT_EQ(a->store->error(), std::nullopt);
    } else {
        EXPECT_EQ(a->store->error(), PlatformWording::text(PlatformWording::Phrase::ChatKeySaveFailed));
        EXPECT_TRUE(a->store->isPinned(message));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ChatStoreLateSaveFailureTest,
                         ::testing::Values(LateSaveFailureCase{"Shown", false},
                                           LateSaveFailureCase{"AfterAPurge", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatStoreStartupTest, FailedSaveOfAReactionIsShownAndTheChangeStays) {
    // No account loaded: the save cannot name its item.
    const QUuid message = QUuid::createUuid();
    // The error is there as soon as the call returns, with no events run, unlike a failure of the
    // keychain, which is reported later. The pin stays on in both cases.
    a->store->togglePinned(message);
    EXPECT_TRUE(a->store->isPinned(message));
    EXPECT_EQ(a->store->error(), QStringLiteral("Не удалось сохранить состояние доверия E2EE."));
}

// --- start-up and refresh ----------------------------------------------------------------------

TEST_F(ChatStoreStartupTest, ActivationSelectsTheFirstPeerAndLoadsItsMessages) {
    ready(*b);
    ready(*a);
    deliver(*b, *a, QStringLiteral("здравствуй"));
    // The new store has nothing in memory, so the peer, the selection and the message below must
    // come from activation.
    restart(*a);
    ASSERT_TRUE(run(a->store->activate()).ok());
    EXPECT_EQ(a->store->error(), std::nullopt);
    EXPECT_FALSE(a->store->isLoading());
    ASSERT_EQ(a->store->peers().size(), 1);
    EXPECT_EQ(a->store->peers().first().lastSequence, 1);
    EXPECT_EQ(a->store->selectedPeerID(), b->accountID);
    // The selected conversation is loaded too, not just listed.
    EXPECT_EQ(sequencesOf(*a->store, b->accountID), (QList<qint64>{1}));
    // First seen: read up to its newest message.
    EXPECT_EQ(a->store->readSequence(b->accountID), 1);
}

TEST_F(ChatStoreStartupTest, PurgeDuringActivationShowsNothing) {
    ready(*b);
    // Holds the list of conversations so that the purge lands between the request and its answer.
    // The late answer is a good one, yet it must fill neither the list nor the selection.
    auto held = fake.hold("GET", "/mobile/chat/conversations");
    auto activating = testing_support::start(a->store->activate());
    ASSERT_TRUE(held.waitForArrival());
    a->store->purgePlaintext();
    held.release(chat.answer(held.request()));
    ASSERT_TRUE(testing_support::waitUntil([&] { return activating->finished; }));
    EXPECT_EQ(a->store->error(), std::nullopt);
    EXPECT_FALSE(a->store->isLoading());
    EXPECT_TRUE(a->store->peers().isEmpty());
    EXPECT_EQ(a->store->selectedPeerID(), std::nullopt);
}

TEST_F(ChatStoreStartupTest, SilentRefreshShowsOnlyProtocolFailures) {
    ready(*b);
    ready(*a);
    ASSERT_TRUE(run(a->store->activate()).ok());
    fake.clearRequests();

    // No conversation open: nothing at all, not even the list.
    Peer::setSelectedPeerID(*a->store, std::nullopt);
    ASSERT_TRUE(run(a->store->refresh(true)).ok());
    EXPECT_EQ(fake.requestCount(), 0);
    Peer::setSelectedPeerID(*a->store, b->accountID);

    Peer::setError(*a->store, QStringLiteral("прежняя"));
    // The 1 makes the next request for the list fail. A silent refresh leaves the earlier error in
    // place: it neither shows the 500 nor clears the old text.
    chat.failRequest("GET", "/mobile/chat/conversations", 1,
                     DevelopmentChatService::error(500, "down", "Недоступно"));
    ASSERT_TRUE(run(a->store->refresh(true)).ok());
    EXPECT_EQ(a->store->error(), QStringLiteral("прежняя"));

    const Sealed sealed = seal(*b, *a, QStringLiteral("x"));
    // The safety flag is put into the JSON after sealing, so it disagrees with what was sealed.
    // That is a protocol failure, which even a silent refresh must show.
    fake.enqueue("GET", "/mobile/chat/messages",
                 Response::json(200, json(QJsonObject{{QStringLiteral("messages"), QJsonArray{[&] {
                                                           QJsonObject e = envelopeJson(sealed, 5);
                                                           e.insert(QStringLiteral("safety"), true);
                                                           return e;
                                                       }()}},
                                                      {QStringLiteral("has_more"), false}})));
    ASSERT_TRUE(run(a->store->refresh(true)).ok());
    EXPECT_EQ(a->store->error(), ChatE2EE::Failure::invalid(QStringLiteral("safety flag")).description());

    // The prepared bad page was used up by the refresh before, so this one succeeds, and a refresh
    // that is not silent clears the error.
    ASSERT_TRUE(run(a->store->refresh(false)).ok());
    EXPECT_EQ(a->store->error(), std::nullopt);
}

TEST_F(ChatStoreStartupTest, LoadAllMessagesFetchesEveryOlderPage) {
    ready(*b);
    ready(*a);
    for (int i = 1; i <= 230; ++i) {
        deliver(*b, *a, QString::number(i));
    }
    // The list is set by hand, as no activation runs after the deliveries; it tells the store that
    // the conversation reaches up to sequence 230.
    Peer::setPeers(*a->store, {ChatPeer{b->accountID, QStringLiteral("Борис"), QStringLiteral("#1"), 230}});
    ASSERT_TRUE(run(a->store->loadAllMessages()).ok());
    EXPECT_EQ(a->store->error(), std::nullopt);
    EXPECT_FALSE(a->store->isLoading());
    EXPECT_EQ(a->store->messages().value(b->accountID).size(), 230);
    // The peer must leave this set once its oldest page has been fetched, otherwise the store
    // would still offer older messages.
    EXPECT_FALSE(a->store->peersWithOlderMessages().contains(b->accountID));
}

// --- conversation list -------------------------------------------------------------------------

TEST_F(ChatStoreStartupTest, ConversationListSortsByNewestThenTitleAndFollowsCursors) {
    // The two extra contacts have no conversation row, so they tie and only their titles order
    // them. The titles are chosen to differ in case: by plain character codes "Bob" would come
    // before "alice".
    const Account carol = accounts.addAccount(QStringLiteral("alice"));
    const Account dave = accounts.addAccount(QStringLiteral("Bob"));
    accounts.addContact(alice.id, carol.id);
    accounts.addContact(alice.id, dave.id);
    ChatStoreClient& fresh = client(alice);
    ready(fresh);
    // Leaves next_cursor out altogether when there is none, as on a last page.
    const auto page = [](QJsonArray rows, std::optional<qint64> next, bool more) {
        QJsonObject object{{QStringLiteral("conversations"), rows}, {QStringLiteral("has_more"), more}};
        if (next) {
            object.insert(QStringLiteral("next_cursor"), *next);
        }
        return Response::json(200, json(object));
    };
    const auto row = [](const QString& peer, qint64 sequence) {
        return QJsonObject{{QStringLiteral("peer_id"), peer},
                           {QStringLiteral("last_message_sequence"), sequence}};
    };
    fake.enqueue("GET", "/mobile/chat/conversations", page({row(bob.id, 500)}, 500, true));
    // This peer is not among the contacts, and its row must not appear in the list, although it is
    // sequence 40 and valid in form.
    fake.enqueue("GET", "/mobile/chat/conversations",
                 page({row(ChatE2EE::canonicalUUID(QUuid::createUuid()), 40)}, {}, false));
    ASSERT_TRUE(run(Peer::loadPeers(*fresh.store, *fresh.session->snapshot())).ok());
    const auto requests = fake.requestsTo("GET", "/mobile/chat/conversations");
    ASSERT_EQ(requests.size(), 2);
    // The cursor of the first page comes back as before=500 in the second request.
    EXPECT_EQ(requests[1].target, "/mobile/chat/conversations?limit=100&before=500");
    QStringList titles;
    for (const ChatPeer& peer : fresh.store->peers()) {
        titles.append(peer.title);
    }
    // Борис leads because of sequence 500, before titles are compared at all; alice and Bob
    // follow, compared without regard to case.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Борис"), QStringLiteral("alice"), QStringLiteral("Bob")}));
}

// Pages are raw bytes, so a row can hold JSON that no helper would build, such as one without
// has_more.
struct BadConversationPagesCase {
    const char* name;
    QList<QByteArray> pages;
    QString error;
};

class ChatStoreBadConversationsTest : public ChatStoreStartupTest,
                                      public ::testing::WithParamInterface<BadConversationPagesCase> {};

TEST_P(ChatStoreBadConversationsTest, FailsAndKeepsThePreviousList) {
    ready(*a);
    const ChatPeerList before{ChatPeer{b->accountID, QStringLiteral("прежний"), QStringLiteral("#0"), 3}};
    Peer::setPeers(*a->store, before);
    for (QByteArray body : GetParam().pages) {
        // The account's id exists only at run time, so the static rows carry the placeholder BOB,
        // which is replaced here.
        body.replace("BOB", bob.id.toUtf8());
        fake.enqueue("GET", "/mobile/chat/conversations", Response::json(200, body));
    }
    const auto outcome = run(Peer::loadPeers(*a->store, *a->session->snapshot()));
    EXPECT_EQ(errorOf(outcome), GetParam().error);
    // The old list must survive whole: pages are checked before anything is taken over, even if
    // the first page was good and only the second is bad. No read marker may be left behind
    // either.
    EXPECT_EQ(a->store->peers(), before);
    EXPECT_TRUE(a->store->persisted().readSequences.isEmpty());
}

// Must stay above the table: constants of one source file are initialised in order, and the rows
// copy this string.
const QString kBadConversationPage = QStringLiteral("Сервер вернул некорректную страницу диалогов.");
// With more pages to come, the cursor must equal the last row's sequence and must be lower than
// the one before. So cursor 6 after sequence 7 fails, as does 500 following 500, and an empty page
// cannot announce more. The same peer on two pages is an error of its own, even with falling
// sequences 9 and 8.
const BadConversationPagesCase kBadConversationPages[] = {
    {"DuplicatePeerAcrossPages",
     {R"({"conversations":[{"peer_id":"BOB","last_message_sequence":9}],"next_cursor":9,"has_more":true})",
      R"({"conversations":[{"peer_id":"BOB","last_message_sequence":8}],"has_more":false})"},
     QStringLiteral("Сервер вернул повторяющийся диалог.")},
    {"CursorDoesNotDecrease",
     {R"({"conversations":[{"peer_id":"p1","last_message_sequence":500}],"next_cursor":500,"has_more":true})",
      R"({"conversations":[{"peer_id":"p2","last_message_sequence":500}],"next_cursor":500,"has_more":true})"},
     kBadConversationPage},
    {"MoreWithEmptyPage", {R"({"conversations":[],"next_cursor":5,"has_more":true})"}, kBadConversationPage},
    {"CursorOtherThanLastSequence",
     {R"({"conversations":[{"peer_id":"p1","last_message_sequence":7}],"next_cursor":6,"has_more":true})"},
     kBadConversationPage},
    {"MissingHasMore",
     {R"({"conversations":[]})"},
     DecodingError(DecodingError::Kind::Missing, {}).description()},
};

INSTANTIATE_TEST_SUITE_P(Conversations, ChatStoreBadConversationsTest,
                         ::testing::ValuesIn(kBadConversationPages),
                         [](const auto& info) { return std::string(info.param.name); });

// --- pairing -----------------------------------------------------------------------------------

TEST_F(ChatStoreStartupTest, ManualPairingFromATrustedDevice) {
    ready(*a);
    // A second client of the same account acts as a new device: it has its own keychain items and
    // finds an identity that it is not yet part of.
    ChatStoreClient& newMac = client(alice);
    ASSERT_TRUE(run(newMac.store->activate()).ok());
    ASSERT_TRUE(newMac.store->pairingRequired());
    ASSERT_TRUE(newMac.store->pairingRequestCode().has_value());
    EXPECT_EQ(newMac.store->error(), PlatformWording::text(PlatformWording::Phrase::ChatPairingNeeded));

    const auto approval = run(a->store->authorizePairing(*newMac.store->pairingRequestCode()));
    // Two levels are checked: the outer value is missing if the call threw, the inner one if the
    // store refused and put the reason into its error.
    ASSERT_TRUE(approval.value && approval.value->has_value())
        << a->store->error().value_or(QString()).toStdString();
    EXPECT_FALSE(a->store->isPairing());
    EXPECT_EQ(chat.registry(alice.id)->devices.size(), 2);

    // Authorising the same request again registers nothing and gives an approval again.
    const auto repeated = run(a->store->authorizePairing(*newMac.store->pairingRequestCode()));
    ASSERT_TRUE(repeated.value && repeated.value->has_value())
        << a->store->error().value_or(QString()).toStdString();
    EXPECT_EQ(chat.registry(alice.id)->devices.size(), 2);

    const auto completed = run(newMac.store->completePairing(**approval.value));
    ASSERT_TRUE(completed.value && *completed.value)
        << newMac.store->error().value_or(QString()).toStdString();
    EXPECT_FALSE(newMac.store->pairingRequired());
    EXPECT_EQ(newMac.store->pairingRequestCode(), std::nullopt);
    // Completion moves the key from the pending item to the permanent one, so exactly one of the
    // two exists afterwards.
    EXPECT_FALSE(newMac.item(ChatKeychain::kPairingDevice).has_value());
    EXPECT_TRUE(newMac.item(ChatKeychain::kDevice).has_value());
    // The account's own root is pinned as well.
    EXPECT_TRUE(newMac.store->persisted().pins.contains(alice.id));

    // The next start finds a trusted device and no pairing to do.
    restart(newMac);
    ASSERT_TRUE(run(newMac.store->activate()).ok());
    EXPECT_EQ(newMac.store->error(), std::nullopt);
    EXPECT_FALSE(newMac.store->pairingRequired());
}

TEST_F(ChatStoreStartupTest, AutomaticPairingBindsBothSidesToOneVerificationCode) {
    ready(*a);
    ChatStoreClient& newMac = client(alice);
    ASSERT_TRUE(run(newMac.store->activate()).ok());
    const auto* registry = chat.registry(alice.id);
    const QString root = ChatE2EE::base64URLEncodedString(registry->rootPublicKey);

    // Epoch 0 means there is nothing to pair with, so no request is made and nothing is thrown.
    // From epoch 1 on, asking again returns the same request, which keeps the pending device
    // stable.
    EXPECT_EQ(newMac.store->automaticPairingRequest(newMac.accountID, 0, root), std::nullopt);
    const auto request = newMac.store->automaticPairingRequest(newMac.accountID, 1, root);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(newMac.store->automaticPairingRequest(newMac.accountID, 1, root), request);
    // The manual code shown before belongs to the same pending device.
    EXPECT_EQ(ChatPairing::decodeRequest(*request).device.deviceID,
              ChatPairing::decodeRequest(*newMac.store->pairingRequestCode()).device.deviceID);

    // Each side works out the code by itself from the request, so equal codes show that both saw
    // the same one.
    const QString newSide = newMac.store->automaticPairingVerificationCode(newMac.accountID, *request);
    const QString trustedSide = a->store->automaticPairingVerificationCode(a->accountID, *request);
    EXPECT_EQ(newSide, trustedSide);

    const auto approval = run(a->store->authorizePairing(*request));
    ASSERT_TRUE(approval.value && approval.value->has_value());
    // A wrong code ends in false and an error, not in an exception. It must not use up the pending
    // device, because the same approval and request succeed right after with the proper code.
    const auto wrongCode =
        run(newMac.store->completeAutomaticPairing(**approval.value, *request, QStringLiteral("0000")));
    EXPECT_FALSE(*wrongCode.value);
    EXPECT_EQ(newMac.store->error(),
              QStringLiteral("Ключ подтверждения не совпадает с проверенным кодом. Привязка остановлена."));

    const auto completed = run(newMac.store->completeAutomaticPairing(**approval.value, *request, newSide));
    ASSERT_TRUE(*completed.value) << newMac.store->error().value_or(QString()).toStdString();
    EXPECT_EQ(newMac.store->automaticPairingRequest(newMac.accountID, 1, root), std::nullopt);
    // Once a device is trusted, a restart throws instead of replacing its key.
    EXPECT_EQ(thrownBy([&] { newMac.store->restartAutomaticPairing(newMac.accountID); }),
              QStringLiteral("Доверенный ключ уже существует. Сброс остановлен."));
}

TEST_F(ChatStoreStartupTest, RestartedAutomaticPairingMakesANewDevice) {
    ready(*a);
    ChatStoreClient& newMac = client(alice);
    ASSERT_TRUE(run(newMac.store->activate()).ok());
    const QString root = ChatE2EE::base64URLEncodedString(chat.registry(alice.id)->rootPublicKey);
    const auto first = newMac.store->automaticPairingRequest(newMac.accountID, 1, root);
    newMac.store->restartAutomaticPairing(newMac.accountID);
    // Restarting only discards the pending device; a new one is made by the next request, so no
    // manual code exists in between.
    EXPECT_EQ(newMac.store->pairingRequestCode(), std::nullopt);
    const auto second = newMac.store->automaticPairingRequest(newMac.accountID, 1, root);
    // Both are checked before they are dereferenced below.
    ASSERT_TRUE(first && second);
    EXPECT_NE(ChatPairing::decodeRequest(*first).device.deviceID,
              ChatPairing::decodeRequest(*second).device.deviceID);
    // The pending device was made for epoch 1. Asking with epoch 2 throws and does not quietly
    // bind the same device to the new epoch.
    EXPECT_EQ(thrownBy([&] { (void)newMac.store->automaticPairingRequest(newMac.accountID, 2, root); }),
              QStringLiteral("Эпоха E2EE изменилась. Автоматическая привязка остановлена."));
}

TEST_F(ChatStoreStartupTest, ApprovalForAnotherDeviceIsRefused) {
    ready(*a);
    ChatStoreClient& newMac = client(alice);
    ChatStoreClient& other = client(alice);
    ASSERT_TRUE(run(newMac.store->activate()).ok());
    ASSERT_TRUE(run(other.store->activate()).ok());
    // The approval itself is valid, but it names the device of the third client.
    const auto approval = run(a->store->authorizePairing(*other.store->pairingRequestCode()));
    ASSERT_TRUE(approval.value && approval.value->has_value());
    const auto completed = run(newMac.store->completePairing(**approval.value));
    EXPECT_FALSE(*completed.value);
    EXPECT_EQ(newMac.store->error(),
              PlatformWording::text(PlatformWording::Phrase::ChatApprovalForAnotherKey));
    // The refusal leaves the pairing open and the pending key stored, while the busy flag is
    // cleared.
    EXPECT_TRUE(newMac.store->pairingRequired());
    EXPECT_FALSE(newMac.store->isPairing());
    EXPECT_TRUE(newMac.item(ChatKeychain::kPairingDevice).has_value());
}
