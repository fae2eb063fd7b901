#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// Names a fresh file in the private drafts folder for an extension ("jpg", "bin", …); creates no
// file. Throws with the system's description when the folder cannot be had. The capture object
// passes its own; imports call it on the main thread.
using ChatDraftTarget = std::function<QUrl(const QString& extension)>;

// The largest imported file or encoded image; exactly this many bytes is accepted.
inline constexpr qint64 kChatImportMaximumBytes = 78'643'200;
