// Attachments on their way in: the sealed chunks of a blob are fetched one at a time, opened with the
// manifest's key and streamed into a private file of the account's opened-media folder, which is
// served only once its size and SHA-256 match the manifest.
//
// Opened media: <opened root>/<account>/<blob>-<name>; the earlier layout kept <opened root>/<name>.
#include "chat/store/ChatStore.h"

#include "chat/e2ee/ChatAttachmentCrypto.h"
#include "chat/e2ee/ChatCrypto.h"
#include "chat/e2ee/ChatE2EE.h"
#include "chat/media/ChatLegacyMediaAccess.h"
#include "chat/store/ChatAttachmentFiles.h"
#include "core/Errors.h"
#include "core/ThreadPool.h"
#include "live/LiveModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const QString kOwnerGone = QStringLiteral("Владелец защищённого вложения больше не открыт.");

struct OpenedMediaTarget {
    QString folder;
    QString destination;
    QString legacy; // the same name in the earlier shared layout
    bool mayCopyLegacy = false;
};

ChatLegacyMediaFingerprint fingerprint(const ChatE2EE::AttachmentManifest& manifest) {
    return ChatLegacyMediaFingerprint{manifest.blobID(), manifest.plaintextSize(),
                                      manifest.plaintextSHA256()};
}

// Where a manifest's plaintext lives for the store's account; creates the account folder. Throws
// the owner text when the tab's signed-in account is not the loaded one.
OpenedMediaTarget openedMediaTarget(const ChatStore& store, const ChatE2EE::AttachmentManifest& manifest) {
    const std::optional<QUuid>& loaded = store.loadedAccountID();
    const auto& snapshot = store.session().snapshot();
    if (!loaded || !snapshot) {
        throw LiveError(kOwnerGone);
    }
    const QUuid current = QUuid::fromString(snapshot->account.id);
    if (current.isNull() || current != *loaded) {
        throw LiveError(kOwnerGone);
    }
    const QString root = store.environment().openedMediaRoot;
    if (root.isEmpty()) {
        throw CodedError(ENOENT, QString::fromLocal8Bit(std::strerror(ENOENT)));
    }
    const QString name =
        ChatAttachmentFiles::openedMediaFileName(manifest.blobID(), manifest.kind(), manifest.filename());
    OpenedMediaTarget target;
    target.folder = QDir(root).filePath(ChatE2EE::canonicalUUID(*loaded));
    ChatAttachmentFiles::makePrivateFolders(target.folder);
    ChatAttachmentFiles::excludeFromBackup(target.folder);
    target.destination = QDir(target.folder).filePath(name);
    target.legacy = QDir(root).filePath(name);

    QList<ChatLegacyMediaFingerprint> kept;
    for (const PersistedSafetyMessage& message : store.persisted().safetyPlaintexts) {
        for (const ChatE2EE::AttachmentManifest& attachment : message.plaintext.attachments()) {
            kept.append(fingerprint(attachment));
        }
    }
    target.mayCopyLegacy = ChatLegacyMediaAccess::mayCopy(!store.session().profileID().has_value(), *loaded,
                                                          current, fingerprint(manifest), kept);
    return target;
}

[[noreturn]] void throwFileError(const QFileDevice& file) {
    throw CodedError(int(file.error()), file.errorString());
}

} // namespace

QCoro::Task<std::optional<QUrl>> ChatStore::attachmentURL(ChatE2EE::AttachmentManifest manifest) {
    const Staleness stale = staleness();
    const auto remembered = m_preparedDownloads.constFind(manifest.blobID());
    if (remembered != m_preparedDownloads.cend() && QFileInfo::exists(remembered->toLocalFile())) {
        co_return *remembered;
    }
    QUrl url;
    try {
        auto downloading = download(manifest);
        url = co_await std::move(downloading);
        // A result that arrives after a purge stays on disk but is not remembered.
        stale.check();
    } catch (...) {
        co_return std::nullopt;
    }
    m_preparedDownloads.insert(manifest.blobID(), url);
    co_return url;
}

QCoro::Task<void> ChatStore::openAttachment(ChatE2EE::AttachmentManifest manifest) {
    QPointer<ChatStore> self(this);
    auto locating = attachmentURL(std::move(manifest));
    const std::optional<QUrl> url = co_await std::move(locating);
    if (!self || !url || !m_environment.openFile) {
        co_return;
    }
    m_environment.openFile(*url);
}

QCoro::Task<QUrl> ChatStore::download(ChatE2EE::AttachmentManifest manifest, std::stop_token stop) {
    const Staleness stale = staleness(stop);
    const OpenedMediaTarget target = openedMediaTarget(*this, manifest);
    const std::uint64_t size = manifest.plaintextSize();
    const QByteArray digest = manifest.plaintextSHA256();

    // Whole-file reads and digests run on the pool: a file may be tens of megabytes.
    if (target.mayCopyLegacy && !QFileInfo::exists(target.destination)) {
        auto copying = async::runInThreadPool(
            [target, size, digest] {
                return ChatAttachmentFiles::copyIfMatching(target.legacy, target.destination, size, digest);
            },
            stop);
        (void)co_await std::move(copying);
        stale.check();
    }
    auto checking =
        async::runInThreadPool([path = target.destination, size,
                                digest] { return ChatAttachmentFiles::holdsExactly(path, size, digest); },
                               stop);
    const bool present = co_await std::move(checking);
    stale.check();
    if (present) {
        co_return QUrl::fromLocalFile(target.destination);
    }
    QFile::remove(target.destination);

    // The plaintext grows in a private temporary file that takes the destination's name only once
    // verified: a failed or stopped download leaves nothing, and two downloads of one blob never
    // write the same file.
    QTemporaryFile partial(QDir(target.folder).filePath(QStringLiteral(".partial-XXXXXX")));
    if (!partial.open()) {
        throwFileError(partial);
    }
    const QUuid blobID = manifest.blobID();
    const std::uint32_t count = manifest.chunkCount();
    ChatCrypto::Sha256 hasher;
    std::uint64_t written = 0;
    for (std::uint32_t index = 0; index < count; ++index) {
        auto fetching = m_session.chatDownloadChunk(blobID, int(index), stop);
        const QByteArray sealed = co_await std::move(fetching);
        stale.check();
        const QByteArray plaintext =
            ChatE2EE::openAttachmentChunk(sealed, manifest.key(), blobID, index, count);
        if (written + std::uint64_t(plaintext.size()) > size) {
            throw ChatE2EE::Failure::decryptionFailed();
        }
        hasher.update(plaintext);
        if (partial.write(plaintext) != plaintext.size()) {
            throwFileError(partial);
        }
        written += std::uint64_t(plaintext.size());
    }
    if (!partial.flush()) {
        throwFileError(partial);
    }
    partial.close();
    if (written != size || hasher.finish() != digest) {
        throw ChatE2EE::Failure::decryptionFailed();
    }
    if (std::rename(QFile::encodeName(partial.fileName()).constData(),
                    QFile::encodeName(target.destination).constData()) != 0) {
        const int code = errno;
        throw CodedError(code, QString::fromLocal8Bit(std::strerror(code)));
    }
    partial.setAutoRemove(false);
    co_return QUrl::fromLocalFile(target.destination);
}

QUrl ChatStore::openedMediaURL(const ChatE2EE::AttachmentManifest& manifest) const {
    const OpenedMediaTarget target = openedMediaTarget(*this, manifest);
    if (target.mayCopyLegacy && !QFileInfo::exists(target.destination)) {
        (void)ChatAttachmentFiles::copyIfMatching(target.legacy, target.destination, manifest.plaintextSize(),
                                                  manifest.plaintextSHA256());
    }
    return QUrl::fromLocalFile(target.destination);
}
