#include "chat/store/ChatAttachmentCache.h"

#include "chat/e2ee/ChatAttachmentCrypto.h"
#include "chat/e2ee/ChatCrypto.h"
#include "chat/e2ee/ChatE2EE.h"
#include "chat/media/ChatLegacyMediaAccess.h"
#include "chat/store/ChatAttachmentFiles.h"
#include "chat/store/ChatPartialFile.h"
#include "core/Errors.h"
#include "core/ThreadPool.h"
#include "live/ChatSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

const QString kOwnerGone = QStringLiteral("Владелец защищённого вложения больше не открыт.");

ChatLegacyMediaFingerprint fingerprint(const ChatE2EE::AttachmentManifest& manifest) {
    return ChatLegacyMediaFingerprint{manifest.blobID(), manifest.plaintextSize(),
                                      manifest.plaintextSHA256()};
}

void removeFileQuietly(const QUrl& url) {
    if (url.isLocalFile()) {
        QFile::remove(url.toLocalFile());
    }
}

} // namespace

// A download's plaintext as it grows in a private partial file. Only one thread works on it at a
// time: each step runs on the pool while the download awaits it.
class ChatAttachmentCache::PartialPlaintext final {
public:
    PartialPlaintext(const QString& folder, const ChatE2EE::AttachmentManifest& manifest)
        : m_file(folder)
        , m_key(manifest.key())
        , m_blobID(manifest.blobID())
        , m_count(manifest.chunkCount())
        , m_size(manifest.plaintextSize())
        , m_digest(manifest.plaintextSHA256()) {}

    // Opens, hashes and writes chunk `index`; chunks come in order.
    void append(QByteArrayView sealed, std::uint32_t index) {
        ChatE2EE::openAttachmentChunkInto(sealed, m_key, m_blobID, index, m_count, m_plaintext);
        if (m_written + std::uint64_t(m_plaintext.size()) > m_size) {
            throw ChatE2EE::Failure::decryptionFailed();
        }
        m_hasher.update(m_plaintext);
        m_file.write(m_plaintext);
        m_written += std::uint64_t(m_plaintext.size());
    }

    // Checks the whole plaintext and gives the file the destination's name.
    void finish(const QString& destination) {
        if (m_written != m_size || m_hasher.finish() != m_digest) {
            throw ChatE2EE::Failure::decryptionFailed();
        }
        m_file.commit(destination);
    }

private:
    ChatPartialFile m_file;
    const ChatCrypto::SecretBytes m_key;
    const QUuid m_blobID;
    const std::uint32_t m_count;
    const std::uint64_t m_size;
    const QByteArray m_digest;
    ChatCrypto::Sha256 m_hasher;
    std::uint64_t m_written = 0;
    QByteArray m_plaintext; // one chunk's, reused
};

struct ChatAttachmentCache::Target {
    QString folder;
    QString destination;
    QString legacy; // the same name in the earlier shared layout
    bool mayCopyLegacy = false;
    bool kept = false; // an attachment of a kept one-time message: its file outlives a purge
};

namespace {

// After a wait in which a download made its file: a purge meanwhile could not see that file, so it
// goes here (unless a purge would have kept it), and the download ends as stale.
void removeIfStale(const async::Staleness& stale, const QString& destination, bool kept) {
    if (stale.isCurrent()) {
        return;
    }
    if (!kept) {
        QFile::remove(destination);
    }
    throw CancellationError();
}

} // namespace

ChatAttachmentCache::ChatAttachmentCache(Host& host, ChatSession& session, QString openedRoot)
    : m_host(host)
    , m_session(session)
    , m_openedRoot(std::move(openedRoot)) {}

// Creates the account folder. Throws the owner text when the tab's signed-in account is not the
// loaded one.
ChatAttachmentCache::Target ChatAttachmentCache::target(const ChatE2EE::AttachmentManifest& manifest) const {
    const std::optional<QUuid>& loaded = m_host.loadedAccountID();
    const auto& snapshot = m_session.snapshot();
    if (!loaded || !snapshot) {
        throw LiveError(kOwnerGone);
    }
    const QUuid current = QUuid::fromString(snapshot->account.id);
    if (current.isNull() || current != *loaded) {
        throw LiveError(kOwnerGone);
    }
    if (m_openedRoot.isEmpty()) {
        throw CodedError(ENOENT, QString::fromLocal8Bit(std::strerror(ENOENT)));
    }
    const QString name =
        ChatAttachmentFiles::openedMediaFileName(manifest.blobID(), manifest.kind(), manifest.filename());
    Target target;
    target.folder = QDir(m_openedRoot).filePath(ChatE2EE::canonicalUUID(*loaded));
    ChatAttachmentFiles::makePrivateFolders(target.folder);
    ChatAttachmentFiles::excludeFromBackup(target.folder);
    target.destination = QDir(target.folder).filePath(name);
    target.legacy = QDir(m_openedRoot).filePath(name);

    QList<ChatLegacyMediaFingerprint> kept;
    for (const ChatE2EE::AttachmentManifest& attachment : m_host.keptSafetyMedia()) {
        kept.append(fingerprint(attachment));
        target.kept = target.kept || attachment.blobID() == manifest.blobID();
    }
    target.mayCopyLegacy = ChatLegacyMediaAccess::mayCopy(!m_session.profileID().has_value(), *loaded,
                                                          current, fingerprint(manifest), kept);
    return target;
}

QCoro::Task<std::optional<QUrl>> ChatAttachmentCache::attachmentURL(ChatE2EE::AttachmentManifest manifest) {
    const async::Staleness stale = m_host.staleness({});
    const auto remembered = m_prepared.constFind(manifest.blobID());
    if (remembered != m_prepared.cend() && QFileInfo::exists(remembered->toLocalFile())) {
        co_return *remembered;
    }
    QUrl url;
    try {
        auto downloading = download(manifest);
        url = co_await std::move(downloading);
        // A download that ended after a purge has removed its file already; none is remembered.
        stale.check();
    } catch (...) {
        co_return std::nullopt;
    }
    m_prepared.insert(manifest.blobID(), url);
    co_return url;
}

QCoro::Task<QUrl> ChatAttachmentCache::download(ChatE2EE::AttachmentManifest manifest, std::stop_token stop) {
    const async::Staleness stale = m_host.staleness(stop);
    const Target target = this->target(manifest);
    const std::uint64_t size = manifest.plaintextSize();
    const QByteArray digest = manifest.plaintextSHA256();

    // Whole-file reads and digests run on the pool: a file may be tens of megabytes.
    if (target.mayCopyLegacy && !QFileInfo::exists(target.destination)) {
        // Awaited to its end, stopped or not: the copy it makes is removed below when stale.
        auto copying = async::runInThreadPool(
            [target, size, digest] {
                return ChatAttachmentFiles::copyIfMatching(target.legacy, target.destination, size, digest);
            },
            std::stop_token());
        const bool copied = co_await std::move(copying);
        if (copied) {
            removeIfStale(stale, target.destination, target.kept);
        }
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

    // The plaintext grows in a private partial file that takes the destination's name only once
    // verified: a failed or stopped download leaves nothing, and two downloads of one blob never
    // write the same file. Each pool step is awaited to its end (it works on the file, which goes
    // with this frame), so a stop takes effect between chunks.
    const auto partial = std::make_shared<PartialPlaintext>(target.folder, manifest);
    const QUuid blobID = manifest.blobID();
    const std::uint32_t count = manifest.chunkCount();
    for (std::uint32_t index = 0; index < count; ++index) {
        auto fetching = m_session.chatDownloadChunk(blobID, int(index), stop);
        QByteArray sealed = co_await std::move(fetching);
        stale.check();
        auto appending = async::runInThreadPool(
            [partial, sealed = std::move(sealed), index] { partial->append(sealed, index); },
            std::stop_token());
        co_await std::move(appending);
        stale.check();
    }
    auto finishing = async::runInThreadPool(
        [partial, destination = target.destination] { partial->finish(destination); }, std::stop_token());
    co_await std::move(finishing);
    removeIfStale(stale, target.destination, target.kept);
    co_return QUrl::fromLocalFile(target.destination);
}

QUrl ChatAttachmentCache::openedMediaURL(const ChatE2EE::AttachmentManifest& manifest) const {
    const Target target = this->target(manifest);
    if (target.mayCopyLegacy && !QFileInfo::exists(target.destination)) {
        (void)ChatAttachmentFiles::copyIfMatching(target.legacy, target.destination, manifest.plaintextSize(),
                                                  manifest.plaintextSHA256());
    }
    return QUrl::fromLocalFile(target.destination);
}

// Media of kept one-time messages stay on disk: the next start shows those messages again.
void ChatAttachmentCache::purge() {
    QSet<QUuid> keep;
    for (const ChatE2EE::AttachmentManifest& manifest : m_host.keptSafetyMedia()) {
        keep.insert(manifest.blobID());
    }
    for (auto it = m_prepared.cbegin(); it != m_prepared.cend(); ++it) {
        if (!keep.contains(it.key())) {
            removeFileQuietly(it.value());
        }
    }
    m_prepared.clear();
}

void ChatAttachmentCache::removeAbandonedPartials() {
    const std::optional<QUuid>& loaded = m_host.loadedAccountID();
    if (loaded && !m_openedRoot.isEmpty()) {
        ChatPartialFile::removeAbandoned(QDir(m_openedRoot).filePath(ChatE2EE::canonicalUUID(*loaded)));
    }
}
