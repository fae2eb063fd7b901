#pragma once

#include "chat/e2ee/ChatAttachmentManifest.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

// The files of encrypted and opened attachments: private folders (0700), private files (0600)
// written atomically (a temporary file in the same folder, then a rename), the backup exclusion
// mark, and on-disk names that are always one safe path component.
//
// Failures of the file system are thrown as CodedError with the platform's code and text.
namespace ChatAttachmentFiles {

// The longest file name the file systems we write to accept, in bytes.
inline constexpr qsizetype kMaximumNameBytes = 255;

// The name of an opened attachment: canonical blob id, "-", then the manifest's file name (or the
// kind's default) reduced to its last path piece and passed through shownName(). Names that would
// not be one ordinary component ("", ".", "..") take the kind's default; a name too long for the
// file system is shortened at a character boundary, keeping its extension.
[[nodiscard]] QString openedMediaFileName(const QUuid& blobID, ChatE2EE::AttachmentKind kind,
                                          const std::optional<QString>& filename);

// Creates `path` and every missing folder above it, each with mode 0700 from the start. An
// existing folder keeps its mode.
void makePrivateFolders(const QString& path);

// Writes `bytes` to `path` through a temporary file in the same folder (mode 0600) and a rename.
void writePrivateFileAtomically(const QString& path, QByteArrayView bytes);

// Puts a CACHEDIR.TAG into `folder` so backups skip it; a failure only costs the mark.
void excludeFromBackup(const QString& folder);

// Whether the file at `path` holds exactly `size` bytes whose SHA-256 is `sha256`. Any read failure
// is a no. Reads the whole file: call it off the main thread.
[[nodiscard]] bool holdsExactly(const QString& path, std::uint64_t size, const QByteArray& sha256);

// Reads the whole file (memory-mapped when possible). Throws CodedError.
[[nodiscard]] QByteArray readWholeFile(const QString& path);

// Copies `from` to `to` atomically (mode 0600) only when `from` holds exactly `size` bytes with
// digest `sha256`; true when copied. A source that cannot be read or does not match is ignored;
// a failure to write is thrown. Reads the whole file: call it off the main thread.
bool copyIfMatching(const QString& from, const QString& to, std::uint64_t size, const QByteArray& sha256);

} // namespace ChatAttachmentFiles
