#pragma once

// Shared by the attachment tests of the store: files of known bytes, the folders they end up in, and a
// fixture of two ready clients (Alice a, Bob b).

#include "ChatStoreFixture.h"

#include "chat/e2ee/ChatAttachmentCrypto.h"
#include "chat/e2ee/ChatCrypto.h"
#include "chat/store/ChatAttachmentFiles.h"
#include "core/Errors.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <sys/stat.h>

using devservice::DevelopmentChatService;
using devservice::Response;
using testing_support::waitUntil;

namespace attachment_support {

inline const QByteArray kUploadsPath = "/mobile/chat/media/uploads";
inline const QByteArray kUploadPartsPath = "/mobile/chat/media/uploads/*";
inline const QByteArray kBlobsPath = "/mobile/chat/media/blobs/*";

// The requests whose path starts with `prefix` (the part of a route pattern before its "*"), in order;
// an empty method matches every method.
inline QList<devservice::RecordedRequest> requestsUnder(const devservice::DevelopmentService& fake,
                                                        const QByteArray& method, QByteArray prefix) {
    prefix.chop(prefix.endsWith('*') ? 1 : 0);
    QList<devservice::RecordedRequest> found;
    for (const devservice::RecordedRequest& request : fake.requests()) {
        if ((method.isEmpty() || request.method == method) && request.path.startsWith(prefix)) {
            found.append(request);
        }
    }
    return found;
}
inline constexpr qint64 kChunk = 786432;
inline const QString kFileChanged = QStringLiteral("Файл изменился во время шифрования.");
inline const QString kTooLarge = QStringLiteral("Вложение превышает допустимый размер.");
inline const QString kBlobRenamed = QStringLiteral("Сервер изменил идентификатор зашифрованного вложения.");
inline const QString kNotAccepted = QStringLiteral("Сервер не принял зашифрованное вложение.");
inline const QString kOwnerGone = QStringLiteral("Владелец защищённого вложения больше не открыт.");

inline unsigned modeOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return 0xffff;
    }
    return status.st_mode & 07777;
}

// Bytes that differ from chunk to chunk, so a chunk served in another's place shows.
inline QByteArray pattern(qint64 size, char salt = 0) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        bytes[i] = char((i * 131 + i / kChunk * 7 + salt) & 0xff);
    }
    return bytes;
}

// Every file under `folder`, relative to it.
inline QStringList filesUnder(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.append(QDir(folder).relativeFilePath(it.next()));
    }
    files.sort();
    return files;
}

inline bool isDecryptionFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ChatE2EE::Failure& failure) {
        return failure.failureCase() == ChatE2EE::Failure::Case::DecryptionFailed;
    } catch (...) {
        return false;
    }
}

} // namespace attachment_support

using namespace attachment_support;

class ChatStoreAttachmentTest : public ChatStoreFixture {
protected:
    void SetUp() override {
        a = &client(alice);
        b = &client(bob);
        ready(*a);
        ready(*b);
        fake.clearRequests();
    }

    // A pending attachment over a new file of `bytes`; `declared` overrides the size it claims.
    ChatPendingAttachment attachment(const QByteArray& bytes,
                                     ChatPendingMediaKind kind = ChatPendingMediaKind::file,
                                     std::optional<qint64> declared = std::nullopt,
                                     std::optional<int> duration = std::nullopt) {
        const QString path = QDir(drafts.path()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        return ChatPendingAttachment{QUuid::createUuid(),
                                     kind,
                                     QUrl::fromLocalFile(path),
                                     QStringLiteral("доклад.pdf"),
                                     QStringLiteral("application/pdf"),
                                     declared.value_or(bytes.size()),
                                     duration};
    }

    // An attachment whose file does not exist: any read of it fails.
    ChatPendingAttachment absent(ChatPendingMediaKind kind, qint64 declared) {
        return ChatPendingAttachment{
            QUuid::createUuid(),
            kind,
            QUrl::fromLocalFile(QDir(drafts.path()).filePath(QStringLiteral("missing"))),
            QStringLiteral("x"),
            QStringLiteral("application/octet-stream"),
            declared,
            std::nullopt};
    }

    testing_support::Outcome<QList<ChatE2EE::AttachmentManifest>> upload(ChatStoreClient& c,
                                                                         QList<ChatPendingAttachment> list) {
        return run(Peer::prepareAndUpload(*c.store, std::move(list)));
    }

    // One uploaded blob of `bytes` by a, its manifest.
    ChatE2EE::AttachmentManifest uploaded(const QByteArray& bytes) {
        const auto done = upload(*a, {attachment(bytes)});
        EXPECT_TRUE(done.ok()) << errorOf(done).toStdString();
        fake.clearRequests();
        return done.value
                   ? done.value->first()
                   : ChatE2EE::encryptAttachment("", std::nullopt, ChatE2EE::AttachmentKind::File).manifest;
    }

    [[nodiscard]] QString accountFolder(const ChatStoreClient& c) const {
        return QDir(c.openedRoot()).filePath(ChatE2EE::canonicalUUID(c.accountID));
    }

    // The store over the same session and keychain with a changed environment, made ready again.
    void rebuild(ChatStoreClient& c, const std::function<void(ChatStore::Environment&)>& change) {
        c.store.reset();
        ChatStore::Environment environment;
        environment.keychain = c.keychain;
        environment.clock = &clock;
        environment.uploadChunkRoot = c.uploadRoot();
        environment.openedMediaRoot = c.openedRoot();
        change(environment);
        c.store = std::make_unique<ChatStore>(*c.session, std::move(environment));
        ready(c);
        fake.clearRequests();
    }

    QTemporaryDir drafts;
    ChatStoreClient* a = nullptr;
    ChatStoreClient* b = nullptr;
};
