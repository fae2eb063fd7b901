#pragma once

#include <QByteArray>
#include <QList>
#include <QUuid>

// The identity of one decrypted attachment, by which a file of the earlier shared opened-media
// folder is matched.
struct ChatLegacyMediaFingerprint {
    QUuid blobID;
    quint64 plaintextSize = 0;
    QByteArray plaintextSHA256;

    friend bool operator==(const ChatLegacyMediaFingerprint&, const ChatLegacyMediaFingerprint&) = default;
};

// Whether a file of the shared folder that earlier versions used may be taken over for an account.
// Outside the tab that keeps the single-account storage only attachments of kept one-time messages
// qualify, so one account never picks up another's opened files.
namespace ChatLegacyMediaAccess {

[[nodiscard]] bool mayCopy(bool isLegacyProfile, const QUuid& loadedAccountID, const QUuid& currentAccountID,
                           const ChatLegacyMediaFingerprint& requested,
                           const QList<ChatLegacyMediaFingerprint>& persistedSafety);

} // namespace ChatLegacyMediaAccess
