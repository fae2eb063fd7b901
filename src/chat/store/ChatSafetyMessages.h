#pragma once

#include "chat/e2ee/ChatAttachmentManifest.h"
#include "chat/e2ee/ChatPlaintext.h"
#include "chat/store/ChatDisplayedMessage.h"
#include "chat/store/ChatPageIntake.h"
#include "chat/store/ChatPersistedState.h"
#include "chat/store/ChatSendQueue.h"
#include "core/Staleness.h"

#include <QList>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <stop_token>

class ChatAttachmentCache;
class ChatServiceChannel;
class ChatTrust;

// One-time messages of one account, as this computer keeps them: the plaintext in the trust state,
// the media in the opened-media folder, where a purge leaves them. A received one is consumed on the
// service only once all of it is on disk:
//
//   receive: download every attachment -> keep plaintext, mark seen -> save -> consume -> save
//   send:    copy the sender's own files (checked against the manifests) -> keep plaintext -> save
//
// Main thread only, inside the store whose channel judges staleness.
class ChatSafetyMessages final {
public:
    ChatSafetyMessages(ChatServiceChannel& channel, ChatTrust& trust, ChatAttachmentCache& attachments);

    // The receive rule inside a page load: download ahead, keep, then consume; once only. `stale` is
    // the load's.
    QCoro::Task<void> receive(QUuid peerID, ChatPageIntake::Envelope envelope,
                              ChatE2EE::MessagePlaintext plaintext, QUuid deviceID, async::Staleness stale,
                              std::stop_token stop);
    // A sent one-time message was stored under `sequence`: its sender keeps its own copy.
    QCoro::Task<void> keepSent(ChatSendQueue::PendingSend pending, ChatE2EE::MessagePlaintext plaintext,
                               qint64 sequence, std::stop_token stop);
    // Keeps the sender's own copy of one attachment; the copy and its digest run off the main thread.
    QCoro::Task<void> installSentMedia(QUrl from, ChatE2EE::AttachmentManifest manifest,
                                       std::stop_token stop = {});
    QCoro::Task<void> consume(qint64 sequence, QUuid deviceID, std::stop_token stop);

    // The attachments of kept messages: their files outlive a purge.
    [[nodiscard]] QList<ChatE2EE::AttachmentManifest> keptMedia() const;
    // How a kept message is shown.
    [[nodiscard]] static ChatDisplayedMessage shownMessage(const PersistedSafetyMessage& record);

private:
    QCoro::Task<void> keepReceived(QUuid peerID, ChatPageIntake::Envelope envelope,
                                   ChatE2EE::MessagePlaintext plaintext, QUuid deviceID,
                                   async::Staleness stale, std::stop_token stop);

    ChatServiceChannel& m_channel;
    ChatTrust& m_trust;
    ChatAttachmentCache& m_attachments;
};
