#pragma once

#include <QString>

// velarin-dev's temporary data folders hold the chats' decrypted attachments, and a run that ends in
// a crash or a kill never removes its own. So each run marks its folder with its process, and every
// start removes the marked folders whose process is gone. A process is its id and its start time: an
// id taken over by a later process no longer names the run that marked the folder.
namespace devlauncher::LeftoverFolders {

// Marks `folder` as belonging to the process `pid` (this one by default), while it runs; false when
// the process or the folder cannot be read or written.
bool mark(const QString& folder, qint64 pid = -1);

// Removes the folders in `parent` whose names begin with `prefix`, that belong to this user and whose
// mark names a process that is gone. A folder without a mark stays: its run may be making it now.
// Returns how many were removed.
int sweep(const QString& parent, const QString& prefix);

} // namespace devlauncher::LeftoverFolders
