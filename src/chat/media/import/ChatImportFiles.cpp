/*
 * Puts imported bytes on disk by two routes: a chunked copy that checks a size cap and a cancel
 * flag as it goes, and a whole-buffer write that takes effect only on commit. Cap and cancellation
 * come back as CopyEnd values, while a Qt device error leaves through fail as a CodedError.
 */
#include "chat/media/import/ChatImportFiles.h"

#include "core/Errors.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

constexpr qint64 kCopyChunk = 1 << 20;

[[noreturn]] void fail(const QFileDevice& file) {
    throw CodedError(int(file.error()), file.errorString());
}

} // namespace

namespace ChatImportFiles {

CopyEnd copyCapped(const QString& from, const QString& to, qint64 limit,
                   const std::shared_ptr<std::atomic_bool>& cancelled) {
    const QFileInfo info(from);
    if (info.isFile() && info.size() > limit) {
        return CopyEnd::OverLimit;
    }
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) {
        fail(source);
    }
    QFile target(to);
    // Opened outside the try: NewOnly fails when the path is taken, and the cleanup below must not
    // delete a file this call did not create.
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        fail(target);
    }
    CopyEnd end = CopyEnd::Copied;
    qint64 copied = 0;
    QByteArray chunk(kCopyChunk, Qt::Uninitialized);
    try {
        for (;;) {
            if (cancelled && cancelled->load()) {
                end = CopyEnd::Cancelled;
                break;
            }
            // Asking for one byte past the limit tells a full source from an oversized one. With
            // limit 10, a 10-byte source yields 10, then 0, and ends Copied; an 11-byte stream
            // reaches 11 and ends OverLimit.
            const qint64 read = source.read(chunk.data(), std::min<qint64>(kCopyChunk, limit + 1 - copied));
            if (read < 0) {
                fail(source);
            }
            if (read == 0) {
                break;
            }
            if (target.write(chunk.constData(), read) != read) {
                fail(target);
            }
            copied += read;
            if (copied > limit) {
                end = CopyEnd::OverLimit;
                break;
            }
        }
        // Writes are buffered, so a full disk may show only here; close returns nothing to check.
        if (end == CopyEnd::Copied && !target.flush()) {
            fail(target);
        }
    } catch (...) {
        target.close();
        // A half copy is no attachment; nobody would ever delete it.
        removeQuietly(to);
        throw;
    }
    target.close();
    if (end != CopyEnd::Copied) {
        removeQuietly(to);
    }
    return end;
}

void writeAtomically(const QString& to, const QByteArray& bytes) {
    // Destroyed without a commit, QSaveFile drops its temporary file, so a throw below leaves an
    // earlier file at the path untouched.
    QSaveFile file(to);
    if (!file.open(QIODevice::WriteOnly)) {
        fail(file);
    }
    if (file.write(bytes) != bytes.size()) {
        fail(file);
    }
    if (!file.commit()) {
        fail(file);
    }
}

void makePrivate(const QString& path) {
    QFile file(path);
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        fail(file);
    }
}

qint64 sizeOrZero(const QString& path) {
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

void removeQuietly(const QString& path) {
    QFile::remove(path);
}

} // namespace ChatImportFiles
