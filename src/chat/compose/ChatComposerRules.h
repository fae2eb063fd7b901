#pragma once

#include "chat/media/ChatPendingAttachment.h"
#include "chat/store/ChatDisplayedMessage.h"

#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUuid>
#include <Qt>

#include <optional>

// The composer's rules without a window: what a key does, when sending is possible, what the error
// row and the recording buttons show.
namespace chat_composer {

inline constexpr int kMaximumFieldLines = 6;

// Whether the text holds anything but white space and line breaks. Stops at the first such
// character, so a long draft costs nothing per keystroke.
[[nodiscard]] bool hasVisibleText(QStringView text);
// The send button's rule; the Return key sends regardless and lets the store refuse.
[[nodiscard]] bool sendEnabled(QStringView text, qsizetype pendingAttachments);

// The text with an empty code block: the block alone for an empty text, else after a line feed
// (white space counts as text).
[[nodiscard]] QString withCodeBlock(const QString& text);

// Whether an error text is one of the cancellation words, which the composer never shows.
[[nodiscard]] bool isCancellation(const QString& error);
// The composer's error row: the capture's error when present, else the store's; a cancellation
// word hides the line without consulting the other source.
[[nodiscard]] std::optional<QString> visibleError(const std::optional<QString>& captureError,
                                                  const std::optional<QString>& storeError);

// What a key press in the message field does. Keypad Enter counts as Return.
enum class KeyAction {
    none,       // the field's own handling
    send,       // Return alone or with Ctrl: send, whether or not anything goes
    lineFeed,   // Shift+Return: a plain line feed, never the field's line separator
    pasteImage, // Ctrl+V with an image on the clipboard: import it instead of pasting text
};
[[nodiscard]] KeyAction keyAction(int key, Qt::KeyboardModifiers modifiers, bool clipboardHasImage);

// The reply banner's text: the answered message's text, "Вложение" when it has none; none while the
// message is not among the loaded ones.
[[nodiscard]] std::optional<QString> replyBannerText(const QList<ChatDisplayedMessage>& messages,
                                                     const std::optional<QUuid>& replyTo);

struct VoiceButton {
    QLatin1StringView symbol;
    bool negative = false;
    bool enabled = true;
    QString tooltip;
};
[[nodiscard]] VoiceButton voiceButton(bool isRecordingVoice, bool callUsesMedia);

// What a press of the video-circle button does.
enum class VideoAction { start, stop, cancel, nothing };
struct VideoButton {
    QLatin1StringView symbol;
    bool negative = false;
    bool enabled = true;
    QString tooltip;
    VideoAction action = VideoAction::start;
};
[[nodiscard]] VideoButton videoButton(bool isRecordingVideo, bool isPreparingVideo, bool isStoppingVideo,
                                      bool callUsesMedia);

// The camera block under a circle being set up or recorded.
struct CameraBlock {
    QString status;
    QString finishTitle;
    bool finishEnabled = false;
    bool cancelEnabled = true;
};
[[nodiscard]] CameraBlock cameraBlock(bool isPreparingVideo, bool isStoppingVideo, int recordingSeconds);

// Attachment chips.
[[nodiscard]] bool isImageType(const QString& mediaType);
[[nodiscard]] QString chipTooltip(const QString& mediaType);
// The name on a chip through shownName(): a file picked from disk may carry a friend's crafted name.
// "Файл" when nothing is left of it.
[[nodiscard]] QString chipName(const QString& filename);
[[nodiscard]] QLatin1StringView chipSymbol(ChatPendingMediaKind kind);

} // namespace chat_composer
