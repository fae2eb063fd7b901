#pragma once

#include <QString>

#include <memory>

// velarin-dev's temporary data folders hold the chats' decrypted attachments, and a run that ends in
// a crash or a kill never removes its own. So each run marks its folder with its process, and every
// start removes the marked folders whose process is gone. A process is its id and its start time: an
// id taken over by a later process no longer names the run that marked the folder.
//
// A run also holds its folder (a shared flock(2) on it) while it lives, and a sweep removes only a
// folder it can lock alone: a folder that a live run uses is never removed, whatever its mark says
// (a crashed run's folder reused through --data-dir, say). Such a reused folder loses its mark, so it
// stays once that run has ended too.
namespace devlauncher::LeftoverFolders {

// A run's hold on its folder; released when destroyed or when the process ends.
class Hold final {
public:
    explicit Hold(int descriptor);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    int m_descriptor;
};

// Holds `folder` for as long as the result lives; none when the folder cannot be opened, or when a
// sweep removed it before the hold was taken.
[[nodiscard]] std::unique_ptr<Hold> hold(const QString& folder);

// Marks `folder` as belonging to the process `pid` (this one by default), while it runs; false when
// the process or the folder cannot be read or written.
bool mark(const QString& folder, qint64 pid = -1);

// Makes `folder` one that no sweep removes: drops its mark. False when the mark stays.
bool keep(const QString& folder);

// Removes the folders in `parent` whose names begin with `prefix`, that belong to this user, that no
// run holds and whose mark names a process that is gone. A folder without a mark stays: its run may
// be making it now, or it is kept. Returns how many were removed.
int sweep(const QString& parent, const QString& prefix);

} // namespace devlauncher::LeftoverFolders
