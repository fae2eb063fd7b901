#pragma once

#include <QByteArrayView>
#include <QString>

// A private file (mode 0600) written under a temporary name ".partial-XXXXXX" in its destination's
// folder, which takes the destination's name in one rename once complete. A failed or abandoned
// write removes it. Its writer holds an exclusive flock(2) on it from creation until after the
// rename, so that removeAbandoned(), run by any process, removes only what a writer that is gone
// left behind: a crash or a kill mid-write leaves a decrypted partial file, and another running
// instance may be writing one in the same folder.
//
// Failures of the file system are thrown as CodedError with the platform's code and text.
class ChatPartialFile final {
public:
    // Creates the file in `folder`, locked.
    explicit ChatPartialFile(const QString& folder);
    ~ChatPartialFile();
    ChatPartialFile(const ChatPartialFile&) = delete;
    ChatPartialFile& operator=(const ChatPartialFile&) = delete;

    [[nodiscard]] const QString& path() const { return m_path; }

    void write(QByteArrayView bytes);
    // Gives the file the name `destination` (replacing what is there) while still locked, then
    // closes it.
    void commit(const QString& destination);

    // Removes the partial files in `folder` that no writer holds, in this process or another.
    // Returns how many went.
    static int removeAbandoned(const QString& folder);

private:
    void close();

    QString m_path;
    int m_descriptor = -1;
    bool m_committed = false;
};
