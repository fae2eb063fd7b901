#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>

// The file steps of the imports, run on the thread pool. Failures throw CodedError with the
// system's description.
namespace ChatImportFiles {

enum class CopyEnd { Copied, OverLimit, Cancelled };

// Copies `from` to a new file `to` (created 0600, never over an existing file), at most `limit` + 1
// bytes: a regular source larger than `limit` is refused before anything is written, and one that
// grows or has no size of its own is cut as soon as it passes the limit. Nothing is left at `to`
// unless the end is Copied.
[[nodiscard]] CopyEnd copyCapped(const QString& from, const QString& to, qint64 limit,
                                 const std::shared_ptr<std::atomic_bool>& cancelled);

// Writes `bytes` to `to` at once or not at all.
void writeAtomically(const QString& to, const QByteArray& bytes);
// Mode 0600.
void makePrivate(const QString& path);
// The size the file system reports; 0 when it reports none.
[[nodiscard]] qint64 sizeOrZero(const QString& path);
// Failures are ignored.
void removeQuietly(const QString& path);

} // namespace ChatImportFiles
