#pragma once

#include "ChatStoreFixture.h"

#include "chat/pairing/AutomaticChatPairingModifier.h"
#include "chat/pairing/ChatPrivacyGate.h"
#include "dev/service/DevelopmentChatPairingService.h"
#include "live/LiveModel.h"

#include "support/InMemoryUserDefaults.h"

#include <memory>
#include <optional>

// Sets the session's account data as a refresh would.
class LiveSessionTestPeer {
public:
    static void setSnapshot(LiveSession& s, std::optional<LiveSnapshot> snapshot) {
        s.setSnapshot(std::move(snapshot));
    }
};

// One computer of the pairing scenarios: a fixture client with its chat gate and pairing flow. The
// gate's unlock is a scripted presence check: it answers at once with success, or with a failure
// while `refuseUnlock` is set, and counts how often it was asked.
struct PairingComputer {
    ChatStoreClient* client = nullptr;
    InMemoryUserDefaults defaults;
    std::unique_ptr<ChatPrivacyGate> gate;
    std::unique_ptr<AutomaticChatPairingModifier> flow;
    std::shared_ptr<int> unlockPrompts = std::make_shared<int>(0);
    std::shared_ptr<bool> refuseUnlock = std::make_shared<bool>(false);

    [[nodiscard]] ChatStore& store() const { return *client->store; }
    [[nodiscard]] ChatPairingRelay& relay() const { return flow->relay(); }
    [[nodiscard]] QString accountID() const;
};

// Alice's trusted computer and a new computer of Alice's over the fake service and its pairing
// relay, in virtual time.
class AutomaticChatPairingFixture : public ChatStoreFixture {
protected:
    AutomaticChatPairingFixture();
    ~AutomaticChatPairingFixture() override;

    // Alice's first computer, its identity established: it holds the account's root.
    PairingComputer& trustedComputer(bool chatLockOn = false);
    // A fresh computer of Alice's whose store has found that it must be paired.
    PairingComputer& newComputer(bool chatLockOn = false);
    // Gate and flow over an existing client.
    PairingComputer& computer(ChatStoreClient& c, bool chatLockOn);

    // Processes events until `done()`; fails the test on the watchdog.
    static void until(const std::function<bool()>& done);
    // Lets one poll interval pass and waits until the next poll's tick has ended.
    void nextPoll(PairingComputer& c);
    // Requests recorded to (method, path).
    [[nodiscard]] int sent(const QByteArray& method, const QByteArray& path) const;

    devservice::DevelopmentChatPairingService pairings{fake, accounts, chat};
    std::vector<std::unique_ptr<PairingComputer>> computers;
};
