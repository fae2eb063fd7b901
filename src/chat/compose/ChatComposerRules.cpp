/*
 * Holds the composer's decisions as functions of their arguments, with no stored state, so they
 * can be called in any order. They decide when sending is possible, which error is shown, what a
 * key press means and how the recording buttons, the camera block and the attachment chips look.
 * Where several recording flags can be set at once, the order of the tests decides which one wins.
 * Texts for the user are in Russian, while symbols are returned by name.
 */
#include "chat/compose/ChatComposerRules.h"

#include "core/ShownName.h"

#include <array>

namespace {

// An opening fence, an empty line for the code and a closing fence.
constexpr QStringView kCodeBlock = u"```\n\n```";
// Written in lower case, because isCancellation() lowers the error text before comparing.
constexpr std::array<QStringView, 4> kCancellationWords{u"отменено", u"отменена", u"cancelled", u"canceled"};
const auto kCallTooltip = QStringLiteral("Недоступно во время звонка");

} // namespace

namespace chat_composer {

// Spaces, tabs and line breaks do not count, so a text of two spaces and a line break is treated
// as empty.
bool hasVisibleText(QStringView text) {
    for (const QChar c : text) {
        if (!c.isSpace()) {
            return true;
        }
    }
    return false;
}

bool sendEnabled(QStringView text, qsizetype pendingAttachments) {
    // One attachment is enough without any text.
    return pendingAttachments > 0 || hasVisibleText(text);
}

QString withCodeBlock(const QString& text) {
    // Avoids a leading line break in an empty draft. A draft of "abc" becomes "abc", a line break
    // and then the block.
    if (text.isEmpty()) {
        return kCodeBlock.toString();
    }
    return text + QLatin1Char('\n') + kCodeBlock.toString();
}

bool isCancellation(const QString& error) {
    // Only the whole text counts: " Cancelled " matches, while "Upload cancelled by server" does
    // not and is shown as an error.
    const QString word = error.trimmed().toLower();
    for (const QStringView cancellation : kCancellationWords) {
        if (word == cancellation) {
            return true;
        }
    }
    return false;
}

std::optional<QString> visibleError(const std::optional<QString>& captureError,
                                    const std::optional<QString>& storeError) {
    // The capture's error wins whenever there is one, and the cancellation test then applies to
    // that choice. A capture error "network" hides a store error "timeout".
    const std::optional<QString>& taken = captureError ? captureError : storeError;
    if (!taken || isCancellation(*taken)) {
        return std::nullopt;
    }
    return taken;
}

KeyAction keyAction(int key, Qt::KeyboardModifiers modifiers, bool clipboardHasImage) {
    // The keypad's Enter arrives with the keypad modifier set; dropping it makes that key behave
    // like the main one.
    const Qt::KeyboardModifiers held = modifiers & ~Qt::KeypadModifier;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // The comparison is exact, so Ctrl+Shift+Enter matches neither this case nor the line feed
        // and gives none.
        if (held == Qt::NoModifier || held == Qt::ControlModifier) {
            return KeyAction::send;
        }
        if (held == Qt::ShiftModifier) {
            return KeyAction::lineFeed;
        }
        return KeyAction::none;
    }
    // Without an image in the clipboard this gives none, which leaves Ctrl+V to the ordinary text
    // paste.
    if (key == Qt::Key_V && held == Qt::ControlModifier && clipboardHasImage) {
        return KeyAction::pasteImage;
    }
    return KeyAction::none;
}

std::optional<QString> replyBannerText(const QList<ChatDisplayedMessage>& messages,
                                       const std::optional<QUuid>& replyTo) {
    if (!replyTo) {
        return std::nullopt;
    }
    for (const ChatDisplayedMessage& message : messages) {
        if (message.id == *replyTo) {
            // A message without text still gets a banner, with a general word for an attachment.
            // An id not found in the list gives no banner at all.
            return message.text ? *message.text : QStringLiteral("Вложение");
        }
    }
    return std::nullopt;
}

VoiceButton voiceButton(bool isRecordingVoice, bool callUsesMedia) {
    VoiceButton button;
    button.symbol = isRecordingVoice ? QLatin1StringView("stop.circle.fill") : QLatin1StringView("mic");
    button.negative = isRecordingVoice;
    button.enabled = !callUsesMedia;
    // The call's explanation comes first, as it is the reason the button is disabled even while a
    // recording is running.
    button.tooltip = callUsesMedia      ? kCallTooltip
                     : isRecordingVoice ? QStringLiteral("Остановить запись")
                                        : QStringLiteral("Записать войс");
    return button;
}

VideoButton videoButton(bool isRecordingVideo, bool isPreparingVideo, bool isStoppingVideo,
                        bool callUsesMedia) {
    VideoButton button;
    if (isRecordingVideo) {
        button.symbol = QLatin1StringView("stop.circle.fill");
        button.negative = true;
    } else if (isPreparingVideo) {
        button.symbol = QLatin1StringView("xmark.circle.fill");
    } else {
        button.symbol = QLatin1StringView("video.circle");
    }
    // Recording is tested first, so a circle that is both recording and stopping still offers
    // stop. Stopping alone gives nothing, although the button keeps its idle symbol and stays
    // enabled.
    button.action = isRecordingVideo   ? VideoAction::stop
                    : isPreparingVideo ? VideoAction::cancel
                    : isStoppingVideo  ? VideoAction::nothing
                                       : VideoAction::start;
    button.enabled = !callUsesMedia;
    button.tooltip = callUsesMedia ? kCallTooltip : QStringLiteral("Записать видеокружок");
    return button;
}

CameraBlock cameraBlock(bool isPreparingVideo, bool isStoppingVideo, int recordingSeconds) {
    CameraBlock block;
    // Stopping is tested before preparing here, but the title below tests them the other way
    // round. With both flags set, the status reports stopping and the title asks the user to wait.
    block.status = isStoppingVideo    ? QStringLiteral("Останавливаем…")
                   : isPreparingVideo ? QStringLiteral("Готовим камеру…")
                                      : QString::number(recordingSeconds) + QStringLiteral(" с");
    block.finishTitle = isPreparingVideo  ? QStringLiteral("Подождите…")
                        : isStoppingVideo ? QStringLiteral("Останавливаем…")
                                          : QStringLiteral("Завершить");
    block.finishEnabled = !isPreparingVideo && !isStoppingVideo;
    // Preparation can still be cancelled, which matches the check in
    // ChatComposer::cancelVideoCircle().
    block.cancelEnabled = !isStoppingVideo;
    return block;
}

bool isImageType(const QString& mediaType) {
    // The prefix is compared with case and includes the slash, so "image/png" matches but
    // "Image/png" and "imagery" do not.
    return mediaType.startsWith(QLatin1String("image/"));
}

QString chipTooltip(const QString& mediaType) {
    return isImageType(mediaType) ? QStringLiteral("Открыть фото в Velarin") : QStringLiteral("Открыть файл");
}

QString chipName(const QString& filename) {
    const QString name = shownName(filename);
    // The fallback is chosen after the name is prepared for display, so it also covers a name of
    // which nothing is left.
    return name.isEmpty() ? QStringLiteral("Файл") : name;
}

QLatin1StringView chipSymbol(ChatPendingMediaKind kind) {
    switch (kind) {
    case ChatPendingMediaKind::voice:
        return QLatin1StringView("waveform");
    case ChatPendingMediaKind::videoCircle:
        return QLatin1StringView("video.circle");
    // Leaves the switch for the document symbol below, which also serves any value outside the
    // listed kinds.
    case ChatPendingMediaKind::file:
        break;
    }
    return QLatin1StringView("doc");
}

} // namespace chat_composer
