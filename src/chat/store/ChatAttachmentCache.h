#pragma once

#include "chat/e2ee/ChatAttachmentManifest.h"
#include "core/Staleness.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <optional>
#include <stop_token>

class ChatSession;

// The opened (decrypted) attachments of one account. A download fetches the sealed chunks of a blob
// one at a time; each chunk is opened with the manifest's key, hashed and appended to a private
// partial file on the thread pool, in chunk order, and the file takes its name only once its size
// and SHA-256 match the manifest. Opened files are remembered by blob until a purge; a download that
// makes its file after a purge began removes it again, so a purge leaves no plaintext behind.
//
// Opened media: <opened root>/<account>/<blob>-<name>; the earlier layout kept <opened root>/<name>.
class ChatAttachmentCache final {
public:
    // What the cache needs of its owner.
    class Host {
    public:
        virtual ~Host() = default;
        // Taken before a download's first wait: the owner gone, the token stopped or a purge.
        [[nodiscard]] virtual async::Staleness staleness(std::stop_token stop) const = 0;
        // The account whose state is loaded; none after a purge.
        [[nodiscard]] virtual const std::optional<QUuid>& loadedAccountID() const = 0;
        // The attachments of kept one-time messages: their files outlive a purge.
        [[nodiscard]] virtual QList<ChatE2EE::AttachmentManifest> keptSafetyMedia() const = 0;

    protected:
        Host() = default;
        Host(const Host&) = default;
        Host& operator=(const Host&) = default;
    };

    // `openedRoot`: the folder of opened media, one sub-folder per account.
    ChatAttachmentCache(Host& host, ChatSession& session, QString openedRoot);

    // The verified plaintext file, or none on any failure.
    QCoro::Task<std::optional<QUrl>> attachmentURL(ChatE2EE::AttachmentManifest manifest);
    // Downloads and verifies the plaintext unless its file already holds it. Throws.
    QCoro::Task<QUrl> download(ChatE2EE::AttachmentManifest manifest, std::stop_token stop = {});
    // Where the manifest's plaintext lives (copied from the earlier layout when allowed). Throws when the
    // signed-in account is not the loaded one.
    [[nodiscard]] QUrl openedMediaURL(const ChatE2EE::AttachmentManifest& manifest) const;

    // Removes the remembered files, except those of kept one-time messages, and forgets them all.
    void purge();
    // Removes the partial downloads in the loaded account's folder whose writer is gone (a run that
    // crashed or was killed mid-download); those that a running download writes, in this process or
    // another, stay. Verified files stay too: they serve the next request without a download.
    void removeAbandonedPartials();

private:
    friend class ChatStoreTestPeer;
    struct Target;
    class PartialPlaintext;

    [[nodiscard]] Target target(const ChatE2EE::AttachmentManifest& manifest) const;

    Host& m_host;
    ChatSession& m_session;
    const QString m_openedRoot;
    QHash<QUuid, QUrl> m_prepared; // blob -> verified plaintext file
};
