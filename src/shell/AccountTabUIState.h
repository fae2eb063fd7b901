#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QUuid>

#include <memory>
#include <optional>

class ChatMediaCapture;

// The interface state of one account tab that survives switching tabs: the selected sidebar
// section, the last open conversation, an unsent draft per conversation, and the tab's recorder of
// chat media. Memory only; every launch starts afresh.
class AccountTabUIState final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString section READ section WRITE setSection NOTIFY sectionChanged)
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

    // Section "Заявки", no conversation, no drafts, and `media` (idle), or an idle capture without
    // devices when none is given.
    explicit AccountTabUIState(QObject* parent = nullptr);
    explicit AccountTabUIState(std::unique_ptr<ChatMediaCapture> media, QObject* parent = nullptr);
    ~AccountTabUIState() override;

    [[nodiscard]] const QString& section() const { return m_section; }
    [[nodiscard]] const std::optional<QUuid>& lastPeerID() const { return m_lastPeerID; }
    [[nodiscard]] const Drafts& drafts() const { return m_drafts; }
    // The draft of a conversation, or the empty one.
    [[nodiscard]] Draft draft(const QUuid& peerID) const { return m_drafts.value(peerID); }
    [[nodiscard]] ChatMediaCapture& media() const { return *m_media; }

    void setSection(const QString& section);
    void setLastPeerID(const std::optional<QUuid>& peerID);
    void setDrafts(const Drafts& drafts);
    void setDraft(const QUuid& peerID, const Draft& draft);

    // Forgets what the tab showed of its chats: the last conversation, every draft (one change), then
    // recordings and pending attachments. The section stays.
    void clearPrivateState();

    // What a section's screen keeps while the tab is not shown (its filter, search text and
    // selection), by section; the screen is rebuilt from it when the tab shows again.
    [[nodiscard]] QVariantMap screenState(const QString& section) const {
        return m_screenStates.value(section);
    }
    void setScreenState(const QString& section, const QVariantMap& state) { m_screenStates[section] = state; }

Q_SIGNALS:
    void sectionChanged();
    void lastPeerIDChanged();
    void draftsChanged();

private:
    QString m_section;
    std::optional<QUuid> m_lastPeerID;
    Drafts m_drafts;
    QMap<QString, QVariantMap> m_screenStates;
    const std::unique_ptr<ChatMediaCapture> m_media;
};
