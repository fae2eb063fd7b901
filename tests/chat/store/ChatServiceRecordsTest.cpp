/*
 * Checks the JSON records exchanged with the chat service, in both directions. Answers from the
 * service are decoded from literal text: required keys must be present with the right type,
 * optional ones may be null or missing, and a bad value fails the entire answer. Request bodies
 * are encoded and their text is examined for key order, lower-case ids and defaults. One test goes
 * through a store client from the shared fixture, because the device label falls back to the
 * host's name.
 */
#include "ChatStoreFixture.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

using ChatRecords::BundleResponse;
using ChatRecords::MessagePage;

// Deliberately left without its closing brace, so that a test can append further keys to the
// device.
const QByteArray kDevice = R"({"device_id":"0f8e2d3c-4b5a-4968-8776-a5b4c3d2e1f0","protocol_version":1,)"
                           R"("identity_public_key":"k","signed_prekey_id":1,"signed_prekey":"p",)"
                           R"("signed_prekey_signature":"s","bundle_signature":"b","registry_version":1)";

// Closes the device, the list and the bundle after the given tail. The tail is either empty or
// starts with a comma, as in ,"revoked":false.
QByteArray bundleWith(const QByteArray& deviceTail) {
    return R"({"user_id":"u","identity_epoch":1,"root_public_key":"r","registry_version":1,"devices":[)" +
           kDevice + deviceTail + "}]}";
}

// Turns a DecodingError into false. Other exceptions are passed on and fail the test, so a refusal
// of the wrong kind is not mistaken for the expected one.
template <class F>
bool decodes(F decode) {
    try {
        decode();
        return true;
    } catch (const DecodingError&) {
        return false;
    }
}

} // namespace

TEST(ChatServiceRecordsTest, DeviceWithoutRevokedFailsTheWholeRegistry) {
    EXPECT_FALSE(decodes([] { static_cast<void>(BundleResponse::decode(bundleWith(""))); }));
    const BundleResponse ok = BundleResponse::decode(bundleWith(R"(,"revoked":false)"));
    // Stops the test here if the list is empty, before the first element is touched.
    ASSERT_EQ(ok.devices.size(), 1u);
    EXPECT_FALSE(ok.devices[0].revoked);
}

TEST(ChatServiceRecordsTest, NullAndMissingOptionalKeysReadAsAbsentAndExtraKeysAreIgnored) {
    const BundleResponse nulls = BundleResponse::decode(bundleWith(
        R"(,"revoked":false,"parent_device_id":null,"authorization_signature":null,"extra":{"a":1})"));
    EXPECT_FALSE(nulls.devices[0].parentDeviceID.has_value());
    EXPECT_FALSE(nulls.devices[0].authorizationSignature.has_value());
    // This one is missing from the document altogether, while the two above are present as null.
    // All three must read as absent.
    EXPECT_FALSE(nulls.devices[0].revocationRegistryVersion.has_value());
}

TEST(ChatServiceRecordsTest, MessagePageReadsSafetyAndCursorAsOptional) {
    // The three messages differ in one point: safety is missing, null, then true. The first two
    // must stay absent and not turn into false.
    const MessagePage page = MessagePage::decode(
        R"({"messages":[{"sequence":1,"client_message_id":"c","sender_user_id":"s","sender_device_id":"d",)"
        R"("ciphertext":"x"},{"sequence":2,"client_message_id":"c","sender_user_id":"s","sender_device_id":"d",)"
        R"("ciphertext":"x","safety":null},{"sequence":3,"client_message_id":"c","sender_user_id":"s",)"
        R"("sender_device_id":"d","ciphertext":"x","safety":true}],"has_more":false})");
    ASSERT_EQ(page.messages.size(), 3u);
    EXPECT_FALSE(page.messages[0].safety.has_value());
    EXPECT_FALSE(page.messages[1].safety.has_value());
    EXPECT_EQ(page.messages[2].safety, true);
    EXPECT_FALSE(page.nextCursor.has_value());
    // The missing next_cursor was accepted above, but has_more is required, so a page without it
    // is refused.
    EXPECT_FALSE(decodes([] { static_cast<void>(MessagePage::decode(R"({"messages":[]})")); }));
}

// A row holds the decode call itself, so one table can cover answers of different record types.
struct AnswerRow {
    const char* name;
    std::function<void()> decode;
    bool decodes;
};

class ChatServiceAnswerTest : public ::testing::TestWithParam<AnswerRow> {};

TEST_P(ChatServiceAnswerTest, DecodesOrFailsAsAWhole) {
    EXPECT_EQ(decodes(GetParam().decode), GetParam().decodes);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChatServiceAnswerTest,
    ::testing::Values(
        AnswerRow{"MutationNegative",
                  [] { static_cast<void>(ChatRecords::Mutation::decode(R"({"registry_version":-1})")); },
                  false},
        AnswerRow{"MutationString",
                  [] { static_cast<void>(ChatRecords::Mutation::decode(R"({"registry_version":"2"})")); },
                  false},
        AnswerRow{"MutationLargestUnsigned",
                  [] {
                      const auto mutation =
                          ChatRecords::Mutation::decode(R"({"registry_version":18446744073709551615})");
                      // Runs inside the row's function, so the value is checked when the test
                      // runs, along with the fact that decoding succeeds.
                      EXPECT_EQ(mutation.registryVersion, 18446744073709551615u);
                  },
                  true},
        AnswerRow{"MutationPastTheUnsignedRange",
                  [] {
                      // One more than the largest unsigned 64-bit value. A reader that went
                      // through a double could not tell it from the row before, since both round
                      // to the same number.
                      static_cast<void>(
                          ChatRecords::Mutation::decode(R"({"registry_version":18446744073709551616})"));
                  },
                  false},
        AnswerRow{"MutationIntegralFraction",
                  [] { static_cast<void>(ChatRecords::Mutation::decode(R"({"registry_version":2.0})")); },
                  false},
        AnswerRow{"MutationOk",
                  [] { static_cast<void>(ChatRecords::Mutation::decode(R"({"registry_version":2})")); },
                  true},
        AnswerRow{"ReceiptMissing", [] { static_cast<void>(ChatRecords::SendReceipt::decode("{}")); }, false},
        AnswerRow{"ReceiptNotJson", [] { static_cast<void>(ChatRecords::SendReceipt::decode("<html>")); },
                  false},
        AnswerRow{"ConversationsWithoutHasMore",
                  [] { static_cast<void>(ChatRecords::ConversationPage::decode(R"({"conversations":[]})")); },
                  false},
        AnswerRow{
            "ConversationSequenceNull",
            [] {
                // Null is accepted only for optional keys, and the sequence of a conversation is
                // not one of them.
                static_cast<void>(ChatRecords::ConversationPage::decode(
                    R"({"conversations":[{"peer_id":"p","last_message_sequence":null}],"has_more":false})"));
            },
            false},
        AnswerRow{"UploadStartWithoutState",
                  [] { static_cast<void>(ChatRecords::MediaStartResponse::decode(R"({"blob_id":"b"})")); },
                  false},
        AnswerRow{
            "RegistryEpochFraction",
            [] {
                static_cast<void>(BundleResponse::decode(
                    R"({"user_id":"u","identity_epoch":1.5,"root_public_key":"r","registry_version":1,"devices":[]})"));
            },
            false}),
    [](const ::testing::TestParamInfo<AnswerRow>& info) { return std::string(info.param.name); });

TEST(ChatServiceRecordsTest, SendBodyHasSortedKeysLowerCaseIdsAndEveryField) {
    ChatRecords::SendRequest request;
    // Given in upper case and with braces; the body must carry it in lower case and without them.
    request.recipientUserID = QUuid::fromString(QStringLiteral("{0F8E2D3C-4B5A-4968-8776-A5B4C3D2E1F0}"));
    request.clientMessageID = QUuid::createUuid();
    request.senderDeviceID = QUuid::createUuid();
    request.senderRegistryVersion = 3;
    request.recipientRegistryVersion = 4;
    request.envelopes = {ChatRecords::EnvelopeUpload{QUuid::createUuid(), QStringLiteral("a_b-c")}};
    const QByteArray body = request.encoded();
    const QList<QByteArray> order{
        "blob_ids",         "client_message_id",          "envelopes",
        "protocol_version", "recipient_registry_version", "recipient_user_id",
        "safety",           "sender_device_id",           "sender_registry_version"};
    // Position of the previous key. A key that is not found gives -1, which fails even in the
    // first round, where the bound is also -1.
    qsizetype at = 0;
    for (const QByteArray& key : order) {
        // The quotes are part of the search, so a name cannot match inside a longer one.
        const qsizetype found = body.indexOf('"' + key + '"');
        ASSERT_GT(found, at - 1) << key.toStdString();
        at = found;
    }
    // This list, safety and the protocol version were not set above, so the body must write their
    // defaults and not leave them out.
    EXPECT_TRUE(body.contains(R"("blob_ids":[])"));
    EXPECT_TRUE(body.contains(R"("safety":false)"));
    EXPECT_TRUE(body.contains(R"("protocol_version":1)"));
    EXPECT_TRUE(body.contains("0f8e2d3c-4b5a-4968-8776-a5b4c3d2e1f0"));
    // The keys inside an envelope are sorted as well.
    EXPECT_LT(body.indexOf("\"ciphertext\""), body.indexOf("\"recipient_device_id\""));
    // Lower-casing must change nothing. The sample ciphertext is lower-case itself, so only the
    // ids could make a difference.
    EXPECT_EQ(body, body.toLower().replace("a_b-c", "a_b-c")) << "no upper-case id";
}

TEST(ChatServiceRecordsTest, UploadStartBodyKeysAreSorted) {
    ChatRecords::MediaStartRequest request{QUuid::createUuid(), 800, QStringLiteral("h/h"), 786460, 2};
    const QByteArray body = request.encoded();
    // The upload id is random, so the body is checked up to that value and again after it. The end
    // also shows that the slash in the hash is not escaped.
    EXPECT_TRUE(body.startsWith(R"({"chunk_count":2,"client_upload_id":")")) << body.toStdString();
    EXPECT_TRUE(
        body.endsWith(R"("encrypted_chunk_size":786460,"encrypted_sha256":"h/h","encrypted_size":800})"))
        << body.toStdString();
}

TEST(ChatServiceRecordsTest, DeviceLabelIsCutToEightyUserPerceivedCharacters) {
    // A flag is one character made of two code points (four UTF-16 units).
    const QString flags = QString(QStringLiteral("🇷🇺")).repeated(100);
    const QString cut = ChatRecords::truncatedDeviceLabel(flags);
    // 80 flags are 320 UTF-16 units. Cutting at 80 units instead would leave only 20 flags.
    EXPECT_EQ(cut, QString(QStringLiteral("🇷🇺")).repeated(80));
    EXPECT_EQ(ChatRecords::truncatedDeviceLabel(QStringLiteral("short")), QStringLiteral("short"));
    // Exactly 80 characters is still within the limit and is returned whole.
    EXPECT_EQ(ChatRecords::truncatedDeviceLabel(QString(80, u'x')), QString(80, u'x'));
}

class ChatServiceRecordsStoreTest : public ChatStoreFixture {};

TEST_F(ChatServiceRecordsStoreTest, DeviceBodyLabelComesFromTheHostOrIsComputer) {
    ChatStoreClient& a = client(alice);
    const auto device = ChatE2EE::LocalDevice::create(a.accountID, 1);
    *a.hostName = QString(100, u'h');
    // No label is given, so it is taken from the host's name and cut to 80 characters like any
    // other.
    QJsonObject body = Peer::deviceJSON(*a.store, device.publicBundle(), std::nullopt);
    EXPECT_EQ(body.value("label").toString(), QString(80, u'h'));
    EXPECT_EQ(body.keys(), (QStringList{"bundle_signature", "device_id", "identity_public_key", "label",
                                        "protocol_version", "signed_prekey", "signed_prekey_id",
                                        "signed_prekey_signature"}));
    *a.hostName = std::nullopt;
    // The host name was changed after the first call, so this also shows that it is read anew each
    // time.
    EXPECT_EQ(Peer::deviceJSON(*a.store, device.publicBundle(), std::nullopt).value("label").toString(),
              QStringLiteral("Компьютер"));
    *a.hostName = QString();
    // An empty host name counts as none and gives the same default label.
    EXPECT_EQ(Peer::hostLabel(*a.store), QStringLiteral("Компьютер"));
    // A label given, even an empty one, is kept.
    EXPECT_EQ(Peer::deviceJSON(*a.store, device.publicBundle(), QString()).value("label").toString(),
              QString());
}

TEST(ChatServiceRecordsTest, DictionaryBodies) {
    const QUuid id = QUuid::fromString(QStringLiteral("0F8E2D3C-4B5A-4968-8776-A5B4C3D2E1F0"));
    // Compares the entire body, so the id must be lower-case and no other key may appear.
    EXPECT_EQ(ChatRecords::consumeBody(id),
              QByteArray(R"({"device_id":"0f8e2d3c-4b5a-4968-8776-a5b4c3d2e1f0"})"));
    const QJsonObject registration =
        QJsonDocument::fromJson(
            ChatRecords::registrationBody(2, 7, id, QByteArray(64, '\xff'), QJsonObject{{"x", 1}}))
            .object();
    // toInteger gives 0 for a value that is not a number, so this fails if the epoch is written as
    // a string.
    EXPECT_EQ(registration.value("identity_epoch").toInteger(), 2);
    EXPECT_EQ(registration.value("expected_registry_version").toInteger(), 7);
    EXPECT_EQ(registration.value("parent_device_id").toString(),
              QStringLiteral("0f8e2d3c-4b5a-4968-8776-a5b4c3d2e1f0"));
    // 64 bytes are 21 groups of three and one byte over: 21 * 4 + 2 = 86 characters of Base64
    // without padding. With padding it would be 88.
    EXPECT_EQ(registration.value("authorization_signature").toString().size(), 86);
    // The device object passed in is nested under its own key with its content kept.
    EXPECT_EQ(registration.value("device").toObject().value("x").toInt(), 1);
}
