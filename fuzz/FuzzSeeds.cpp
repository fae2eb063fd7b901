#include "FuzzFixtures.h"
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

void write(const QString& root, const QString& target, const QString& name, const QByteArray& bytes) {
    QDir().mkpath(root + QLatin1Char('/') + target);
    QFile file(root + QLatin1Char('/') + target + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write seed");
    }
}

ChatE2EE::AttachmentManifest sampleManifest() {
    const ChatE2EE::EncryptedAttachment attachment = ChatE2EE::encryptAttachment(
        QByteArray(1000, 'a'), QUuid(QStringLiteral("5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d")),
        ChatE2EE::AttachmentKind::File, QStringLiteral("отчёт.pdf"), QStringLiteral("application/pdf"),
        std::nullopt, FuzzFixtures::seed(9, 'k'));
    return attachment.manifest;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: velarin_fuzz_seeds <dir>\n", stderr);
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    using namespace FuzzFixtures;
    try {
        const Conversation conversation;
        const ChatE2EE::MessagePlaintext withText(kMessageID, QStringLiteral("2024-06-11T08:30:00Z"),
                                                  QStringLiteral("Привет\n\"ok\""), std::nullopt, {});
        const ChatE2EE::MessagePlaintext withAll(
            kMessageID, QStringLiteral("2024-06-11T08:30:00.123Z"), QStringLiteral("x"),
            ChatE2EE::ReplyTarget{QUuid(QStringLiteral("6a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"))},
            {sampleManifest()}, true);

        write(root, QStringLiteral("envelope_open"), QStringLiteral("text"),
              ChatE2EE::seal(withText, conversation.toBob(), conversation.alice, conversation.bobDevice(),
                             seed(5, 'e'), QByteArrayView("0123456789ab"))
                  .encoded());
        write(root, QStringLiteral("envelope_open"), QStringLiteral("attachment"),
              ChatE2EE::seal(withAll, conversation.toBob(), conversation.alice, conversation.bobDevice(),
                             seed(6, 'e'), QByteArrayView("ba9876543210"))
                  .encoded());

        write(root, QStringLiteral("plaintext_decode"), QStringLiteral("text"), withText.canonicalJSON());
        write(root, QStringLiteral("plaintext_decode"), QStringLiteral("all"), withAll.canonicalJSON());

        write(root, QStringLiteral("manifest_decode"), QStringLiteral("file"),
              ChatE2EE::canonicalJsonBytes(sampleManifest().toJson()));

        const ChatE2EE::LocalDevice d1 = device(1, kAliceUser);
        const ChatE2EE::LocalDevice d2 = device(2, kAliceUser);
        const ChatE2EE::LocalDevice d3 = device(3, kAliceUser);
        write(root, QStringLiteral("pairing_decode"), QStringLiteral("request"),
              ChatPairing::request(d2, QStringLiteral("Ноутбук")).toUtf8());
        write(root, QStringLiteral("pairing_decode"), QStringLiteral("approval"),
              ChatPairing::approval(kAliceUser, kEpoch, d1.publicBundle().identityPublicKey(), 2,
                                    d1.authorizing(d2), QStringLiteral("Ноутбук"))
                  .toUtf8());

        const QByteArray root1 = d1.publicBundle().identityPublicKey();
        const ChatE2EE::RegistryDevice genesis(d1.publicBundle(), 1);
        const ChatE2EE::RegistryDevice second(d1.authorizing(d2), 2);
        const ChatE2EE::RegistryDevice third(d2.authorizing(d3), 3);
        const ChatE2EE::RegistryDevice thirdRevoked(third.bundle(), 3, d1.revoking(d3.deviceID(), 4));
        write(root, QStringLiteral("registry_verify"), QStringLiteral("genesis"),
              registryAnswerJson({root1, 1, {genesis}}));
        write(root, QStringLiteral("registry_verify"), QStringLiteral("chain"),
              registryAnswerJson({root1, 3, {genesis, second, third}}));
        write(root, QStringLiteral("registry_verify"), QStringLiteral("revoked"),
              registryAnswerJson({root1, 5, {genesis, second, thirdRevoked}}));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "seed generation failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
