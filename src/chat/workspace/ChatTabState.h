#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

class ChatMediaCapture;

// The chat state of one account tab that survives switching tabs and sections: the last open
// conversation, an unsent draft per conversation, and the tab's recorder of chat media. The tab owns
// it as it owns its chat store. Memory only; every launch starts afresh.
class ChatTabState final : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<QUuid> lastPeerID READ lastPeerID WRITE setLastPeerID NOTIFY lastPeerIDChanged)
    Q_PROPERTY(Drafts drafts READ drafts WRITE setDrafts NOTIFY draftsChanged)

public:
    // The composer state of one conversation.
    struct Draft {
        QString text;
        std::optional<QUuid> replyTo; // the message the draft answers
        bool safetyMode = false;      // to be sent as a one-time message

        Draft() = default;
        Draft(QString text, std::optional<QUuid> replyTo, bool safetyMode)
            : text(std::move(text))
            , replyTo(replyTo)
            , safetyMode(safetyMode) {}

        friend bool operator==(const Draft&, const Draft&) = default;
    };
    // Keyed by the friend's id.
    using Drafts = QMap<QUuid, Draft>;

    // No conversation, no drafts, and `media` (idle), or an idle capture without devices when none is
    // given.
    explicit ChatTabState(QObject* parent = nullptr);
    explicit ChatTabState(std::unique_ptr<ChatMediaCapture> media, QObject* parent = nullptr);
    ~ChatTabState() override;

    [[nodiscard]] const std::optional<QUuid>& lastPeerID() const { return m_lastPeerID; }
    [[nodiscard]] const Drafts& drafts() const { return m_drafts; }
    // The draft of a conversation, or the empty one.
    [[nodiscard]] Draft draft(const QUuid& peerID) const { return m_drafts.value(peerID); }
    [[nodiscard]] ChatMediaCapture& media() const { return *m_media; }

    void setLastPeerID(const std::optional<QUuid>& peerID);
    void setDrafts(const Drafts& drafts);
    void setDraft(const QUuid& peerID, const Draft& draft);

    // Forgets what the tab showed of its chats: the last conversation, every draft (one change), then
    // recordings and pending attachments.
    void clearPrivateState();

Q_SIGNALS:
    void lastPeerIDChanged();
    void draftsChanged();

private:
    std::optional<QUuid> m_lastPeerID;
    Drafts m_drafts;
    const std::unique_ptr<ChatMediaCapture> m_media;
};
