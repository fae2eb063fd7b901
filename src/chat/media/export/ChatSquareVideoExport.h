#pragma once

#include "chat/media/export/ChatMediaProber.h"
#include "chat/media/export/ChatVideoExporter.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <stop_token>

// Turns a recorded video circle into the file that is sent: probe, geometry, export into a fresh
// drafts file. The probe and the export run on the thread pool; the task resumes on the main thread.
//
//   probe (pool) → no video track? → geometry → encoder there? → draft name → export (pool) → path
//
// The recording is never touched; the output is removed when the export fails or is cancelled. A stop
// of the token during the export cancels it and the task waits for the worker to let go of the file
// before removing it, so nothing half-written survives.
class ChatSquareVideoExport final {
public:
    // A fresh file name in the drafts folder; creates no file and may throw.
    using DraftPath = std::function<QString()>;

    ChatSquareVideoExport(std::shared_ptr<const ChatMediaProber> prober,
                          std::shared_ptr<const ChatVideoExporter> exporter);

    // The path of the squared copy. Throws LiveError with the user's text, the prober's or the
    // exporter's own error, the draft name's error, or CancellationError.
    [[nodiscard]] QCoro::Task<QString> squareVideoForStreaming(QString recording, DraftPath draftPath,
                                                               std::stop_token stop) const;

    // The tracks and duration of a finished file, read off the main thread.
    [[nodiscard]] QCoro::Task<ChatMediaProbe> probe(QString path, std::stop_token stop) const;

private:
    std::shared_ptr<const ChatMediaProber> m_prober;
    std::shared_ptr<const ChatVideoExporter> m_exporter;
};
