/*
 * Generates the starting corpus: main takes a directory and runs one writer per group of targets,
 * and each seed ends up as a file at <dir>/<target>/<name>. The local writers call write()
 * directly, while the store, body decoder and LiveKit writers receive it wrapped in a SeedWriter.
 * Inputs are built with the program's own sealing, pairing and encoding code where such code
 * exists and are otherwise spelled out as text. Some targets read a leading control byte, which
 * their seeds prepend. Any failure is thrown and ends the run in main.
 */
#include "BodyDecoderSeeds.h"
#include "FuzzFixtures.h"
#include "LiveKitSignalSeeds.h"
#include "StoreSeeds.h"
#include "chat/e2ee/ChatAttachmentCrypto.h"
#include "chat/e2ee/ChatAttachmentManifest.h"
#include "chat/e2ee/ChatEnvelope.h"
#include "chat/e2ee/ChatPairing.h"
#include "chat/e2ee/ChatPlaintext.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>
#include <exception>
#include <stdexcept>

// Writes a small valid seed corpus for each fuzz target under the directory given.
namespace {

// Creates the target's directory on first use and replaces a seed of the same name, since opening
// with WriteOnly truncates. The result of mkpath is not looked at; a directory that could not be
// made shows up as a failed open. A byte count that differs from the input also throws.
void write(const QString& root, const QString& target, const QString& name, const QByteArray& bytes) {
    QDir().mkpath(root + QLatin1Char('/') + target);
    QFile file(root + QLatin1Char('/') + target + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write seed");
    }
}

// Account-data answers as the service writes them: every optional key present, absent or null,
// upper-case request ids, both date forms and an offset.
constexpr const char* kFullSnapshot = R"({
  "account": {"id": "u-1", "nickname": "Анна Петрова", "alias": null, "short_id": "A1",
              "contact_uuid": "c-1", "role": "admin"},
  "contacts": [{"id": "u-2", "nickname": "Boris", "alias": "Боря", "short_id": "B2", "contact_uuid": "c-2"},
               {"id": "u-3", "nickname": "Céline", "alias": "", "short_id": "C3", "contact_uuid": "c-3",
                "role": null, "unknown": [1, 2]}],
  "contact_requests": [{"id": "fr-1", "sender": {"id": "u-4", "nickname": "Dan", "short_id": "D4",
                                                 "contact_uuid": "c-4"}}],
  "requests": [
    {"id": "6A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "title": "Вход", "body": "Подтвердите вход",
     "status": "pending", "direction": "incoming", "created_at": "2024-06-11T08:30:00Z",
     "decided_at": null, "person": {"id": "u-2", "nickname": "Boris", "short_id": "B2", "contact_uuid": "c-2"}},
    {"id": "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "title": "t", "body": "", "status": "approved",
     "direction": "outgoing", "created_at": "2024-02-29T23:59:59.123456+05:30",
     "decided_at": "2024-03-01T00:00:00.5-01:00",
     "person": {"id": "u-3", "nickname": "Céline", "short_id": "C3", "contact_uuid": "c-3"}}
  ],
  "meta": {"contacts_has_more": true, "contact_requests_has_more": false, "requests_has_more": false}
})";
// The adjacent literals join into one line of JSON without whitespace. The optional alias, role
// and meta keys are absent and the three lists are empty, the opposite end from the full snapshot.
constexpr const char* kEmptySnapshot =
    R"({"account":{"id":"u-1","nickname":"A","short_id":"A1","contact_uuid":"c-1"},)"
    R"("contacts":[],"contact_requests":[],"requests":[]})";

// Encrypts 1000 bytes so that the manifest's fields come from a real encryption, then keeps the
// manifest and drops the rest. The attachment ID and seed are fixed. The name and media type can
// be replaced to place special characters in them.
ChatE2EE::AttachmentManifest sampleManifest(const QString& filename = QStringLiteral("отчёт.pdf"),
                                            const QString& mediaType = QStringLiteral("application/pdf")) {
    const ChatE2EE::EncryptedAttachment attachment = ChatE2EE::encryptAttachment(
        QByteArray(1000, 'a'), QUuid(QStringLiteral("5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d")),
        ChatE2EE::AttachmentKind::File, filename, mediaType, std::nullopt, FuzzFixtures::seed(9, 'k'));
    return attachment.manifest;
}

// A byte-order mark at the start of a text and right after an escape, where the reader starts a
// new run of raw bytes.
const QString kMark(QChar(0xFEFF));

// Sealed messages and what they carry: texts, replies, attachment manifests.
void writeMessageSeeds(const QString& root) {
    using namespace FuzzFixtures;
    const Conversation conversation;
    // The line break and the quotes must be escaped in JSON, and the Cyrillic letters take two
    // bytes each in UTF-8.
    const ChatE2EE::MessagePlaintext withText(kMessageID, QStringLiteral("2024-06-11T08:30:00Z"),
                                              QStringLiteral("Привет\n\"ok\""), std::nullopt, {});
    // Fills the parts the first message leaves empty: fractional seconds, a reply target, an
    // attachment and the trailing flag.
    const ChatE2EE::MessagePlaintext withAll(
        kMessageID, QStringLiteral("2024-06-11T08:30:00.123Z"), QStringLiteral("x"),
        ChatE2EE::ReplyTarget{QUuid(QStringLiteral("6a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"))},
        {sampleManifest()}, true);

    // The message ID in the plaintext and the one in the route are both kMessageID. Seed and
    // twelve-byte argument are fixed values, not drawn afresh on each run.
    write(root, QStringLiteral("envelope_open"), QStringLiteral("text"),
          ChatE2EE::seal(withText, conversation.toBob(), conversation.alice, conversation.bobDevice(),
                         seed(5, 'e'), QByteArrayView("0123456789ab"))
              .encoded());
    // Takes another seed, and the twelve bytes in reverse order, so the two envelopes share
    // neither argument.
    write(root, QStringLiteral("envelope_open"), QStringLiteral("attachment"),
          ChatE2EE::seal(withAll, conversation.toBob(), conversation.alice, conversation.bobDevice(),
                         seed(6, 'e'), QByteArrayView("ba9876543210"))
              .encoded());

    write(root, QStringLiteral("plaintext_decode"), QStringLiteral("text"), withText.canonicalJSON());
    write(root, QStringLiteral("plaintext_decode"), QStringLiteral("all"), withAll.canonicalJSON());
    // The text is mark, "hi", line break, mark. The line break becomes an escape in the JSON,
    // which puts the second mark directly behind it; the file name starts with a mark as well.
    write(root, QStringLiteral("plaintext_decode"), QStringLiteral("byte_order_mark"),
          ChatE2EE::MessagePlaintext(kMessageID, QStringLiteral("2024-06-11T08:30:00Z"),
                                     kMark + QStringLiteral("hi\n") + kMark, std::nullopt,
                                     {sampleManifest(kMark + QStringLiteral("a.pdf"))})
              .canonicalJSON());

    write(root, QStringLiteral("manifest_decode"), QStringLiteral("file"),
          ChatE2EE::canonicalJsonBytes(sampleManifest().toJson()));
    write(root, QStringLiteral("manifest_decode"), QStringLiteral("byte_order_mark"),
          ChatE2EE::canonicalJsonBytes(
              sampleManifest(kMark + QStringLiteral("a.pdf"), kMark + QStringLiteral("application/pdf"))
                  .toJson()));
}

// Pairing messages and device registries: a genesis, a chain and a revoked device.
void writeDeviceSeeds(const QString& root) {
    using namespace FuzzFixtures;
    // All three devices belong to one user, because they are to authorize each other within a
    // single registry.
    const ChatE2EE::LocalDevice d1 = device(1, kAliceUser);
    const ChatE2EE::LocalDevice d2 = device(2, kAliceUser);
    const ChatE2EE::LocalDevice d3 = device(3, kAliceUser);
    write(root, QStringLiteral("pairing_decode"), QStringLiteral("request"),
          ChatPairing::request(d2, QStringLiteral("Ноутбук")).toUtf8());
    // The approval carries d2's bundle as authorized by d1, next to the root identity key that d1
    // also provides.
    write(root, QStringLiteral("pairing_decode"), QStringLiteral("approval"),
          ChatPairing::approval(kAliceUser, kEpoch, d1.publicBundle().identityPublicKey(), 2,
                                d1.authorizing(d2), QStringLiteral("Ноутбук"))
              .toUtf8());

    const QByteArray root1 = d1.publicBundle().identityPublicKey();
    const ChatE2EE::RegistryDevice genesis(d1.publicBundle(), 1);
    // Each device vouches for the next: d1 authorizes d2 at version 2 and d2 authorizes d3 at
    // version 3. Checking d3 therefore leads through d2 to the root, not straight to it.
    const ChatE2EE::RegistryDevice second(d1.authorizing(d2), 2);
    const ChatE2EE::RegistryDevice third(d2.authorizing(d3), 3);
    // Reuses the bundle and version of the third entry and adds a revocation with number 4. It is
    // signed by d1, the root, although d2 was the one that authorized d3.
    const ChatE2EE::RegistryDevice thirdRevoked(third.bundle(), 3, d1.revoking(d3.deviceID(), 4));
    write(root, QStringLiteral("registry_verify"), QStringLiteral("genesis"),
          registryAnswerJson({root1, 1, {genesis}}));
    write(root, QStringLiteral("registry_verify"), QStringLiteral("chain"),
          registryAnswerJson({root1, 3, {genesis, second, third}}));
    write(root, QStringLiteral("registry_verify"), QStringLiteral("revoked"),
          registryAnswerJson({root1, 5, {genesis, second, thirdRevoked}}));
}

// Dates in every form the service writes and whole account snapshots.
void writeAccountSeeds(const QString& root) {
    // Offsets push some dates over a boundary. 0001-01-01T00:00:00+00:01 is one minute before year
    // 1 in UTC, and 9999-12-31T23:59:59.999-00:30 falls in year 10000. The last has seven fraction
    // digits, and its offset moves 23:00 on 31 December to 22:59 on 1 January 2024. 29 February
    // 2024 is a leap day.
    const char* const dates[] = {
        "2024-06-11T08:30:00Z",      "2024-06-11T08:30:00.123Z",      "2024-02-29T23:59:59.9+14:00",
        "0001-01-01T00:00:00+00:01", "9999-12-31T23:59:59.999-00:30", "2023-12-31T23:00:00.1234567-23:59",
    };
    int index = 0;
    for (const char* date : dates) {
        // The increment comes first, so the six files are named 1 to 6.
        write(root, QStringLiteral("date_parse"), QString::number(++index), QByteArray(date));
    }

    write(root, QStringLiteral("snapshot_decode"), QStringLiteral("full"), QByteArray(kFullSnapshot));
    write(root, QStringLiteral("snapshot_decode"), QStringLiteral("empty"), QByteArray(kEmptySnapshot));
}

// The call layer's answers: the first byte picks the reader.
void writeCallSeeds(const QString& root) {
    // Kept without a selector byte so that the same object can also be placed inside the list
    // seed.
    const QByteArray call =
        R"({"id":"c0000000-0000-4000-8000-000000000001",)"
        R"("client_call_id":"e0000000-0000-4000-8000-000000000001",)"
        R"("caller_user_id":"b0000000-0000-4000-8000-000000000002",)"
        R"("callee_user_id":"a0000000-0000-4000-8000-000000000001",)"
        R"("media_kind":"audio","state":"accepted",)"
        R"("caller_device_id":"b0000000-0000-4000-8000-0000000000d2",)"
        R"("accepted_by_device_id":"a0000000-0000-4000-8000-0000000000d1",)"
        R"("created_at":"2026-12-01T11:59:30Z","accepted_at":"2026-12-01T11:59:40.250Z"})";
    // The selector is built as a one-byte array because a C string starting with '\0' would be
    // taken as empty. Joining arrays keeps the zero byte.
    write(root, QStringLiteral("call_records"), QStringLiteral("call"), QByteArray(1, '\0') + call);
    write(root, QStringLiteral("call_records"), QStringLiteral("list"),
          QByteArray(1, '\1') + R"({"calls":[)" + call + "]}");
    write(root, QStringLiteral("call_records"), QStringLiteral("pointer"),
          QByteArray(1, '\2') + R"({"call_id":"c0000000-0000-4000-8000-000000000001"})");
    write(root, QStringLiteral("call_records"), QStringLiteral("grant"),
          QByteArray(1, '\3') +
              R"({"provider":"livekit","endpoint":"wss://media.velarin.invalid/","room":"r","token":"t",)"
              R"("expires_at":"2026-12-01T12:10:00Z"})");
    // The largest unsigned 64-bit value, 2^64 - 1; one more would no longer fit.
    write(root, QStringLiteral("call_records"), QStringLiteral("position"),
          QByteArray(1, '\5') + "18446744073709551615");
    // No selector byte here: the input starts with the JSON itself. The epoch is again the 64-bit
    // maximum.
    write(root, QStringLiteral("pairing_inbox"), QStringLiteral("empty"),
          QByteArray(R"({"requests":[],"identity_epoch":18446744073709551615})"));
    // The selector, five header bytes and 32 filler bytes make 38 bytes in all.
    write(root, QStringLiteral("call_envelope"), QStringLiteral("frame"),
          QByteArray(1, '\1') + QByteArray::fromHex("0000000100") + QByteArray(32, '\x07'));
    // The call event stream: the first byte sets the piece length the target also tries.
    write(root, QStringLiteral("call_event_stream"), QStringLiteral("events"),
          QByteArray(1, '\7') + ": keep-alive\r\nid: 41\r\nevent: call.ringing\r\n"
                                "data: {\"call_id\":\"c1\"}\r\n\r\nid:42\nevent:realtime.reset\ndata\n"
                                "data: \xd0\xb6\n\rretry: 5\n\nid: 43\n\n");
    // Lines end in a lone CR throughout, so a reader cannot tell at the end of a piece whether an
    // LF will follow.
    write(root, QStringLiteral("call_event_stream"), QStringLiteral("cut"),
          QByteArray(1, '\0') + "id: 18446744073709551615\revent: call.ended\rdata: {}\r\r");
}

// Answer heads and bodies: the first byte seeds the cuts (its low bit: an answer to HEAD).
void writeHttpSeeds(const QString& root) {
    // The body {"ok":true} is exactly the 11 bytes announced.
    write(root, QStringLiteral("response_head"), QStringLiteral("length"),
          QByteArray(1, '\2') + "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
                                "\r\n{\"ok\":true}");
    // An interim 100 answer comes before the real one. The chunk has an extension and a trailer
    // field follows the last chunk; the closing "HTTP/1.1" is left over after the complete answer.
    write(root, QStringLiteral("response_head"), QStringLiteral("chunked"),
          QByteArray(1, '\4') +
              "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
              "\r\n5;x=y\r\nhello\r\n0\r\nX-Trailer: t\r\n\r\nHTTP/1.1");
    // Bare LF line ends and no length, so the body runs until the connection closes.
    write(root, QStringLiteral("response_head"), QStringLiteral("close_delimited"),
          QByteArray(1, '\6') + "HTTP/1.0 404 Not Found\nConnection: close\n\nnot found");
    // The first byte is 1, so its low bit marks an answer to HEAD: a length of 5 is stated and no
    // body follows.
    write(root, QStringLiteral("response_head"), QStringLiteral("head_answer"),
          QByteArray(1, '\1') + "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n");
    // The line starting with a space continues the value of X-A.
    write(root, QStringLiteral("response_head"), QStringLiteral("folded"),
          QByteArray(1, '\0') + "HTTP/1.1 200 OK\r\nX-A: a\r\n b\r\n\r\n");
}

// Message texts with links of every kind the finder knows.
void writeLinkSeeds(const QString& root) {
    // The second link contains brackets and also stands in brackets, so the finder must keep the
    // ")" of "A_(b)" and leave the outer one and the full stop.
    write(root, QStringLiteral("link_detector"), QStringLiteral("web"),
          QStringLiteral("см. https://example.com/a%20b?q=1#c, и (https://en.wiki.org/A_(b)).").toUtf8());
    write(
        root, QStringLiteral("link_detector"), QStringLiteral("mail"),
        QStringLiteral("пиши anna.k+chat@почта.рф или mailto:boris@example.com; www.example.org!").toUtf8());
    // Percent escapes that spell Cyrillic letters inside quotation marks, then file: and app:
    // addresses within a code block.
    write(root, QStringLiteral("link_detector"), QStringLiteral("escapes"),
          QStringLiteral("«https://ru.wiki.org/%D0%BF%D1%80%D0%B8» ```\nfile:///etc/x app://open?x=1\n```")
              .toUtf8());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: velarin_fuzz_seeds <dir>\n", stderr);
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    try {
        writeMessageSeeds(root);
        writeDeviceSeeds(root);
        writeAccountSeeds(root);
        writeCallSeeds(root);
        writeHttpSeeds(root);
        writeLinkSeeds(root);

        // Captures root by reference, so the writer must not be used after main's root is gone.
        const SeedWriter writer = [&root](const QString& target, const QString& name,
                                          const QByteArray& bytes) { write(root, target, name, bytes); };
        writeStoreSeeds(writer);
        writeBodyDecoderSeeds(writer);
        writeLiveKitSignalSeeds(writer);
    } catch (const std::exception& e) {
        // Seeds written before the failure stay on disk, so exit code 1 can leave a partial
        // corpus. Wrong usage returns 2.
        std::fprintf(stderr, "seed generation failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
