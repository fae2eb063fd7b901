#pragma once

#include "chat/store/ChatDisplayedMessage.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

// What one page load decides about its envelopes, without network or keys: which ones to open, which
// are already shown, which are replays, and what counts as seen once the load succeeds. The load
// opens what this says to open and hands the result back through accept().
class ChatPageIntake final {
public:
    // One fetched envelope as far as the decision needs it.
    struct Envelope {
        QUuid messageID;
        QString hash; // base64url SHA-256 of the ciphertext
        qint64 sequence = 0;
    };
    // What an accepted envelope leaves in the trust state once its load succeeds.
    struct Accepted {
        QString messageIDText;
        QString hash;
        qint64 sequence = 0;
    };

    // `seenHashes`: message id → envelope hash of the trust state; `acceptedHashes`: the hashes that
    // earlier loads of this generation opened. Both must outlive the intake.
    using SeenHash = std::function<std::optional<QString>(const QString& messageIDText)>;
    ChatPageIntake(SeenHash seenHash, const QSet<QString>& acceptedHashes);

    // Notes which of the fetched messages `held` already shows. Reads `held` once, without copying.
    void noteShown(const QList<ChatDisplayedMessage>& held, const std::vector<Envelope>& fetched);
    // The same from the ids the list holds, without reading the list.
    void noteShown(const QSet<QUuid>& heldIDs, const std::vector<Envelope>& fetched);

    // True: open it; false: it is already shown as seen. Throws ChatE2EE::Failure::replay for another
    // envelope under a seen id, or an envelope that an earlier load already accepted.
    [[nodiscard]] bool needsOpening(const Envelope& envelope) const;
    // An opened envelope: its message is added unless already shown.
    void accept(const Envelope& envelope, ChatDisplayedMessage message);

    [[nodiscard]] const QList<Accepted>& accepted() const { return m_accepted; }
    [[nodiscard]] QList<ChatDisplayedMessage> takeAdded() { return std::exchange(m_added, {}); }

private:
    SeenHash m_seenHash;
    const QSet<QString>& m_acceptedHashes;
    QHash<QString, QString> m_loadHashes; // this load's records, not yet in the trust state
    QSet<QUuid> m_shownIDs;
    QList<Accepted> m_accepted;
    QList<ChatDisplayedMessage> m_added;
};
