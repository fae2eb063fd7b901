/*
 * Decides which fetched envelopes of a load must be decrypted and collects the results. noteShown
 * comes first, so that needsOpening knows the messages already on display; accept follows each
 * successful opening, so later envelopes of the same load are judged against it.
 */
#include "chat/store/ChatPageIntake.h"

#include "chat/e2ee/ChatE2EE.h"
#include "chat/store/ChatMessageMerge.h"

#include <optional>
#include <utility>

ChatPageIntake::ChatPageIntake(SeenHash seenHash, const QSet<QString>& acceptedHashes)
    : m_seenHash(std::move(seenHash))
    , m_acceptedHashes(acceptedHashes) {}

void ChatPageIntake::noteShown(const QList<ChatDisplayedMessage>& held,
                               const std::vector<Envelope>& fetched) {
    QSet<QUuid> fetchedIDs;
    fetchedIDs.reserve(qsizetype(fetched.size()));
    ChatMessageIDFilter maybeFetched;
    for (const Envelope& envelope : fetched) {
        fetchedIDs.insert(envelope.messageID);
        maybeFetched.insert(envelope.messageID);
    }
    for (const ChatDisplayedMessage& message : held) {
        // The bit filter rejects most held messages cheaply; the set settles its false hits.
        if (maybeFetched.mayContain(message.id) && fetchedIDs.contains(message.id)) {
            m_shownIDs.insert(message.id);
        }
    }
}

void ChatPageIntake::noteShown(const QSet<QUuid>& heldIDs, const std::vector<Envelope>& fetched) {
    for (const Envelope& envelope : fetched) {
        if (heldIDs.contains(envelope.messageID)) {
            m_shownIDs.insert(envelope.messageID);
        }
    }
}

bool ChatPageIntake::needsOpening(const Envelope& envelope) const {
    const QString messageIDText = ChatE2EE::canonicalUUID(envelope.messageID);
    std::optional<QString> knownHash;
    // Hashes accepted earlier in this load come first, as they are kept here apart from the
    // lookup.
    if (const auto pending = m_loadHashes.constFind(messageIDText); pending != m_loadHashes.cend()) {
        knownHash = *pending;
    } else {
        knownHash = m_seenHash(messageIDText);
    }
    // One message id with two different hashes is refused.
    if (knownHash && *knownHash != envelope.hash) {
        throw ChatE2EE::Failure::replay();
    }
    // Skipping needs both a matching hash and a shown message. A shown message without a known
    // hash is still opened, so its hash gets recorded.
    if (knownHash && m_shownIDs.contains(envelope.messageID)) {
        return false;
    }
    // Catches an already accepted envelope that returns under another message id.
    if (m_acceptedHashes.contains(envelope.hash)) {
        throw ChatE2EE::Failure::replay();
    }
    return true;
}

void ChatPageIntake::accept(const Envelope& envelope, ChatDisplayedMessage message) {
    const QString messageIDText = ChatE2EE::canonicalUUID(envelope.messageID);
    // A message already shown is not added twice, but its hash and sequence are still recorded
    // below.
    if (!m_shownIDs.contains(message.id)) {
        m_shownIDs.insert(message.id);
        m_added.append(std::move(message));
    }
    m_loadHashes.insert(messageIDText, envelope.hash);
    m_accepted.append(Accepted{messageIDText, envelope.hash, envelope.sequence});
}
