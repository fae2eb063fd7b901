/*
 * Adapts the shared square exporter to the two interfaces the circle capture uses, forwarding each
 * call with its stop token. Each coroutine holds its own reference to the exporter until the
 * result arrives.
 */
#include "chat/capture/SquareExportCircleProcessing.h"

#include "chat/media/export/ChatSquareVideoExport.h"

SquareExportCircleProcessing::SquareExportCircleProcessing(
    std::shared_ptr<const ChatSquareVideoExport> exporter)
    : m_export(std::move(exporter)) {}

SquareExportCircleProcessing::~SquareExportCircleProcessing() = default;

QCoro::Task<QString> SquareExportCircleProcessing::squareVideoForStreaming(QString path, DraftPath draftPath,
                                                                           std::stop_token stop) {
    // Kept alive across the wait: the export's task refers to it.
    const std::shared_ptr<const ChatSquareVideoExport> exporter = m_export;
    auto squaring = exporter->squareVideoForStreaming(std::move(path), std::move(draftPath), std::move(stop));
    co_return co_await std::move(squaring);
}

QCoro::Task<ChatCircleProbe> SquareExportCircleProcessing::probe(QString path, std::stop_token stop) {
    // This object may be destroyed while the probe is suspended; the local reference keeps the
    // exporter alive until then.
    const std::shared_ptr<const ChatSquareVideoExport> exporter = m_export;
    auto probing = exporter->probe(std::move(path), std::move(stop));
    const ChatMediaProbe probe = co_await std::move(probing);
    // Narrows the exporter's probe to the duration and the number of audio tracks.
    co_return ChatCircleProbe{probe.durationSeconds, probe.audioTrackCount};
}
