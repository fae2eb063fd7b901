#include "chat/capture/ChatMediaCapture.h"

#include "chat/capture/ChatCaptureFiles.h"
#include "chat/media/import/ChatClipboardImport.h"
#include "chat/media/import/ChatFileImport.h"
#include "chat/media/import/ChatImageImport.h"
#include "core/Errors.h"
#include "core/Staleness.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

namespace {

const QMimeData* clipboardData() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return nullptr;
    }
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->mimeData() : nullptr;
}

} // namespace

QCoro::Task<void> ChatMediaCapture::importFile(QUrl url) {
    return runImport([url = std::move(url), drafts = m_drafts](std::stop_token stop) {
        return ChatFileImport::importFile(
            url, [drafts](const QString& extension) { return drafts.draftURL(extension); }, std::move(stop));
    });
}

QCoro::Task<void> ChatMediaCapture::importImageData(QByteArray bytes) {
    return runImport([bytes = std::move(bytes), drafts = m_drafts](std::stop_token stop) {
        return ChatImageImport::importImageData(
            bytes, [drafts](const QString& extension) { return drafts.draftURL(extension); },
            std::move(stop));
    });
}

QCoro::Task<void> ChatMediaCapture::runImport(ImportRun run) {
    setError(std::nullopt);
    if (pendingCount() >= kMaximumPendingAttachments) {
        setError(kPendingAttachmentsLimitText);
        co_return;
    }
    // The slot is held while the file is copied or encoded off the main thread.
    ++m_importsUnderWay;
    const std::stop_token stop = m_importStop.get_token();
    const async::Staleness current(this, stop);
    std::exception_ptr failure;
    try {
        auto importing = run(stop);
        const ChatPendingAttachment attachment = co_await std::move(importing);
        if (!current.isCurrent()) {
            // Discarded (or gone) while the file was being made: nobody is left to own it.
            ChatCaptureFiles::removeQuietly(attachment.url);
            co_return;
        }
        --m_importsUnderWay;
        appendAttachment(attachment);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // A discard has given the slot back already and wants no text.
    if (!current.isCurrent()) {
        co_return;
    }
    --m_importsUnderWay;
    if (!isCancellation(failure)) {
        setError(describeError(failure));
    }
}

void ChatMediaCapture::cancelImports() {
    m_importStop.request_stop();
    m_importStop = std::stop_source();
    m_importsUnderWay = 0;
}

bool ChatMediaCapture::canImportClipboardImage() const {
    const QMimeData* data = clipboardData();
    return data && canImportClipboardImage(*data);
}

bool ChatMediaCapture::canImportClipboardImage(const QMimeData& data) {
    return ChatClipboardImport::canImportClipboardImage(data);
}

bool ChatMediaCapture::importClipboardImage() {
    if (const QMimeData* data = clipboardData()) {
        return importClipboardImage(*data);
    }
    setError(ChatClipboardImport::kNoImageText);
    return false;
}

bool ChatMediaCapture::importClipboardImage(const QMimeData& data) {
    // A dropped task runs on to its end.
    return startClipboardImport(data).has_value();
}

std::optional<QCoro::Task<void>> ChatMediaCapture::startClipboardImport(const QMimeData& data) {
    const ChatClipboardImport::Plan plan = ChatClipboardImport::plan(data, static_cast<int>(pendingCount()));
    switch (plan.kind) {
    case ChatClipboardImport::Plan::Kind::files:
        return importFilesInTurn(plan.files);
    case ChatClipboardImport::Plan::Kind::imageData:
        return importImageData(plan.imageData);
    case ChatClipboardImport::Plan::Kind::limitReached:
    case ChatClipboardImport::Plan::Kind::nothing:
        setError(plan.error);
        return std::nullopt;
    }
    return std::nullopt;
}

// One after the other, so the files are listed in clipboard order; every file's slot is held from
// the paste on, so nothing started meanwhile takes it.
QCoro::Task<void> ChatMediaCapture::importFilesInTurn(QList<QUrl> files) {
    const async::Staleness current(this, m_importStop.get_token());
    m_importsUnderWay += static_cast<int>(files.size());
    for (QUrl& file : files) {
        // Handed over to the import, which takes it again as it starts.
        --m_importsUnderWay;
        auto importing = importFile(std::move(file));
        co_await std::move(importing);
        // A discard has given back every slot still held.
        if (!current.isCurrent()) {
            co_return;
        }
    }
}
