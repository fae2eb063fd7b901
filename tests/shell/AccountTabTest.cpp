/*
 * Checks one account tab: the objects it builds over a single session, what it tells the tabs
 * window, how it announces calls, and what it forgets when its private state is cleared. Tabs are
 * built directly, with restoredTab() where a session is needed, or made by the AccountTabs
 * controller from a stored catalogue. The token and the fake service's answers have to be in place
 * before the session is restored, since restoring reads both. Tests that expect silence first
 * drain posted events, so that a late notification would still be seen.
 */
#include "shell/AccountTab.h"

#include "calls/HTTPCallTransport.h"
#include "calls/MediaBackendWarmUp.h"
#include "calls/UnavailableCallMediaSession.h"
#include "calls/VerifiedChatCallKeyProvider.h"
#include "calls/rtc/RtcTypes.h"
#include "core/ProgramModule.h"
#include "shell/OnDemandMedia.h"

#include "AccountTabFixture.h"
#include "QtTestPrinters.h"
#include "ShellTestSessions.h"
#include "core/Utf8Text.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using testing_support::EventStreamScript;
using testing_support::Response;
using testing_support::run;
using testing_support::waitUntil;

namespace {

const char* const kR1 = "3e5a7c90-1b2d-4f6a-8c0e-000000000001";
const char* const kR2 = "3e5a7c90-1b2d-4f6a-8c0e-000000000002";
const char* const kR3 = "3e5a7c90-1b2d-4f6a-8c0e-000000000003";
// Fixed, because the notification's identifier and payload are both expected to contain its
// canonical text.
const QUuid kCall = QUuid::fromString(QStringLiteral("c0ffee00-1234-4abc-9def-00000000000a"));

class AccountTabTest : public AccountTabFixture {
protected:
    // A tab built directly, its session restored from the stored token.
    std::unique_ptr<AccountTab> restoredTab(const Record& record) {
        auto tab = std::make_unique<AccountTab>(record, factory, *notifications);
        // Runs the restore to its end, so the caller gets a settled session. The result is ok even
        // when the service answers the account data with 503, which a later test relies on.
        // Nothing here starts the notification polling.
        EXPECT_TRUE(run(tab->session().restore()).ok());
        return tab;
    }
};

// --- the object stack ---------------------------------------------------------------------------

struct StackRow {
    const char* name;
    bool legacy;
};

// Uses WithParamInterface because the fixture already derives from testing::Test; TestWithParam
// would bring in a second Test base.
class AccountTabStackTest : public AccountTabTest, public ::testing::WithParamInterface<StackRow> {};

TEST_P(AccountTabStackTest, BuildsItsObjectsOverOneSessionUnderItsRecordsStorageNames) {
    const QUuid id = GetParam().legacy ? AccountTabCatalog::legacyID() : QUuid::createUuid();
    const Record record(id, GetParam().legacy);
    // Copied before the tab exists, to show at the end that building it wrote no setting.
    const auto storedSettings = defaults.values();

    const AccountTab tab(record, factory, *notifications);

    EXPECT_EQ(tab.id(), id);
    // The legacy record has no storage id, so its session has no profile id either; the other
    // record's session carries the record's own id.
    EXPECT_EQ(tab.session().profileID(), record.storageID());
    // The legacy tab keeps the plain setting name and another tab appends its profile id, so one
    // tab's chat lock setting does not overwrite another's.
    EXPECT_EQ(tab.chatGate().settingKey(),
              GetParam().legacy ? QStringLiteral("chatLockEnabled")
                                : QStringLiteral("chatLockEnabled.profile.") + canonicalUuid(id));
    // Compares addresses: the store must use the tab's own session, not an equal second one.
    EXPECT_EQ(&tab.chatStore().session(), &tab.session());
    // The cast gives null for another provider type, and the ASSERT stops before the pointer is
    // used.
    const auto* keys = dynamic_cast<const VerifiedChatCallKeyProvider*>(&tab.calls().keyProvider());
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(&keys->store(), &tab.chatStore());
    EXPECT_NE(dynamic_cast<const HTTPCallTransport*>(&tab.calls().transport()), nullptr);
    // The fixture's services name no media back end and no room clients, so the call service gets
    // the unavailable media session.
    EXPECT_NE(dynamic_cast<const UnavailableCallMediaSession*>(&tab.calls().mediaSession()), nullptr);

    EXPECT_EQ(tab.calls().state(), CallState{});
    EXPECT_FALSE(tab.calls().isListening());
    EXPECT_FALSE(tab.chatGate().isUnlocked());
    EXPECT_EQ(tab.ui().section(), text("Заявки"));
    EXPECT_EQ(tab.acceptedAccountID(), std::nullopt);
    EXPECT_FALSE(tab.isClosing());

    // Building touches nothing outside the process's memory.
    EXPECT_TRUE(keychain->calls.isEmpty());
    EXPECT_EQ(defaults.values(), storedSettings);
    EXPECT_EQ(fake.requestCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Records, AccountTabStackTest,
                         ::testing::Values(StackRow{"LegacyRecord", true}, StackRow{"OwnRecord", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- what the tabs window shows -----------------------------------------------------------------

struct DerivedRow {
    const char* name;
    bool signedIn;
    // Without a value the fake answers 503, which leaves a session that holds a token but no
    // account.
    std::optional<QByteArray> accountData; // none: the service fails to give them
    const char* title;
    int activityCount;
    bool isReady;
};

class AccountTabDerivedTest : public AccountTabTest, public ::testing::WithParamInterface<DerivedRow> {};

TEST_P(AccountTabDerivedTest, TitleBadgeAndReadinessFollowTheSessionAndTheAcceptedAccount) {
    const DerivedRow& row = GetParam();
    const auto records = storeCatalog(1);
    if (row.signedIn) {
        storeToken(records[0], anna);
    }
    fake.on("GET", "/mobile/data",
            row.accountData ? Response::json(200, *row.accountData) : Response::json(503, "{}"));
    AccountTabs& controller = makeTabs();
    AccountTab* tab = controller.tabs().at(0);
    // The spies are attached before start(), because signals sent while the session restores would
    // otherwise be missed.
    QSignalSpy titles(tab, &AccountTab::titleChanged);
    QSignalSpy badges(tab, &AccountTab::activityCountChanged);
    QSignalSpy readiness(tab, &AccountTab::readyChanged);

    controller.start();
    // Waits for the restore and not for an accepted account, since the first two rows end without
    // one.
    ASSERT_TRUE(waitUntil([&] { return !tab->session().isRestoring(); }));
    if (row.isReady) {
        ASSERT_TRUE(waitAccepted(tab, QStringLiteral("u1")));
    }
    // Lets changes still in the queue arrive before the checks that expect no signal.
    drainPostedEvents();

    EXPECT_EQ(tab->session().hasSession(), row.signedIn);
    EXPECT_EQ(tab->title(), text(row.title));
    EXPECT_EQ(tab->activityCount(), row.activityCount);
    EXPECT_EQ(tab->isReady(), row.isReady);
    // True in all rows, signed out or not, as no call is under way; a ringing call makes it false
    // in a later test.
    EXPECT_TRUE(tab->canClose());
    // Each change from the initial value was announced.
    EXPECT_EQ(titles.isEmpty(), tab->title() == text("Новый аккаунт"));
    // Works both ways: a row that stays at zero must not have sent the signal.
    EXPECT_EQ(badges.isEmpty(), tab->activityCount() == 0);
    EXPECT_EQ(readiness.isEmpty(), !tab->isReady());
}

// The badge counts friend requests plus requests that are both pending and incoming. In the third
// row f1 and f2 give two and kR1 one, while the approved kR2 and the outgoing kR3 add nothing,
// which makes 3. The last row has 0 and is still ready, so readiness does not depend on the badge.
INSTANTIATE_TEST_SUITE_P(
    Tabs, AccountTabDerivedTest,
    ::testing::Values(DerivedRow{"SignedOut", false, snapshotJson(), "Новый аккаунт", 0, false},
                      DerivedRow{"TokenWithoutAccountData", true, std::nullopt, "Новый аккаунт", 0, false},
                      DerivedRow{"FriendRequestsAndIncomingPendingRequestsCount", true,
                                 snapshotJson({{kR1, "pending", "incoming"},
                                               {kR2, "approved", "incoming"},
                                               {kR3, "pending", "outgoing"}},
                                              {"f1", "f2"}),
                                 "Анна", 3, true},
                      DerivedRow{"DecidedAndOutgoingRequestsDoNotCount", true,
                                 snapshotJson({{kR1, "rejected", "incoming"}, {kR2, "pending", "outgoing"}}),
                                 "Анна", 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the call service's closures ----------------------------------------------------------------

TEST_F(AccountTabTest, PeerNamesAreTheDisplayNamesOfTheSnapshotsContacts) {
    const auto records = storeCatalog(1);
    const char* const vera = "0a1b2c3d-0000-4000-8000-000000000001";
    const char* const gleb = "0a1b2c3d-0000-4000-8000-000000000002";
    // Upper case on purpose: the lookup is by QUuid, so the contact must be matched by value and
    // not by its text.
    const char* const dina = "0A1B2C3D-0000-4000-8000-000000000003";
    // Covers the ways a name is chosen: an alias, an empty alias and no alias at all. The contact
    // whose id is not a UUID must not stop the others from being found.
    const QByteArray data = QByteArray(R"({"account":{"id":"u1","nickname":"Анна","short_id":"A1",)"
                                       R"("contact_uuid":"c"},"contacts":[)") +
                            R"({"id":")" + vera +
                            R"(","nickname":"Вера","alias":"Верочка","short_id":"V",)"
                            R"("contact_uuid":"c"},)" +
                            R"({"id":")" + gleb +
                            R"(","nickname":"Глеб","alias":"","short_id":"G",)"
                            R"("contact_uuid":"c"},)" +
                            R"({"id":")" + dina +
                            R"(","nickname":"Дина","short_id":"D","contact_uuid":"c"},)"
                            R"({"id":"not-a-uuid","nickname":"Никто","short_id":"N","contact_uuid":"c"}],)"
                            R"("contact_requests":[],"requests":[]})";
    fake.on("GET", "/mobile/data", Response::json(200, data));

    // Without account data nobody has a name.
    const AccountTab signedOut(records[0], factory, *notifications);
    EXPECT_EQ(signedOut.peerName(QUuid::fromString(QLatin1String(vera))), std::nullopt);

    storeToken(records[0], anna);
    // Restored after the token is stored and the answer is set, so this tab has the snapshot that
    // the signed-out tab lacks.
    const auto tab = restoredTab(records[0]);
    ASSERT_TRUE(tab->session().snapshot());
    // The alias wins over the nickname "Вера"; Глеб below falls back to the nickname because his
    // alias is empty.
    EXPECT_EQ(tab->peerName(QUuid::fromString(QLatin1String(vera))), text("Верочка"));
    EXPECT_EQ(tab->peerName(QUuid::fromString(QLatin1String(gleb))), text("Глеб")) << "an empty alias";
    EXPECT_EQ(tab->peerName(QUuid::fromString(QLatin1String(dina))), text("Дина")) << "upper-case id text";
    EXPECT_EQ(tab->peerName(QUuid::createUuid()), std::nullopt);
    // The call service asks the same resolver.
    EXPECT_EQ(tab->calls().peerName(QUuid::fromString(QLatin1String(vera))), text("Верочка"));
}

TEST_F(AccountTabTest, RingingCallIsAnnouncedForThisTabAndTheAccountItsSessionHolds) {
    const auto records = storeCatalog(1);
    storeToken(records[0], anna);
    // Waits until the account is accepted, since a call is not announced while the session has no
    // account data.
    AccountTabs& controller = startedTabs({{0, anna.id}});
    AccountTab* tab = controller.tabs().at(0);

    ASSERT_TRUE(run(tab->calls().receiveInvitation(IncomingCallInvite{
                        .callID = kCall, .peerName = text("Борис"), .media = CallState::Media::Video}))
                    .ok());

    EXPECT_TRUE(tab->calls().state().is<CallState::IncomingRinging>());
    // A ringing call keeps the tab from being closed.
    EXPECT_FALSE(tab->canClose());
    // The invitation has run to its end, so the notification is already there and no wait is
    // needed. The ASSERT guards front() below.
    ASSERT_EQ(center->added.size(), 1);
    const auto& posted = center->added.front();
    EXPECT_EQ(posted.identifier, QStringLiteral("call-") + canonicalUuid(kCall));
    EXPECT_EQ(posted.title, text("Входящий видеозвонок"));
    EXPECT_EQ(posted.body, text("Борис звонит в Velarin."));
    EXPECT_EQ(posted.userInfo.value(QStringLiteral("route")).toString(), QStringLiteral("call"));
    // The payload names the tab and the account separately: profile_id is the tab's record id, and
    // account_id is the account its session holds.
    EXPECT_EQ(posted.userInfo.value(QStringLiteral("profile_id")).toString(), canonicalUuid(tab->id()));
    EXPECT_EQ(posted.userInfo.value(QStringLiteral("account_id")).toString(), anna.id);
    EXPECT_EQ(posted.userInfo.value(QStringLiteral("call_id")).toString(), canonicalUuid(kCall));
}

TEST_F(AccountTabTest, ARingingCallStartsLoadingTheMediaBackEndWhileBuildingAndRestoringTheTabLoadNothing) {
    // The shared services have no media back end, so this test needs its own set, with its own
    // factory and controller.
    SessionFactory::Services withBackend = services();
    const auto backend = std::make_shared<MediaBackendWarmUp>();
    withBackend.mediaBackend = backend;
    const SessionFactory sessions(withBackend);
    const auto records = storeCatalog(1);
    storeToken(records[0], anna);
    AccountTabs controller(sessions, *notifications);
    controller.start();
    AccountTab& tab = *controller.tabs().at(0);
    ASSERT_TRUE(waitAccepted(&tab, anna.id));
    EXPECT_EQ(tab.calls().permissionState().microphone, CallPermissionState::Status::NotDetermined)
        << "devices not listed yet are not missing";
    // Checked after the restore and the acceptance, so neither of them may start the loading.
    EXPECT_FALSE(backend->isStarted());

    ASSERT_TRUE(run(tab.calls().receiveInvitation(IncomingCallInvite{
                        .callID = kCall, .peerName = text("Борис"), .media = CallState::Media::Audio}))
                    .ok());
    ASSERT_TRUE(tab.calls().state().is<CallState::IncomingRinging>());
    EXPECT_TRUE(backend->isStarted());
    // Waits for the loading that the call started, so that it does not outlive the test.
    backend->wait();
}

// Built as the program builds them: the warm-up and the rooms at launch, over a module that cannot
// be opened; a ringing call starts the warm-up, whose end reaches the rooms in a slot.
TEST_F(AccountTabTest, ACallRingingWithoutTheMediaModuleFailsItsMediaAndTheProgramGoesOn) {
    // Throws where the module would be handed out, so the warm-up and the rooms meet the same
    // failure.
    const MediaModuleSource missing = []() -> MediaModule& {
        throw ProgramModuleUnavailable("libvelarin-media.so");
    };
    SessionFactory::Services withoutModule = services();
    withoutModule.media = missing;
    withoutModule.mediaBackend = makeMediaWarmUp(missing);
    // Takes the warm-up assigned on the line before, so the order matters: the rooms must follow
    // the same object that the ringing call starts.
    withoutModule.roomClients = makeOnDemandRoomClients(clock, withoutModule.mediaBackend, missing);
    const std::shared_ptr<MediaBackendWarmUp> backend = withoutModule.mediaBackend;
    const SessionFactory sessions(withoutModule);
    const auto records = storeCatalog(1);
    storeToken(records[0], anna);
    AccountTabs controller(sessions, *notifications);
    controller.start();
    AccountTab& tab = *controller.tabs().at(0);
    ASSERT_TRUE(waitAccepted(&tab, anna.id));
    // Attached before the invitation, because the call starts the warm-up and its end could
    // otherwise come unseen.
    QSignalSpy finished(backend.get(), &MediaBackendWarmUp::finished);

    ASSERT_TRUE(run(tab.calls().receiveInvitation(IncomingCallInvite{
                        .callID = kCall, .peerName = text("Борис"), .media = CallState::Media::Audio}))
                    .ok());
    // The end is reported even though the module could not be opened.
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    // Gives the rooms' slot its turn, so they know of the failure before connect() is called.
    drainPostedEvents();
    EXPECT_TRUE(tab.calls().state().is<CallState::IncomingRinging>());

    // A complete grant that is good for 600 seconds of the virtual clock, so the refusal below
    // comes from the missing engine and not from an expired grant.
    CallJoinCredentials grant;
    grant.serverURL = QUrl(QStringLiteral("wss://media.velarin.invalid/"));
    grant.localDeviceID = QUuid::createUuid();
    grant.remoteDeviceID = QUuid::createUuid();
    grant.expiresAt = clock.wallNow().addSecs(600);
    const auto joined =
        run(tab.calls().mediaSession().connect(grant, QByteArray(32, 'k'), CallState::Media::Audio, {}));
    // The failure must arrive as an ordinary VelarinError with the engine's message, instead of
    // the module's exception reaching the caller.
    const auto* refused = joined.errorAs<VelarinError>();
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->description(), RtcError::message(RtcError::Case::EngineUnavailable));
}

TEST_F(AccountTabTest, RingingCallWithoutAccountDataIsNotAnnounced) {
    const auto records = storeCatalog(1);
    storeToken(records[0], anna);
    // Set before the restore, so the session keeps its token but gets no snapshot; the two ASSERTs
    // below confirm that state.
    fake.on("GET", "/mobile/data", Response::json(503, "{}"));
    const auto tab = restoredTab(records[0]);
    ASSERT_TRUE(tab->session().hasSession());
    ASSERT_FALSE(tab->session().snapshot());
    notifications->start(tab->id(), tab->session()); // polled, so only the missing data stops it

    // Staying silent is a success, not an error, when there is no account to name in the
    // notification.
    EXPECT_TRUE(run(tab->notifyIncomingCall(IncomingCallInvite{
                        .callID = kCall, .peerName = text("Борис"), .media = CallState::Media::Audio}))
                    .ok());
    // Lets a notification posted late show up before the check that there is none.
    drainPostedEvents();
    EXPECT_TRUE(center->added.isEmpty());
    // Stopped while the tab still lives, because the polling was started with the tab's own
    // session.
    notifications->stop(tab->id());
}

TEST_F(AccountTabTest, CallTransportAndChatGateReachTheServiceOnlyThroughTheTabsSession) {
    const auto records = storeCatalog(1);
    const QString token = storeToken(records[0], anna);
    const auto tab = restoredTab(records[0]);
    // The header expected on the call request, which shows that it went out with this tab's token.
    const auto bearer = "Bearer " + token.toUtf8();

    // The transport's request closure is the session's call path.
    chats.onCalls("GET", "/mobile/calls", Response::json(200, R"({"calls":[]})"));
    // A cast to a reference throws std::bad_cast if the transport has another type, so the test
    // ends here instead of going on with a wrong object.
    auto& transport = dynamic_cast<HTTPCallTransport&>(tab->calls().transport());
    const auto listed = run(transport.request(QStringLiteral("/mobile/calls"), "GET"));
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(*listed.value, QByteArray(R"({"calls":[]})"));
    EXPECT_EQ(fake.requestsTo("GET", "/mobile/calls").at(0).header("Authorization"), bearer);

    // Its event closure is the session's event stream, with the last event id passed on.
    auto stream = fake.stream("GET", "/mobile/realtime/events", EventStreamScript::head());
    // The event is written ahead of the request, so that running the request finds an answer
    // waiting and does not block.
    stream.write(EventStreamScript().event("8", "call.ringing", "{}").bytes());
    const auto event = run(transport.eventRequest(
        QStringLiteral("/mobile/realtime/events?device_id=d1&cursor=7"), QStringLiteral("7")));
    ASSERT_TRUE(event.ok()) << describeError(event.error).toStdString();
    // The two ids differ on purpose: 7 is the last event seen and goes out in the header, and 8 is
    // the event that comes back.
    EXPECT_EQ(event.value->id(), QStringLiteral("8"));
    EXPECT_EQ(stream.request().header("Last-Event-ID"), QByteArray("7"));

    // The gate's unlock reads the account's chat lock, then signs the unlock and binds the chats.
    ChatPrivacyGate& gate = tab->chatGate();
    chats.setLockEnabled(anna.id, true);
    // The local setting starts out contradicting the service's lock, so the unlock has to take the
    // service's value and store it here.
    defaults.setBool(gate.settingKey(), false);
    // Plays the browser confirmation as well; the unlock does not finish without it.
    ASSERT_TRUE(unlockChats(*tab, anna.id));
    EXPECT_TRUE(gate.lockEnabled());
    EXPECT_EQ(defaults.optionalBool(gate.settingKey()), true);
    EXPECT_TRUE(chats.isUnlocked(anna.id));
    // The binding is looked up by the token, which ties the opened chats to this session.
    EXPECT_TRUE(chats.binding(token).has_value());

    // Its policy hook changes the account's chat lock with a signed action.
    const auto changing = testing_support::start(gate.setLockEnabled(false));
    ASSERT_TRUE(confirmBrowserStep(anna.id));
    ASSERT_TRUE(waitUntil([&] { return changing->finished; }));
    EXPECT_FALSE(chats.lockEnabled(anna.id));
    EXPECT_FALSE(gate.lockEnabled());
    EXPECT_EQ(gate.error(), std::nullopt);

    // Locking asks the service to lock.
    gate.lock();
    // lock() hands back nothing to wait on, so its effect is awaited at the service.
    ASSERT_TRUE(waitUntil([&] { return chats.remoteLocks() == 1; }));
    EXPECT_FALSE(gate.isUnlocked());
}

// --- private state ------------------------------------------------------------------------------

TEST_F(AccountTabTest, ClearingPrivateStateForgetsConversationsDraftsAndRecordingsButKeepsTheSection) {
    AccountTab tab(Record(QUuid::createUuid(), false), factory, *notifications);
    AccountTabUIState& ui = tab.ui();
    ChatTabState& chat = tab.chatState();
    const QUuid vera = QUuid::createUuid();
    const QUuid gleb = QUuid::createUuid();
    ui.setSection(text("Чаты"));
    chat.setLastPeerID(vera);
    // Two drafts for different peers, so clearing just the last peer's draft would fail the test.
    chat.setDraft(vera, ChatTabState::Draft(text("привет"), QUuid::createUuid(), true));
    chat.setDraft(gleb, ChatTabState::Draft(text("пока"), std::nullopt, false));
    EXPECT_EQ(chat.draft(QUuid::createUuid()), ChatTabState::Draft()) << "no draft reads as the empty one";

    // One list for the signals of two objects, so their order relative to each other is checked
    // too.
    QStringList events;
    QObject::connect(&chat, &ChatTabState::lastPeerIDChanged, [&] { events.append(QStringLiteral("peer")); });
    QObject::connect(&chat, &ChatTabState::draftsChanged, [&] { events.append(QStringLiteral("drafts")); });
    QObject::connect(&chat.media(), &ChatMediaCapture::discarded,
                     [&] { events.append(QStringLiteral("media")); });
    tab.purgePrivateState();

    // The peer goes first, then the drafts, then the recordings, with one signal apiece even
    // though there were two drafts.
    EXPECT_EQ(events, QStringList({"peer", "drafts", "media"}));
    EXPECT_EQ(chat.lastPeerID(), std::nullopt);
    EXPECT_TRUE(chat.drafts().isEmpty());
    // The section is no private content, so the tab stays where the user left it.
    EXPECT_EQ(ui.section(), text("Чаты"));
}

} // namespace
