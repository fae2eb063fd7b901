/*
 * Answers a composer from plain fields that tests set, and records what was sent or opened.
 * Writing a field directly emits nothing; select() and setError() also notify listeners. Sends are
 * accepted or refused at once, by the fields as they stand.
 */
#pragma once

#include "chat/compose/ChatComposerStore.h"

// A store that accepts what the real one would: an open conversation and something to send.
class FakeComposerStore final : public ChatComposerStore {
public:
    struct Sent {
        QString text;
        std::optional<QUuid> replyTo;
        QList<ChatPendingAttachment> attachments;
        bool safety = false;
    };

    [[nodiscard]] std::optional<QUuid> selectedPeerID() const override { return peer; }
    [[nodiscard]] std::optional<QString> error() const override { return storeError; }
    [[nodiscard]] QList<ChatDisplayedMessage> selectedMessages() const override { return messages; }
    bool enqueueSend(const QString& text, const std::optional<QUuid>& replyTo,
                     const QList<ChatPendingAttachment>& attachments, bool safety) override {
        // Refused sends count too, so a test can tell a refusal from a send never asked for. Three
        // spaces alone are refused; with one attachment they are accepted and recorded untrimmed.
        ++sendCalls;
        if (!peer || !hasDevice || (text.trimmed().isEmpty() && attachments.isEmpty())) {
            return false;
        }
        sent.append(Sent{text, replyTo, attachments, safety});
        return true;
    }
    void openFile(const QUrl& file) override { opened.append(file); }

    void select(std::optional<QUuid> peerID) {
        // Set before the signal, so a slot that reads selectedPeerID() gets the new peer.
        peer = peerID;
        Q_EMIT selectedPeerIDChanged();
    }
    void setError(std::optional<QString> value) {
        storeError = std::move(value);
        Q_EMIT errorChanged();
    }

    std::optional<QUuid> peer;
    std::optional<QString> storeError;
    QList<ChatDisplayedMessage> messages;
    bool hasDevice = true;
    int sendCalls = 0;
    QList<Sent> sent;
    QList<QUrl> opened;
};
