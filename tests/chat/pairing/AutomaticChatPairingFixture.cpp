/*
 * Builds the computers of the pairing tests and waits for their asynchronous work in virtual time.
 * trustedComputer() and newComputer() each prepare a client of Alice's and pass it to computer(),
 * which puts a gate and a flow over it and keeps the result in the shared list. until() and
 * nextPoll() then hold the test until a condition or a poll is reached.
 */
#include "AutomaticChatPairingFixture.h"

#include "core/Errors.h"

AutomaticChatPairingFixture::AutomaticChatPairingFixture() {
    // Request times and the flows' polling have to follow the same virtual clock.
    pairings.setClock(&clock);
}

// Flows and gates first: they hold the stores and sessions the base class ends.
AutomaticChatPairingFixture::~AutomaticChatPairingFixture() {
    for (auto& c : computers) {
        // The flow was built over the gate, so it goes first.
        c->flow.reset();
        c->gate.reset();
    }
    computers.clear();
}

QString PairingComputer::accountID() const {
    return client->session->snapshot()->account.id;
}

PairingComputer& AutomaticChatPairingFixture::trustedComputer(bool chatLockOn) {
    ChatStoreClient& c = client(alice);
    ready(c);
    return computer(c, chatLockOn);
}

PairingComputer& AutomaticChatPairingFixture::newComputer(bool chatLockOn) {
    ChatStoreClient& c = client(alice);
    // The tests create the trusted computer first, so the account already has a root when this
    // store activates.
    const auto activated = run(c.store->activate());
    EXPECT_TRUE(activated.ok());
    EXPECT_TRUE(c.store->pairingRequired()) << c.store->error().value_or(QString()).toStdString();
    return computer(c, chatLockOn);
}

PairingComputer& AutomaticChatPairingFixture::computer(ChatStoreClient& c, bool chatLockOn) {
    auto made = std::make_unique<PairingComputer>();
    made->client = &c;
    made->defaults.setRawValue(QStringLiteral("chatLockEnabled"), chatLockOn);
    // The counter and the flag are shared, so a test can change the flag after the gate is built:
    // it is read at each prompt.
    ChatPrivacyGate::Authenticate authenticate = [prompts = made->unlockPrompts, refuse = made->refuseUnlock](
                                                     QString, std::stop_token) -> QCoro::Task<void> {
        // Counted before the refusal, so refused prompts count too.
        ++*prompts;
        if (*refuse) {
            throw LiveError(QStringLiteral("Отменено."));
        }
        co_return;
    };
    made->gate = std::make_unique<ChatPrivacyGate>(made->defaults, std::nullopt, std::move(authenticate),
                                                   nullptr, nullptr, nullptr);
    made->flow = std::make_unique<AutomaticChatPairingModifier>(*c.session, *made->gate, *c.store, clock);
    // As a polling run starts: polls called directly serve this account.
    made->flow->relay().reset(c.session->snapshot()->account.id);
    // The list holds pointers, so references returned earlier stay valid when it grows.
    computers.push_back(std::move(made));
    return *computers.back();
}

void AutomaticChatPairingFixture::until(const std::function<bool()>& done) {
    // A failed ASSERT leaves this helper but not the calling test, so callers check the condition
    // again before they rely on it.
    ASSERT_TRUE(testing_support::waitUntil(done)) << "condition never held";
}

void AutomaticChatPairingFixture::nextPoll(PairingComputer&) {
    clock.advance(AutomaticChatPairingModifier::kPollInterval);
    // The loop sleeps again only once the poll has ended.
    until([this] {
        // The deadline counts from now: a full interval left means that the sleep has just begun.
        return clock.nextDeadline() ==
               std::optional<Clock::Duration>(AutomaticChatPairingModifier::kPollInterval);
    });
}

// Counts over the one fake service, whichever computer sent the request.
int AutomaticChatPairingFixture::sent(const QByteArray& method, const QByteArray& path) const {
    return int(fake.requestsTo(method, path).size());
}
