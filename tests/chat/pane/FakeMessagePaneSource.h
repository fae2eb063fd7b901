/*
 * Stands in for the pane's data source with public fields that a test fills directly and logs that
 * it reads back afterwards. Setters called by the pane change those fields and emit the matching
 * signal themselves. A test that edits the fields by hand has to call publish() or
 * publishRequests() for listeners to hear of it. Time is fixed and in UTC, so date texts do not
 * depend on the machine.
 */
#pragma once

#include "chat/pane/ChatMessagePaneSource.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QTimeZone>

#include <functional>
#include <utility>
#include <vector>

// An open conversation held in memory: the pane's tests and benchmarks set its messages and watch
// what the pane calls.
class FakeMessagePaneSource final : public ChatMessagePaneSource {
public:
    MessagePaneStoreState current;
    std::vector<LiveRequest> requestList;
    QHash<QUuid, QString> reactions;
    QSet<QUuid> pins;
    // Each markRead call in order, including those that did not raise the marker.
    std::vector<std::pair<QUuid, qint64>> marks;
    QList<QUuid> retried;
    QList<QUuid> olderLoads;
    QList<QUrl> opened;
    // Attachment files by blob id; others are a made-up path.
    QHash<QUuid, QUrl> files;
    // Runs inside loadOlderMessages, before it ends (the page arriving).
    std::function<void()> onLoadOlder;
    // Noon on the day after the instant that PaneTestMessages counts from.
    QDateTime wallNow = QDateTime(QDate(2025, 3, 6), QTime(12, 0), QTimeZone::utc());

    MessagePaneStoreState state() const override { return current; }
    // Any peer gets the whole list, as the id is not compared. Without a peer there are no
    // requests.
    std::vector<LiveRequest> requests(const std::optional<QUuid>& peerID) const override {
        return peerID ? requestList : std::vector<LiveRequest>{};
    }
    std::optional<QString> reaction(const QUuid& messageID) const override {
        const auto it = reactions.constFind(messageID);
        return it == reactions.cend() ? std::nullopt : std::optional<QString>(*it);
    }
    bool isPinned(const QUuid& messageID) const override { return pins.contains(messageID); }
    void setReaction(const std::optional<QString>& reaction, const QUuid& messageID) override {
        // An empty reaction clears the stored one, just as an absent one does.
        if (reaction && !reaction->isEmpty()) {
            reactions.insert(messageID, *reaction);
        } else {
            reactions.remove(messageID);
        }
        Q_EMIT marksChanged();
    }
    void togglePinned(const QUuid& messageID) override {
        // remove() tells whether the id was there, so a pin that was not removed is one to add.
        if (!pins.remove(messageID)) {
            pins.insert(messageID);
        }
        Q_EMIT marksChanged();
    }
    void markRead(const QUuid& peerID, qint64 through) override {
        marks.emplace_back(peerID, through);
        // As the store: only a raise of the marker changes anything.
        if (through <= current.readSequence) {
            return;
        }
        current.readSequence = through;
        // Recounts from the messages: with sequences 1 to 5 and a marker of 3, two stay unread. A
        // message without a sequence counts as 0.
        qint64 unread = 0;
        for (const auto& m : std::as_const(current.messages)) {
            unread += m.sequence.value_or(0) > through ? 1 : 0;
        }
        current.unreadCount = unread;
        // Emitted after both the marker and the count are set, so a listener that reads state()
        // sees them agree.
        Q_EMIT messagesChanged();
    }
    void retrySend(const QUuid& messageID) override { retried.append(messageID); }
    // Nothing is awaited here, so the body runs through without suspending, hook included.
    QCoro::Task<void> loadOlderMessages(QUuid peerID) override {
        olderLoads.append(peerID);
        if (onLoadOlder) {
            onLoadOlder();
        }
        co_return;
    }
    QCoro::Task<std::optional<QUrl>> attachmentURL(ChatE2EE::AttachmentManifest manifest) override {
        if (const auto file = files.constFind(manifest.blobID()); file != files.cend()) {
            co_return *file;
        }
        // Only a path is made up; no file is created there.
        co_return QUrl::fromLocalFile(QStringLiteral("/tmp/") +
                                      manifest.blobID().toString(QUuid::WithoutBraces));
    }
    void openFile(const QUrl& url) override { opened.append(url); }
    QDateTime now() const override { return wallNow; }
    QTimeZone timeZone() const override { return QTimeZone::utc(); }

    void publish() { Q_EMIT messagesChanged(); }
    void publishRequests() { Q_EMIT requestsChanged(); }
};
