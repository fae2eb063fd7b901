#pragma once

#include "chat/store/ChatDisplayedMessage.h"

#include <QHash>
#include <QUuid>
#include <QWidget>

#include <optional>

class ActivitySpinner;
class ChatBubbleActions;
class ChatRichTextView;
class ChatWrappedLabel;
class ElidedLabel;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

// One message of the conversation: the quote it answers, its text, its attachments or the sending
// spinner, the failure notice with retry, and the footer with the time and, once sent, reply,
// reaction and pin. It is kept across refreshes and updated in place, so players, images and text
// selections inside it survive.
class ChatMessageBubble final : public QWidget {
    Q_OBJECT
public:
    ChatMessageBubble(ChatBubbleActions* actions, QWidget* parent = nullptr);

    // `replied`: the loaded message it answers, or null. Reactions and pins are read anew. Whether
    // anything shown changed (the same message again changes nothing).
    bool setMessage(const ChatDisplayedMessage& message, const ChatDisplayedMessage* replied);
    // Reactions or pins moved somewhere.
    void refreshMarks();

    [[nodiscard]] const ChatDisplayedMessage& message() const { return m_message; }
    [[nodiscard]] ChatRichTextView* textView() const { return m_text; }
    // The widget holding the bubble's background (its frame is what read marking measures).
    [[nodiscard]] QWidget* frame() const { return m_frame; }
    [[nodiscard]] bool showsQuote() const;
    // A media view asked to outlive the row's leaving the screen, or the user has selected text in it.
    [[nodiscard]] bool keepsAlive() const;
    [[nodiscard]] QWidget* mediaView(const QUuid& blobID) const { return m_media.value(blobID); }
    [[nodiscard]] bool hasMediaViews() const { return !m_media.isEmpty(); }

    // The bubble's menu: copy, and for sent messages reply, reactions and pin.
    [[nodiscard]] QMenu* createContextMenu(QWidget* parent);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] int slotBefore(const QWidget* next) const;
    void ensureQuote();
    void ensureAttachments();
    void ensureFailure();
    void ensureActions();
    void updateAttachments();
    void fillReactionMenu(QMenu* menu);
    void toggleHeart();
    void copy();

    ChatBubbleActions* const m_actions;
    ChatDisplayedMessage m_message;
    bool m_hasMessage = false;
    std::optional<QString> m_quoted; // the quote's text as last shown
    QHBoxLayout* m_row = nullptr;
    QWidget* m_frame = nullptr;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_quote = nullptr;
    ElidedLabel* m_quoteText = nullptr;
    ChatRichTextView* m_text = nullptr;
    ActivitySpinner* m_spinner = nullptr;
    int m_spinnerSide = 0;
    QWidget* m_attachments = nullptr;
    QVBoxLayout* m_attachmentColumn = nullptr;
    QHash<QUuid, QWidget*> m_media;
    QWidget* m_failure = nullptr;
    ChatWrappedLabel* m_failureText = nullptr;
    QWidget* m_footer = nullptr;
    QLabel* m_time = nullptr;
    QToolButton* m_reply = nullptr;
    QToolButton* m_reaction = nullptr;
    QToolButton* m_pin = nullptr;
    bool m_transparent = false;
};
