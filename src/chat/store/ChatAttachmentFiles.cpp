#include "chat/store/ChatAttachmentFiles.h"

#include "chat/e2ee/ChatCrypto.h"
#include "chat/e2ee/ChatE2EE.h"
#include "chat/store/ChatPartialFile.h"
#include "core/Errors.h"
#include "core/ShownName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <cerrno>
#include <cstring>

namespace ChatAttachmentFiles {

namespace {

// Real extensions are short; a longer "extension" is just part of a long name and gets cut with it.
constexpr qsizetype kMaximumKeptExtensionBytes = 32;
// Files are hashed in pieces of this size when they cannot be mapped.
constexpr qint64 kReadPiece = 1 << 20;

QString defaultName(ChatE2EE::AttachmentKind kind) {
    switch (kind) {
    case ChatE2EE::AttachmentKind::Voice:
        return QStringLiteral("voice.m4a");
    case ChatE2EE::AttachmentKind::VideoCircle:
        return QStringLiteral("video-circle.mov");
    case ChatE2EE::AttachmentKind::File:
        break;
    }
    return QStringLiteral("file");
}

qsizetype utf8Size(QStringView text) {
    return text.toUtf8().size();
}

// The longest start of `text` of at most `budget` UTF-8 bytes that ends on a boundary of `type`.
QString cutAt(const QString& text, qsizetype budget, QTextBoundaryFinder::BoundaryType type) {
    QTextBoundaryFinder boundaries(type, text);
    qsizetype kept = 0;
    qsizetype bytes = 0;
    qsizetype previous = 0;
    while (boundaries.toNextBoundary() != -1) {
        const qsizetype position = boundaries.position();
        bytes += utf8Size(QStringView(text).mid(previous, position - previous));
        if (bytes > budget) {
            break;
        }
        kept = position;
        previous = position;
    }
    return text.left(kept);
}

// The same between code points, never inside a surrogate pair.
QString cutAtCodePoints(const QString& text, qsizetype budget) {
    qsizetype kept = 0;
    qsizetype bytes = 0;
    while (kept < text.size()) {
        const bool pair =
            text.at(kept).isHighSurrogate() && kept + 1 < text.size() && text.at(kept + 1).isLowSurrogate();
        const qsizetype length = pair ? 2 : 1;
        bytes += utf8Size(QStringView(text).mid(kept, length));
        if (bytes > budget) {
            break;
        }
        kept += length;
    }
    return text.left(kept);
}

// `name` in at most `budget` UTF-8 bytes: the stem shortened at a character boundary (a whole
// user-perceived character where one fits), the extension kept.
QString shortened(const QString& name, qsizetype budget) {
    if (utf8Size(name) <= budget) {
        return name;
    }
    QString stem = name;
    QString extension;
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot > 0 && utf8Size(QStringView(name).mid(dot)) <= kMaximumKeptExtensionBytes) {
        stem = name.left(dot);
        extension = name.mid(dot);
    }
    const qsizetype stemBudget = budget - utf8Size(extension);
    QString cut = cutAt(stem, stemBudget, QTextBoundaryFinder::Grapheme);
    if (cut.isEmpty()) {
        // One enormous cluster (a letter under hundreds of marks): cut between code points instead.
        cut = cutAtCodePoints(stem, stemBudget);
    }
    return cut + extension;
}

[[noreturn]] void throwErrno(int code) {
    throw CodedError(code, QString::fromLocal8Bit(std::strerror(code)));
}

[[noreturn]] void throwFileError(const QFileDevice& file) {
    throw CodedError(int(file.error()), file.errorString());
}

} // namespace

QString openedMediaFileName(const QUuid& blobID, ChatE2EE::AttachmentKind kind,
                            const std::optional<QString>& filename) {
    // A file manager shows the name as a bubble does: nothing may turn its extension round. Dots
    // are checked after, as removing a control can leave "..".
    QString name = shownName(ChatE2EE::sanitizedFilename(filename.value_or(defaultName(kind))));
    if (name.isEmpty() || name == u"." || name == u"..") {
        name = defaultName(kind);
    }
    const QString prefix = ChatE2EE::canonicalUUID(blobID) + u'-';
    return prefix + shortened(name, kMaximumNameBytes - utf8Size(prefix));
}

void makePrivateFolders(const QString& path) {
    QStringList missing;
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo::exists(current)) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).absolutePath();
        if (parent == current) {
            break;
        }
        current = parent;
    }
    const QFileDevice::Permissions ownerOnly =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    for (const QString& folder : std::as_const(missing)) {
        // Created with its mode, so there is no moment in which others may enter it.
        if (!QDir().mkdir(folder, ownerOnly) && !QFileInfo(folder).isDir()) {
            throwErrno(errno != 0 ? errno : EIO);
        }
    }
    if (!QFileInfo(path).isDir()) {
        throwErrno(ENOTDIR);
    }
}

void writePrivateFileAtomically(const QString& path, QByteArrayView bytes) {
    const QFileInfo target(path);
    ChatPartialFile temporary(target.absolutePath());
    temporary.write(bytes);
    // rename(2) replaces an existing file in one step; QFile::rename would refuse it.
    temporary.commit(target.absoluteFilePath());
}

void excludeFromBackup(const QString& folder) {
    const QString tagPath = QDir(folder).filePath(QStringLiteral("CACHEDIR.TAG"));
    if (QFileInfo::exists(tagPath)) {
        return;
    }
    QFile tag(tagPath);
    if (tag.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        tag.write("Signature: 8a477f597d28d172789f06886806bc55\n"
                  "# Decrypted chat attachments: a cache that backups skip.\n");
    }
}

bool holdsExactly(const QString& path, std::uint64_t size, const QByteArray& sha256) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || std::uint64_t(file.size()) != size) {
        return false;
    }
    ChatCrypto::Sha256 hasher;
    if (size == 0) {
        return hasher.finish() == sha256;
    }
    if (const uchar* mapped = file.map(0, file.size())) {
        hasher.update(QByteArrayView(reinterpret_cast<const char*>(mapped), file.size()));
        file.unmap(const_cast<uchar*>(mapped));
        return hasher.finish() == sha256;
    }
    std::uint64_t read = 0;
    while (read < size) {
        const QByteArray piece = file.read(kReadPiece);
        if (piece.isEmpty()) {
            return false;
        }
        read += std::uint64_t(piece.size());
        hasher.update(piece);
    }
    return read == size && file.read(1).isEmpty() && hasher.finish() == sha256;
}

QByteArray readWholeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throwFileError(file);
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throwFileError(file);
    }
    return bytes;
}

bool copyIfMatching(const QString& from, const QString& to, std::uint64_t size, const QByteArray& sha256) {
    QByteArray bytes;
    try {
        bytes = readWholeFile(from);
    } catch (const CodedError&) {
        return false;
    }
    if (std::uint64_t(bytes.size()) != size || ChatCrypto::sha256(bytes) != sha256) {
        return false;
    }
    writePrivateFileAtomically(to, bytes);
    return true;
}

} // namespace ChatAttachmentFiles
