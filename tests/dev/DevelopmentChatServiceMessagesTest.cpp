/*
 * Checks how the chat service stores sends, pages messages, consumes one-time messages and lists
 * conversations. State is seeded straight into `chat` with installIdentity, addDevice and deliver,
 * while requests go through post, call or start as a given user. The tests then compare the JSON
 * answer with what `chat` holds: its messages, its last sequence and its counters. Most expected
 * numbers rest on a new service giving its first message sequence 1, so the order of deliver and
 * send calls within a test matters. The last tests arm a lost, failed or held answer before
 * starting the request it applies to.
 */
#include "DevelopmentChatServiceFixture.h"

#include "core/Errors.h"

#include <functional>
#include <limits>
#include <ostream>
#include <string>

namespace {

using devservice::DevelopmentChatService;

// Alice has devices 1 and 2, Bob devices 3 and 4; Carol has no identity.
class DevelopmentChatServiceMessagesTest : public DevelopmentChatServiceFixture {
protected:
    // Installing an identity gives registry version 1 and adding a device raises it to 2, so a
    // valid send between Alice and Bob names version 2 for both sides. The device members are
    // already built here, because member initializers run before the constructor body.
    DevelopmentChatServiceMessagesTest() {
        chat.installIdentity(kAlice, alice1.publicBundle());
        chat.addDevice(kAlice, alice1.authorizing(alice2));
        chat.installIdentity(kBob, bob3.publicBundle());
        chat.addDevice(kBob, bob3.authorizing(bob4));
    }

    // A send as the client writes it, sealed for `devices` (the envelope bytes are opaque here).
    static QJsonObject sendBody(const QString& recipient, const QString& clientID,
                                const QString& senderDevice, std::uint64_t senderVersion,
                                std::uint64_t recipientVersion, const QStringList& devices,
                                bool safety = false, const QStringList& blobs = {}) {
        // One envelope per entry of `devices`, in the same order and with duplicates kept, so a
        // caller can seal for too few or too many devices.
        QJsonArray envelopes;
        for (const QString& id : devices) {
            // The ciphertext is made from the device ID and the message ID only. Two calls with
            // the same arguments therefore build the same body, which is what a client repeating a
            // send would post.
            envelopes.append(QJsonObject{
                {QStringLiteral("recipient_device_id"), id},
                {QStringLiteral("ciphertext"),
                 ChatE2EE::base64URLEncodedString(("sealed " + id + clientID).toUtf8())},
            });
        }
        // The versions are cast to qint64 because QJsonValue has no constructor for an unsigned
        // 64-bit integer and the conversion would be ambiguous.
        return {
            {QStringLiteral("recipient_user_id"), recipient},
            {QStringLiteral("client_message_id"), clientID},
            {QStringLiteral("sender_device_id"), senderDevice},
            {QStringLiteral("sender_registry_version"), qint64(senderVersion)},
            {QStringLiteral("recipient_registry_version"), qint64(recipientVersion)},
            {QStringLiteral("protocol_version"), 1},
            {QStringLiteral("envelopes"), envelopes},
            {QStringLiteral("safety"), safety},
            {QStringLiteral("blob_ids"), QJsonArray::fromStringList(blobs)},
        };
    }

    // The valid send that other tests start from. It is sealed for all four devices, the sending
    // one included, and names registry version 2 for both users.
    QJsonObject aliceToBob(const QString& clientID, bool safety = false) const {
        return sendBody(kBob, clientID, idOf(alice1), 2, 2, allDevices(), safety);
    }
    // The order is part of the contract: index 0 is alice1, 1 is alice2, 2 is bob3 and 3 is bob4.
    // The refused sends pick and drop devices by these positions.
    QStringList allDevices() const { return {idOf(alice1), idOf(alice2), idOf(bob3), idOf(bob4)}; }

    Answer sendMessage(const QString& user, const QJsonObject& body) {
        return post(user, QStringLiteral("/mobile/chat/messages"), body);
    }

    // Stored as a send would store it, for every device of Alice and Bob.
    std::int64_t deliverAliceToBob(bool safety = false) {
        // Goes to the service directly, without a request, so it takes a sequence and appears in
        // messages() but does not count in storedSends(). The returned value is the sequence given
        // to the message.
        DevelopmentChatService::Message message;
        message.senderUserID = kAlice;
        message.senderDeviceID = idOf(alice1);
        message.recipientUserID = kBob;
        // A new ID on each call keeps the messages distinct, so a loop of deliveries stores one
        // message per pass.
        message.clientMessageID = ChatE2EE::canonicalUUID(QUuid::createUuid());
        message.safety = safety;
        for (const QString& id : allDevices()) {
            message.envelopes.append({id, ChatE2EE::base64URLEncodedString(id.toUtf8())});
        }
        return chat.deliver(message);
    }

    // `cursor` is a whole query pair such as "before=151" or "after=0", so one helper covers both
    // directions. The limit is fixed at 100, which the expected page bounds depend on.
    QJsonObject page(const QString& user, const QString& peer, const QString& deviceID,
                     const QString& cursor) {
        const Answer answer =
            call(user, "GET",
                 QStringLiteral("/mobile/chat/messages?peer_id=%1&device_id=%2&%3&limit=100")
                     .arg(peer, deviceID, cursor));
        // EXPECT rather than ASSERT, since ASSERT needs a function that returns void. After a
        // failure the caller still gets the body of the refused answer.
        EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
        return answer.json();
    }

    // Keeps the order of the page, so comparing the result also checks the sorting. A page without
    // "messages" gives an empty list, and an item without "sequence" gives 0.
    static QList<qint64> sequences(const QJsonObject& page) {
        QList<qint64> out;
        for (const QJsonValue& item : page.value(QLatin1StringView("messages")).toArray()) {
            out.append(item.toObject().value(QLatin1StringView("sequence")).toInteger());
        }
        return out;
    }

    // Both ends are included: range(151, 250) holds 100 numbers. The list is empty when `from` is
    // greater than `to`.
    static QList<qint64> range(qint64 from, qint64 to) {
        QList<qint64> out;
        for (qint64 i = from; i <= to; ++i) {
            out.append(i);
        }
        return out;
    }

    // The sequence goes in the path and the device in the body, because a message is consumed for
    // one device at a time.
    Answer consume(const QString& user, std::int64_t sequence, const QString& deviceID) {
        return post(user, QStringLiteral("/mobile/chat/messages/%1/consume").arg(sequence),
                    {{QStringLiteral("device_id"), deviceID}});
    }

    // Fixed rather than random, so that a test can send the same ID twice or from two users. It is
    // lower case, the form the service accepts.
    const QString kMessage = QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    // Calling device() again with the same number and user gives a device with the same ID. The
    // tests use this for Carol's device 5, which they build anew wherever they need it.
    const ChatE2EE::LocalDevice alice1 = device(1, kAlice);
    const ChatE2EE::LocalDevice alice2 = device(2, kAlice);
    const ChatE2EE::LocalDevice bob3 = device(3, kBob);
    const ChatE2EE::LocalDevice bob4 = device(4, kBob);
};

// A repeat is recognised by sender and message ID together, and is answered with the sequence of
// the stored message.
TEST_F(DevelopmentChatServiceMessagesTest, RepeatedSendAnswersTheFirstSequenceAndIsNotStoredAgain) {
    const Answer first = sendMessage(kAlice, aliceToBob(kMessage));
    ASSERT_EQ(first.status, 200) << first.body.toStdString();
    EXPECT_EQ(first.json().value(QLatin1StringView("sequence")).toInteger(), 1);

    deliverAliceToBob(); // another message in between: the repeat must not take the newest sequence
    const Answer repeat = sendMessage(kAlice, aliceToBob(kMessage));
    ASSERT_EQ(repeat.status, 200);
    EXPECT_EQ(repeat.json().value(QLatin1StringView("sequence")).toInteger(), 1);
    // Two messages are stored but only one counts as a send, because the one in between came
    // through deliver.
    EXPECT_EQ(chat.storedSends(), 1);
    EXPECT_EQ(chat.repeatedSends(), 1);
    EXPECT_EQ(chat.messages().size(), 2);

    // The same id from another sender is another message.
    const Answer fromBob = sendMessage(kBob, sendBody(kAlice, kMessage, idOf(bob3), 2, 2, allDevices()));
    // The sequence is 3 because the first send took 1, the delivery took 2 and the repeat took
    // none.
    EXPECT_EQ(fromBob.json().value(QLatin1StringView("sequence")).toInteger(), 3);

    // Alice reuses her ID for another recipient, which is neither a repeat nor a new message.
    // Carol has no identity here, yet the answer is duplicate_message and not
    // recipient_unavailable, so the duplicate check has to come first.
    const Answer elsewhere =
        sendMessage(kAlice, sendBody(kCarol, kMessage, idOf(alice1), 2, 0, allDevices()));
    EXPECT_EQ(elsewhere.status, 409);
    EXPECT_EQ(elsewhere.code(), QStringLiteral("duplicate_message"));
}

// Carol has a single device, so her registry is at version 1 while Alice's is at 2; her send names
// 1 and 2 and is sealed for three devices.
TEST_F(DevelopmentChatServiceMessagesTest, OneSequenceRunsAcrossAllConversations) {
    chat.installIdentity(kCarol, device(5, kCarol).publicBundle());
    EXPECT_EQ(
        sendMessage(kAlice, aliceToBob(kMessage)).json().value(QLatin1StringView("sequence")).toInteger(), 1);
    const QStringList carolAndAlice{idOf(device(5, kCarol)), idOf(alice1), idOf(alice2)};
    const Answer fromCarol =
        sendMessage(kCarol, sendBody(kAlice, ChatE2EE::canonicalUUID(QUuid::createUuid()),
                                     idOf(device(5, kCarol)), 1, 2, carolAndAlice));
    EXPECT_EQ(fromCarol.json().value(QLatin1StringView("sequence")).toInteger(), 2);
    EXPECT_EQ(chat.lastSequence(), 2);
}

// A send the service refuses; nothing is stored.
struct RefusedSend {
    const char* name;
    int status;
    const char* code;
    // Takes a valid body by value and returns the altered one. `devices` is allDevices(), in its
    // fixed order.
    std::function<QJsonObject(QJsonObject body, const QStringList& devices)> alter;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RefusedSend. Without it, a failing case would print the raw bytes of the row.
void PrintTo(const RefusedSend& row, std::ostream* out) {
    *out << row.name;
}

// Adds the parameter to the existing fixture, so each row starts with its own service holding only
// the identities of Alice and Bob.
class DevelopmentChatServiceRefusedSendTest : public DevelopmentChatServiceMessagesTest,
                                              public testing::WithParamInterface<RefusedSend> {};

// The unaltered body would be accepted, so the refusal comes from the one change a row makes. A
// last sequence of 0 shows that a refused send does not use up a number either.
TEST_P(DevelopmentChatServiceRefusedSendTest, StoresNothing) {
    const Answer answer = sendMessage(kAlice, GetParam().alter(aliceToBob(kMessage), allDevices()));
    EXPECT_EQ(answer.status, GetParam().status) << answer.body.toStdString();
    EXPECT_EQ(answer.code(), QString::fromLatin1(GetParam().code));
    EXPECT_TRUE(chat.messages().isEmpty());
    EXPECT_EQ(chat.lastSequence(), 0);
}

// Works on its own copy and replaces the value if the key is already there, so rows can change one
// field and leave the rest valid.
QJsonObject with(QJsonObject body, const char* key, const QJsonValue& value) {
    body[QLatin1StringView(key)] = value;
    return body;
}

// Replaces all envelopes of the body. The ciphertext is the same for each device, as these rows
// are about which devices are listed and not about the content.
QJsonObject sealedFor(QJsonObject body, const QStringList& devices) {
    QJsonArray envelopes;
    for (const QString& id : devices) {
        envelopes.append(QJsonObject{{QStringLiteral("recipient_device_id"), id},
                                     {QStringLiteral("ciphertext"), QStringLiteral("c2VhbGVk")}});
    }
    return with(std::move(body), "envelopes", envelopes);
}

// The envelope rows slice the device list: mid(0, 1) + mid(2) drops alice2, mid(0, 3) drops bob4,
// and d + mid(3) lists bob4 twice, making five envelopes. The version rows sit on either side of
// the real value 2, with 1 behind and 3 ahead. Row names become test names, so they must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DevelopmentChatServiceRefusedSendTest,
    testing::Values(
        RefusedSend{"PeerWithoutIdentity", 409, "recipient_unavailable",
                    [](QJsonObject b, auto&) {
                        // The versions and envelopes still fit Bob, but the service reports the
                        // missing identity of the recipient rather than an envelope mismatch.
                        return with(b, "recipient_user_id", DevelopmentChatServiceFixture::kCarol);
                    }},
        RefusedSend{"SenderVersionBehind", 409, "stale_registry",
                    [](QJsonObject b, auto&) { return with(b, "sender_registry_version", 1); }},
        RefusedSend{"RecipientVersionAhead", 409, "stale_registry",
                    [](QJsonObject b, auto&) { return with(b, "recipient_registry_version", 3); }},
        RefusedSend{"OwnOtherDeviceLeftOut", 409, "envelope_mismatch",
                    [](QJsonObject b, const QStringList& d) { return sealedFor(b, d.mid(0, 1) + d.mid(2)); }},
        RefusedSend{"PeerDeviceLeftOut", 409, "envelope_mismatch",
                    [](QJsonObject b, const QStringList& d) { return sealedFor(b, d.mid(0, 3)); }},
        RefusedSend{"DeviceSealedForTwice", 409, "envelope_mismatch",
                    [](QJsonObject b, const QStringList& d) { return sealedFor(b, d + d.mid(3)); }},
        RefusedSend{"SenderDeviceOfAnotherUser", 404, "unknown_device",
                    [](QJsonObject b, const QStringList& d) { return with(b, "sender_device_id", d.at(2)); }},
        RefusedSend{"OtherProtocolVersion", 400, "unsupported_protocol",
                    [](QJsonObject b, auto&) { return with(b, "protocol_version", 2); }},
        RefusedSend{"BlobNeverUploaded", 409, "blob_not_ready",
                    [](QJsonObject b, auto&) {
                        // A well-formed ID that nothing in the test uploads, so the answer is a
                        // 409 about the blob and not a 400 about the request.
                        return with(b, "blob_ids",
                                    QJsonArray{QStringLiteral("5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d")});
                    }},
        RefusedSend{"ToOneself", 400, "invalid_request",
                    [](QJsonObject b, auto&) {
                        return with(b, "recipient_user_id", DevelopmentChatServiceFixture::kAlice);
                    }},
        RefusedSend{"UpperCaseMessageID", 400, "invalid_request",
                    [](QJsonObject b, auto&) {
                        // The same UUID as kMessage in upper case. Only the lower-case spelling is
                        // accepted, so one message cannot be known under two IDs.
                        return with(b, "client_message_id",
                                    QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"));
                    }},
        RefusedSend{"SafetyMissing", 400, "invalid_request",
                    [](QJsonObject b, auto&) {
                        // Leaving the field out is not the same as sending false: the service
                        // wants it stated.
                        b.remove(QLatin1StringView("safety"));
                        return b;
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// Both cursors exclude the sequence they name, and a page is in ascending order whichever way the
// paging goes.
TEST_F(DevelopmentChatServiceMessagesTest, HistoryPagesGoBackFromTheCursorAndNewPagesForward) {
    for (int i = 0; i < 250; ++i) {
        deliverAliceToBob();
    }
    // A cursor above every sequence in the test, which is how "before" asks for the newest page.
    const QString maximum = QString::number(std::numeric_limits<qint64>::max());

    QJsonObject newest = page(kBob, kAlice, idOf(bob3), QStringLiteral("before=") + maximum);
    EXPECT_EQ(sequences(newest), range(151, 250));
    EXPECT_TRUE(newest.value(QLatin1StringView("has_more")).toBool());
    // Going back, the cursor is the lowest sequence of the page. Passing 151 as "before" gives 51
    // to 150 next, with no overlap and no gap.
    EXPECT_EQ(newest.value(QLatin1StringView("next_cursor")).toInteger(), 151);

    const QJsonObject middle = page(kBob, kAlice, idOf(bob3), QStringLiteral("before=151"));
    EXPECT_EQ(sequences(middle), range(51, 150));
    EXPECT_EQ(middle.value(QLatin1StringView("next_cursor")).toInteger(), 51);

    const QJsonObject oldest = page(kBob, kAlice, idOf(bob3), QStringLiteral("before=51"));
    EXPECT_EQ(sequences(oldest), range(1, 50));
    // The default of true makes a missing has_more fail the check instead of passing as false.
    EXPECT_FALSE(oldest.value(QLatin1StringView("has_more")).toBool(true));
    // The last page has no cursor at all, so a client must look at has_more or at the presence of
    // the key.
    EXPECT_FALSE(oldest.contains(QLatin1StringView("next_cursor")));

    // Going forward, the cursor is the highest sequence of the page: 1 to 100 are listed and 100
    // is the next "after".
    const QJsonObject first = page(kAlice, kBob, idOf(alice2), QStringLiteral("after=0"));
    EXPECT_EQ(sequences(first), range(1, 100));
    EXPECT_EQ(first.value(QLatin1StringView("next_cursor")).toInteger(), 100);
    const QJsonObject last = page(kAlice, kBob, idOf(alice2), QStringLiteral("after=200"));
    EXPECT_EQ(sequences(last), range(201, 250));
    EXPECT_FALSE(last.value(QLatin1StringView("has_more")).toBool(true));
}

// Three messages reach Bob: 1 from Alice for all devices, 2 from Alice for bob3 alone, and 3 from
// Carol for bob3 alone.
TEST_F(DevelopmentChatServiceMessagesTest, PageListsOnlyTheConversationsEnvelopesSealedForThatDevice) {
    chat.installIdentity(kCarol, device(5, kCarol).publicBundle());
    deliverAliceToBob();
    DevelopmentChatService::Message notForBob4;
    notForBob4.senderUserID = kAlice;
    notForBob4.senderDeviceID = idOf(alice1);
    notForBob4.recipientUserID = kBob;
    notForBob4.clientMessageID = kMessage;
    notForBob4.envelopes = {{idOf(bob3), QStringLiteral("Ym9iMw")}};
    chat.deliver(notForBob4);
    // Only the sending user differs from the message before. It is sealed for bob3 too, so nothing
    // but the peer can keep it off the page of Alice's conversation.
    DevelopmentChatService::Message fromCarol = notForBob4;
    fromCarol.senderUserID = kCarol;
    chat.deliver(fromCarol);

    EXPECT_EQ(sequences(page(kBob, kAlice, idOf(bob3), QStringLiteral("after=0"))), (QList<qint64>{1, 2}));
    EXPECT_EQ(sequences(page(kBob, kAlice, idOf(bob4), QStringLiteral("after=0"))), (QList<qint64>{1}));
    // "after=1" skips the first message, so item 0 is sequence 2. Were the page empty, at(0) would
    // give an undefined value and the checks below would fail without a crash.
    const QJsonObject item = page(kBob, kAlice, idOf(bob3), QStringLiteral("after=1"))
                                 .value(QLatin1StringView("messages"))
                                 .toArray()
                                 .at(0)
                                 .toObject();
    EXPECT_EQ(item.value(QLatin1StringView("ciphertext")).toString(), QStringLiteral("Ym9iMw"));
    EXPECT_EQ(item.value(QLatin1StringView("sender_device_id")).toString(), idOf(alice1));
    EXPECT_EQ(item.value(QLatin1StringView("client_message_id")).toString(), kMessage);

    // A device of another user may not read Bob's mail.
    const Answer foreign =
        call(kAlice, "GET",
             QStringLiteral("/mobile/chat/messages?peer_id=%1&device_id=%2&after=0&limit=100")
                 .arg(kBob, idOf(bob3)));
    // Bob's device gets the same answer as a device that does not exist when Alice names it.
    EXPECT_EQ(foreign.status, 404);
    EXPECT_EQ(foreign.code(), QStringLiteral("unknown_device"));
}

// Consuming hides the message from the pages of one device. Bob's other device and the sender
// still see it.
TEST_F(DevelopmentChatServiceMessagesTest, ConsumedOneTimeMessageLeavesOnlyThatDevicesPages) {
    const std::int64_t once = deliverAliceToBob(true);
    ASSERT_EQ(consume(kBob, once, idOf(bob3)).status, 200);
    EXPECT_EQ(chat.consumes(), 1);
    EXPECT_TRUE(sequences(page(kBob, kAlice, idOf(bob3), QStringLiteral("after=0"))).isEmpty());
    EXPECT_EQ(sequences(page(kBob, kAlice, idOf(bob4), QStringLiteral("after=0"))), (QList<qint64>{once}));
    EXPECT_EQ(sequences(page(kAlice, kBob, idOf(alice1), QStringLiteral("after=0"))), (QList<qint64>{once}));

    // A lost answer makes the client consume again: still success, counted once.
    EXPECT_EQ(consume(kBob, once, idOf(bob3)).status, 200);
    EXPECT_EQ(chat.consumes(), 1);
}

// Message 1 is one-time and message 2 is ordinary. Alice is refused as the sender even with a
// device of her own, and Bob is refused when he names a device of hers.
TEST_F(DevelopmentChatServiceMessagesTest, OnlyTheRecipientConsumesAndOnlyOneTimeMessages) {
    const std::int64_t once = deliverAliceToBob(true);
    const std::int64_t ordinary = deliverAliceToBob(false);
    EXPECT_EQ(consume(kAlice, once, idOf(alice1)).code(), QStringLiteral("message_not_found"));
    EXPECT_EQ(consume(kBob, once, idOf(alice1)).code(), QStringLiteral("unknown_device"));
    // Only sequences 1 and 2 exist here, so 99 stands for a message that was never stored.
    EXPECT_EQ(consume(kBob, 99, idOf(bob3)).code(), QStringLiteral("message_not_found"));
    const Answer notOnce = consume(kBob, ordinary, idOf(bob3));
    EXPECT_EQ(notOnce.status, 409);
    EXPECT_EQ(notOnce.code(), QStringLiteral("not_one_time"));
    EXPECT_EQ(chat.consumes(), 0);
}

// From Alice's side there are two conversations: Bob's last message is 3 and Carol's is 2. The
// peer is the other user, whether Alice sent the message or received it.
TEST_F(DevelopmentChatServiceMessagesTest, ConversationsComeNewestFirstAndPageBeforeTheLastSequence) {
    chat.installIdentity(kCarol, device(5, kCarol).publicBundle());
    deliverAliceToBob();
    DevelopmentChatService::Message fromCarol;
    fromCarol.senderUserID = kCarol;
    fromCarol.recipientUserID = kAlice;
    fromCarol.clientMessageID = kMessage;
    chat.deliver(fromCarol); // 2
    deliverAliceToBob();     // 3

    const QJsonObject all =
        call(kAlice, "GET", QStringLiteral("/mobile/chat/conversations?limit=100")).json();
    const QJsonArray listed = all.value(QLatin1StringView("conversations")).toArray();
    // ASSERT, because the checks below index both entries.
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed.at(0).toObject().value(QLatin1StringView("peer_id")).toString(), kBob);
    EXPECT_EQ(listed.at(0).toObject().value(QLatin1StringView("last_message_sequence")).toInteger(), 3);
    EXPECT_EQ(listed.at(1).toObject().value(QLatin1StringView("peer_id")).toString(), kCarol);
    EXPECT_FALSE(all.value(QLatin1StringView("has_more")).toBool(true));

    // With a limit of 1, only Bob's conversation fits. The cursor is its last sequence, 3.
    const QJsonObject first =
        call(kAlice, "GET", QStringLiteral("/mobile/chat/conversations?limit=1")).json();
    EXPECT_TRUE(first.value(QLatin1StringView("has_more")).toBool());
    EXPECT_EQ(first.value(QLatin1StringView("next_cursor")).toInteger(), 3);
    // "before=3" compares the last sequence of a conversation. Bob's does not come back, although
    // it also holds message 1.
    const QJsonObject second =
        call(kAlice, "GET", QStringLiteral("/mobile/chat/conversations?limit=1&before=3")).json();
    EXPECT_EQ(second.value(QLatin1StringView("conversations"))
                  .toArray()
                  .at(0)
                  .toObject()
                  .value(QLatin1StringView("peer_id"))
                  .toString(),
              kCarol);
    EXPECT_FALSE(second.value(QLatin1StringView("has_more")).toBool(true));
}

TEST_F(DevelopmentChatServiceMessagesTest, LostAnswerStillStoresTheSendAndTheRepeatFindsIt) {
    // Must be set before the request starts. The service still carries the request out and only
    // the answer is lost.
    chat.loseNextAnswer("POST", "/mobile/chat/messages");
    const auto lost = start(kAlice, "POST", QStringLiteral("/mobile/chat/messages"),
                            QJsonDocument(aliceToBob(kMessage)).toJson(QJsonDocument::Compact));
    ASSERT_TRUE(testing_support::waitUntil([&] { return lost->finished; }));
    // The client sees a transport error and not a status, so it cannot tell whether the message
    // was stored.
    EXPECT_NE(lost->errorAs<UrlError>(), nullptr);
    EXPECT_EQ(chat.storedSends(), 1);

    // Only one answer is lost, so this one arrives. It carries sequence 1 of the stored message,
    // and the message count stays at 1.
    const Answer again = sendMessage(kAlice, aliceToBob(kMessage));
    EXPECT_EQ(again.json().value(QLatin1StringView("sequence")).toInteger(), 1);
    EXPECT_EQ(chat.messages().size(), 1);
}

TEST_F(DevelopmentChatServiceMessagesTest, NthRequestFailsWithoutBeingCarriedOut) {
    // Counting starts at 1: the first POST goes through, the second gets the 503, and the third is
    // handled normally again.
    chat.failRequest(
        "POST", "/mobile/chat/messages", 2,
        DevelopmentChatService::error(503, QStringLiteral("unavailable"), QStringLiteral("Недоступно.")));
    EXPECT_EQ(sendMessage(kAlice, aliceToBob(kMessage)).status, 200);
    const QString second = ChatE2EE::canonicalUUID(QUuid::createUuid());
    EXPECT_EQ(sendMessage(kAlice, aliceToBob(second)).status, 503);
    EXPECT_EQ(chat.messages().size(), 1);
    // The same ID as the failed attempt is now stored as a new message, since the 503 left nothing
    // behind.
    EXPECT_EQ(sendMessage(kAlice, aliceToBob(second)).status, 200);
    EXPECT_EQ(chat.messages().size(), 2);
}

TEST_F(DevelopmentChatServiceMessagesTest, HeldRequestIsCarriedOutOnlyWhenLetThrough) {
    // The hold must be in place before the request starts, or the service could answer it at once.
    devservice::HeldRequest held = fake.hold("POST", "/mobile/chat/messages");
    const auto sending = start(kAlice, "POST", QStringLiteral("/mobile/chat/messages"),
                               QJsonDocument(aliceToBob(kMessage)).toJson(QJsonDocument::Compact));
    ASSERT_TRUE(held.waitForArrival());
    EXPECT_TRUE(chat.messages().isEmpty());
    // The message is stored by chat.answer, which runs here for the first time; release then hands
    // its result to the waiting client.
    held.release(chat.answer(held.request()));
    ASSERT_TRUE(testing_support::waitUntil([&] { return sending->finished; }));
    // Checked before `value` is read, which is only meaningful for a request that succeeded.
    ASSERT_TRUE(sending->ok());
    EXPECT_EQ(sending->value->status, 200);
    EXPECT_EQ(chat.messages().size(), 1);
}

} // namespace
