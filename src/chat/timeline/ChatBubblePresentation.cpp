/*
 * Turns a displayed message into the plain values a bubble is drawn from: visible parts, reaction
 * changes, pin control, quote, attachment views and labels. The functions change neither the
 * message nor any shared state, so they can be called in any order. sections() gathers the
 * decisions that depend on delivery state, drawing on the spinner size, action and transparency
 * rules that are also offered singly. Reaction choices come back as a ReactionChange for the
 * caller to apply.
 */
#include "chat/timeline/ChatBubblePresentation.h"

#include "core/ShownName.h"

namespace ChatBubblePresentation {
namespace {
// Covers line feed, vertical tab, form feed and carriage return as one range, then next line, line
// separator and paragraph separator. Each is a single UTF-16 unit, so testing one QChar at a time
// is enough.
bool isLineEnd(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}
} // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const QStringList& reactionSet() {
    static const QStringList set = {
        QStringLiteral("\U0001F44D"), QStringLiteral("\U0001F44E"), QStringLiteral("\u2764\uFE0F"),
        QStringLiteral("\U0001F602"), QStringLiteral("\U0001F62E"),
    };
    return set;
}

// Must stay identical to the third entry of reactionSet(), variation selector included: reactions
// are compared as exact strings, and a heart chosen in the menu would otherwise not be removed by
// heartToggle().
QString heart() {
    return QStringLiteral("\u2764\uFE0F");
}

QString reactionLabel(const std::optional<QString>& current) {
    // An empty reaction is no reaction (the store never keeps one); without this the control would
    // have no label at all.
    if (current && !current->isEmpty()) {
        return *current;
    }
    return QStringLiteral("\u263A\uFE0E");
}

// Text made only of blanks counts as none, but a reply is never transparent, since its quote needs
// the bubble. An unsent message may not have its attachment yet, so the pending media kind decides
// for it; once sent, only the attachments count.
bool usesTransparentVideoCircleStyle(const ChatDisplayedMessage& message) {
    if (message.text && !message.text->trimmed().isEmpty()) {
        return false;
    }
    if (message.replyTo) {
        return false;
    }
    if (message.attachments.size() == 1 &&
        message.attachments.front().kind() == ChatE2EE::AttachmentKind::VideoCircle) {
        return true;
    }
    if (message.deliveryState == ChatMessageDeliveryState::sent) {
        return false;
    }
    return message.pendingMediaKind == ChatPendingMediaKind::videoCircle;
}

Sections sections(const ChatDisplayedMessage& message) {
    Sections out;
    out.text = message.text.has_value();
    const bool sending = message.deliveryState == ChatMessageDeliveryState::sending;
    if (sending) {
        out.sendingIndicatorSide = sendingIndicatorSide(message);
    }
    // Stays true for a failed message, which thus shows its attachments and the failure notice,
    // but has no spinner and no actions.
    out.attachments = !sending;
    out.failureNotice = message.deliveryState == ChatMessageDeliveryState::failed;
    out.actions = offersMessageActions(message);
    out.transparent = usesTransparentVideoCircleStyle(message);
    return out;
}

bool offersMessageActions(const ChatDisplayedMessage& message) {
    return message.deliveryState == ChatMessageDeliveryState::sent;
}

// The two levels of optional differ: an absent result means do nothing, while a ReactionChange
// without a reaction means remove. With a thumbs-up set, the result is the heart, which takes its
// place.
std::optional<ReactionChange> heartToggle(const ChatDisplayedMessage& message,
                                          const std::optional<QString>& current) {
    if (!offersMessageActions(message)) {
        return std::nullopt;
    }
    if (current == heart()) {
        return ReactionChange{};
    }
    return ReactionChange{heart()};
}

ReactionChange chooseReaction(const QString& chosen, const std::optional<QString>& current) {
    if (current == chosen) {
        return {};
    }
    return {chosen};
}

bool menuOffersRemoval(const std::optional<QString>& current) {
    return current.has_value();
}

PinControl pinControl(bool pinned) {
    if (pinned) {
        return {QStringLiteral("pin.fill"), QStringLiteral("Открепить сообщение")};
    }
    return {QStringLiteral("pin"), QStringLiteral("Закрепить сообщение")};
}

// Only absent or empty text counts as an attachment; text of blanks is quoted as it is.
QString quoteText(const ChatDisplayedMessage& replied) {
    if (!replied.text || replied.text->isEmpty()) {
        return QStringLiteral("Вложение");
    }
    // The quote is one line; a line end would make the label grow instead of being cut.
    QString line = *replied.text;
    // Works on a copy, so the replied message keeps its line ends. Each unit is replaced by one
    // blank, so "a\r\nb" becomes "a  b" with two.
    for (QChar& c : line) {
        if (isLineEnd(c)) {
            c = u' ';
        }
    }
    return line;
}

QString failureText(const ChatDisplayedMessage& message) {
    return message.failureMessage.value_or(QStringLiteral("Не удалось отправить сообщение."));
}

// A message without a pending media kind gets the smaller side, like every kind other than a video
// circle.
int sendingIndicatorSide(const ChatDisplayedMessage& message) {
    return message.pendingMediaKind == ChatPendingMediaKind::videoCircle ? 96 : 44;
}

AttachmentView attachmentView(const ChatE2EE::AttachmentManifest& manifest) {
    switch (manifest.kind()) {
    case ChatE2EE::AttachmentKind::Voice:
        return AttachmentView::voicePlayer;
    case ChatE2EE::AttachmentKind::VideoCircle:
        return AttachmentView::videoCirclePlayer;
    // Files leave the switch to be judged by media type: "image/png" is shown inline, while
    // "Image/png" or a missing type gives a file row.
    case ChatE2EE::AttachmentKind::File:
        break;
    }
    const auto& type = manifest.mediaType();
    if (type && type->startsWith(QLatin1StringView("image/"), Qt::CaseSensitive)) {
        return AttachmentView::inlineImage;
    }
    return AttachmentView::fileRow;
}

QString fileRowTitle(const ChatE2EE::AttachmentManifest& manifest) {
    // An empty name would leave a button with an icon alone.
    const QString name = shownName(manifest.filename().value_or(QString()));
    // Tested after shownName(), so a missing name and one that it reduces to nothing both end in
    // the same fallback.
    return name.isEmpty() ? QStringLiteral("Файл") : name;
}

QString retryTitle() {
    return QStringLiteral("Повторить отправку");
}
QString replyTooltip() {
    return QStringLiteral("Ответить");
}
QString replySymbol() {
    return QStringLiteral("arrowshape.turn.up.left");
}
QString reactionTooltip() {
    return QStringLiteral("Поставить реакцию");
}
QString removeReactionTitle() {
    return QStringLiteral("Убрать реакцию");
}
QString sendingLabel() {
    return QStringLiteral("Сообщение отправляется");
}
QString failureSymbol() {
    return QStringLiteral("exclamationmark.circle.fill");
}
QString fileSymbol() {
    return QStringLiteral("doc");
}

} // namespace ChatBubblePresentation
