#pragma once

#include <QObject>

// The least the account tab needs of its chat media recorder: built idle, emptied on demand.
class ChatMediaCapture final : public QObject {
    Q_OBJECT
public:
    // Idle, with no pending attachments; no device access, no files.
    explicit ChatMediaCapture(QObject* parent = nullptr);
    ~ChatMediaCapture() override;

    // Stops any recording, deletes every pending attachment and releases camera and microphone.
    // Cannot fail.
    void discardAll();

Q_SIGNALS:
    // After every discard, for whoever must know that nothing recorded is left.
    void discarded();
};
