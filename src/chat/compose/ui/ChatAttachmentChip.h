#pragma once

#include "chat/media/ChatPendingAttachment.h"

#include <QFrame>

class QToolButton;

// One pending attachment in the composer's strip: a thumbnail or icon with the file name that opens
// it, and a remove button.
class ChatAttachmentChip final : public QFrame {
    Q_OBJECT
public:
    static constexpr int kThumbnailSide = 48;
    static constexpr int kNameWidth = 150;

    explicit ChatAttachmentChip(ChatPendingAttachment attachment, QWidget* parent = nullptr);

    [[nodiscard]] const ChatPendingAttachment& attachment() const { return m_attachment; }
    [[nodiscard]] QToolButton* openButton() const { return m_open; }
    [[nodiscard]] QToolButton* removeButton() const { return m_remove; }
    // Whether the image's thumbnail has replaced the icon.
    [[nodiscard]] bool showsThumbnail() const { return m_showsThumbnail; }

Q_SIGNALS:
    void openRequested(const ChatPendingAttachment& attachment);
    void removeRequested(const ChatPendingAttachment& attachment);
    void thumbnailShown();

private:
    void loadThumbnail();

    const ChatPendingAttachment m_attachment;
    QToolButton* m_open = nullptr;
    QToolButton* m_remove = nullptr;
    bool m_showsThumbnail = false;
};
