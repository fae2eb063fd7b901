#pragma once

#include "chat/store/ChatPageIntake.h"
#include "chat/store/ChatServiceRecords.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

// The page state of the conversations' message loads within one generation: which conversations were
// loaded, which load runs, the sequences that pages delivered, and the envelope hashes that finished
// loads opened. A purge resets it whole.
//
// The page cursors come from the delivered sequences alone, so a kept one-time message or a just-sent
// message never hides unloaded history. Hashes are handed over only when a load succeeds: a load
// opens into a replay guard of its own, so a failed load leaves nothing that would refuse its retry.
class ChatMessageSync final {
public:
    struct DeliveredRange {
        qint64 oldest = 0;
        qint64 newest = 0;
    };
    // One load's envelopes, fetched but not opened, and the state it started from.
    struct FetchedPages {
        bool initialized = false; // the conversation was loaded before in this generation
        std::optional<DeliveredRange> delivered;
        std::vector<ChatRecords::MessagePage::Envelope> envelopes;
    };

    // False while another load of the peer runs.
    [[nodiscard]] bool beginLoad(const QUuid& peerID);
    void endLoad(const QUuid& peerID);
    [[nodiscard]] bool isLoading(const QUuid& peerID) const { return m_loadsInProgress.contains(peerID); }
    [[nodiscard]] bool isInitialized(const QUuid& peerID) const { return m_initialized.contains(peerID); }
    // The oldest sequence that pages of the peer delivered, none before any.
    [[nodiscard]] std::optional<qint64> oldestDelivered(const QUuid& peerID) const;
    // What a load of `peerID` starts from; a conversation loaded afresh starts its range anew.
    [[nodiscard]] FetchedPages start(const QUuid& peerID) const;

    // The request of one page: history before `cursor`, or new messages after it.
    [[nodiscard]] static QString pagePath(const QUuid& peerID, const QUuid& deviceID, bool history,
                                          qint64 cursor);
    // The history cursor of a load: the oldest delivered sequence for older messages, else the newest page.
    [[nodiscard]] static qint64 historyCursor(const FetchedPages& fetched, bool older);
    // Whether older history remains after a history page. Throws on an inconsistent page.
    [[nodiscard]] static bool olderRemain(const ChatRecords::MessagePage& page);
    // The cursor of the next new page asked after `cursor`, none at the end. Throws on a cursor that
    // does not advance or is not the page's last sequence.
    [[nodiscard]] static std::optional<qint64> nextNewCursor(const ChatRecords::MessagePage& page,
                                                             qint64 cursor);
    // At most this many new pages per load; the rest comes with the next one.
    static constexpr int kMaximumNewPages = 100;

    // A load succeeded and its envelopes are recorded as seen.
    void finish(const QUuid& peerID, const FetchedPages& fetched,
                const QList<ChatPageIntake::Accepted>& accepted);
    [[nodiscard]] const QSet<QString>& acceptedHashes() const { return m_acceptedHashes; }
    void reset();

private:
    friend class ChatStoreTestPeer;

    QSet<QUuid> m_loadsInProgress;
    QSet<QUuid> m_initialized;
    QHash<QUuid, DeliveredRange> m_delivered;
    QSet<QString> m_acceptedHashes;
};
