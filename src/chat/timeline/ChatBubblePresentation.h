#pragma once

#include "chat/e2ee/ChatAttachmentManifest.h"
#include "chat/store/ChatDisplayedMessage.h"

#include <QString>
#include <QStringList>

#include <optional>

// The message bubble's rules that need no widget: what it shows for each delivery state, its
// reactions, pin and reply quote, and which view each attachment gets. Reactions and pins are this
// computer's own; the bubble only reads and changes them through the store.
namespace ChatBubblePresentation {

// The five reactions offered, in menu order; the third is the heart of the double click.
[[nodiscard]] const QStringList& reactionSet();
[[nodiscard]] QString heart();
// The reaction control's label: the current reaction, or a text-style smiley when none is set.
[[nodiscard]] QString reactionLabel(const std::optional<QString>& current);

// A message that is only one video circle floats without background or inner margin.
[[nodiscard]] bool usesTransparentVideoCircleStyle(const ChatDisplayedMessage& message);

// Which parts of the bubble stand, top to bottom after the quote, for the message's delivery state.
struct Sections {
    bool text = false;                       // present text, even an empty one
    std::optional<int> sendingIndicatorSide; // points; in place of the attachments while sending
    bool attachments = false;
    bool failureNotice = false;
    bool actions = false; // reply, reaction and pin in the footer
    bool transparent = false;
    friend bool operator==(const Sections&, const Sections&) = default;
};
[[nodiscard]] Sections sections(const ChatDisplayedMessage& message);

// Reply, reaction, pin and the double click exist only for sent messages.
[[nodiscard]] bool offersMessageActions(const ChatDisplayedMessage& message);

// What to hand the store's setReaction: `reaction` absent removes the current one.
struct ReactionChange {
    std::optional<QString> reaction;
    friend bool operator==(const ReactionChange&, const ReactionChange&) = default;
};
// The double click: removes the heart when it is set, sets it otherwise; nothing unless sent.
[[nodiscard]] std::optional<ReactionChange> heartToggle(const ChatDisplayedMessage& message,
                                                        const std::optional<QString>& current);
// Choosing a reaction in the menu: choosing the one already set removes it.
[[nodiscard]] ReactionChange chooseReaction(const QString& chosen, const std::optional<QString>& current);
// The menu's removal entry, below a divider, is listed only while a reaction is set.
[[nodiscard]] bool menuOffersRemoval(const std::optional<QString>& current);

struct PinControl {
    QString symbol;
    QString tooltip;
    friend bool operator==(const PinControl&, const PinControl&) = default;
};
[[nodiscard]] PinControl pinControl(bool pinned);

// The replied message's text on one line (line ends become blanks), or "Вложение" without text.
[[nodiscard]] QString quoteText(const ChatDisplayedMessage& replied);

// The store's failure text, or a general one when it wrote none.
[[nodiscard]] QString failureText(const ChatDisplayedMessage& message);

// Side of the square the sending spinner stands in, in points: larger for a video circle.
[[nodiscard]] int sendingIndicatorSide(const ChatDisplayedMessage& message);

enum class AttachmentView { voicePlayer, videoCirclePlayer, inlineImage, fileRow };
// Voice and video circles always get their player; a file is an inline image only when its media
// type begins with "image/" exactly (letter case included).
[[nodiscard]] AttachmentView attachmentView(const ChatE2EE::AttachmentManifest& manifest);
// The file row's title: the file name through shownName(), or "Файл" when nothing is left of it.
[[nodiscard]] QString fileRowTitle(const ChatE2EE::AttachmentManifest& manifest);

// Fixed texts and symbols of the bubble.
[[nodiscard]] QString retryTitle();          // "Повторить отправку"
[[nodiscard]] QString replyTooltip();        // "Ответить"
[[nodiscard]] QString replySymbol();         // "arrowshape.turn.up.left"
[[nodiscard]] QString reactionTooltip();     // "Поставить реакцию"
[[nodiscard]] QString removeReactionTitle(); // "Убрать реакцию"
[[nodiscard]] QString sendingLabel();        // "Сообщение отправляется"
[[nodiscard]] QString failureSymbol();       // "exclamationmark.circle.fill"
[[nodiscard]] QString fileSymbol();          // "doc"

} // namespace ChatBubblePresentation
