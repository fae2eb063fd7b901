#pragma once

#include "chat/media/ChatPendingAttachment.h"
#include "chat/media/import/ChatDraftTarget.h"

#include <QByteArray>
#include <QCoroTask>

#include <stop_token>

// Image bytes (a chosen photo, a pasted picture) become "image.jpg": decoded with the picture's
// orientation applied and within the bound of every outside picture (BoundedDecode), scaled to at
// most 4096 pixels on the longer side, laid on white where it is transparent, and encoded as JPEG of
// quality 88. Decoding, encoding and writing run on the thread
// pool; the main thread only names the draft.
namespace ChatImageImport {

inline constexpr int kMaximumSide = 4096;
inline constexpr int kJpegQuality = 88;

// The JPEG bytes; LiveError "Буфер или медиатека не содержат поддерживаемое изображение." when no
// picture can be read within the bound, "Не удалось подготовить изображение." when encoding gives
// nothing. Runs on any thread.
[[nodiscard]] QByteArray encodeJpeg(const QByteArray& bytes);

// The attachment, or LiveError "Изображение больше 75 МБ." (file deleted), a text of encodeJpeg, or
// the system's description of a failed write; CancellationError when `stop` ends it (nothing is
// left written). The limit of pending attachments is the caller's to check first.
[[nodiscard]] QCoro::Task<ChatPendingAttachment>
importImageData(QByteArray bytes, ChatDraftTarget draftTarget, std::stop_token stop);

} // namespace ChatImageImport
