#pragma once

#include "ChatStoreFixture.h"

#include "chat/pairing/ChatPairingRelay.h"
#include "dev/service/DevelopmentChatPairingService.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <ostream>

// Readable texts in failure messages of these tests.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

// Alice's trusted computer with its relay over the fake pairing relay, in virtual time. Request codes
// are those of real devices: test device n of a user (ChatIdentityTest::device), or a computer's own
// pending device through its chat store.
class ChatPairingRelayFixture : public ChatStoreFixture {
public:
    ChatPairingRelayFixture();

    [[nodiscard]] const QString& aliceID() const { return alice.id; }
    [[nodiscard]] const QString& bobID() const { return bob.id; }
    // Plants a record of Alice's that expires in 10 minutes.
    void plant(const QString& id, const QString& code, const QString& status = QStringLiteral("pending"));

    // The relay's requests over `c`'s session, bodies as JSON objects.
    [[nodiscard]] static ChatPairingRelay::Network network(ChatStoreClient& c);
    // This computer's own request as its chat store makes it.
    [[nodiscard]] static ChatPairingRelay::MakeRequest requestOf(ChatStoreClient& c);
    // A computer that needs no pairing; fails the test when the relay asks anyway.
    [[nodiscard]] static ChatPairingRelay::MakeRequest noRequestExpected();

    // The request code of test device n of `user` (Alice by default) at Alice's identity epoch.
    [[nodiscard]] QString requestCode(int n) const;
    [[nodiscard]] QString requestCode(int n, const QString& user, std::uint64_t epoch) const;
    // The same with a parent and its authorization: a device another one already admitted.
    [[nodiscard]] QString authorizedRequestCode(int n) const;
    // An approval of test device n by the trusted computer, as the service accepts it.
    [[nodiscard]] QString approvalCode(int n) const;
    [[nodiscard]] static QString deviceID(int n);
    [[nodiscard]] std::uint64_t epoch() const;
    // Alice's identity root key, base64url.
    [[nodiscard]] QString rootKey() const;

    // Posts `code` to the relay over the trusted computer's session, as its device would.
    void post(const QString& code);
    // A record's fields as the service writes them; `expiresIn` from now.
    [[nodiscard]] QJsonObject recordFields(const QString& id, const QString& code, const QString& status,
                                           std::chrono::seconds expiresIn = std::chrono::minutes(10)) const;
    [[nodiscard]] static ChatPairingRelay::Item itemOf(const QJsonObject& fields);

    // One tick of `relay` on the trusted computer (which needs no pairing).
    void tick();
    void tick(ChatPairingRelay& on, ChatStoreClient& c, ChatPairingRelay::MakeRequest makeRequest);

    // "Некорректное поле E2EE: <word>."
    [[nodiscard]] static QString invalidField(const QString& word);
    // Requests recorded to (method, path).
    [[nodiscard]] int sent(const QByteArray& method, const QByteArray& path) const;

    devservice::DevelopmentChatPairingService pairings{fake, accounts, chat};
    ChatStoreClient* trusted = nullptr;
    ChatPairingRelay relay{clock};
};
