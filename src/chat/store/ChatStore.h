#pragma once

#include <QObject>

class LiveSession;

// The least the account tab needs of its chat engine: built over the tab's session, purged on demand.
class ChatStore final : public QObject {
    Q_OBJECT
public:
    // Every piece of chat state starts empty; no network, keychain or file access, no task. The
    // tab's session outlives the store.
    explicit ChatStore(LiveSession& session, QObject* parent = nullptr);
    ~ChatStore() override;

    [[nodiscard]] LiveSession& session() const { return m_session; }

    // Forgets everything decrypted of the tab; the keychain records stay. Cannot fail.
    void purgePlaintext();

Q_SIGNALS:
    // After every purge, for whoever must know that nothing decrypted is left in memory.
    void plaintextPurged();

private:
    LiveSession& m_session;
};
