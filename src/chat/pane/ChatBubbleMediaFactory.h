#pragma once

#include "chat/e2ee/ChatAttachmentManifest.h"
#include "chat/timeline/ChatBubblePresentation.h"

#include <QCoroTask>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

class QWidget;

// One attachment of a bubble, with what its view may do. The functions stay valid for as long as the
// view lives and may be called at any time (the next playback is asked when playback ends).
struct ChatBubbleMedia {
    ChatE2EE::AttachmentManifest manifest;
    ChatBubblePresentation::AttachmentView view = ChatBubblePresentation::AttachmentView::fileRow;
    // The attachment to play when this one ends; none ends the chain.
    std::function<std::optional<QUuid>()> nextPlaybackID;
    // The decrypted file, or none; never throws.
    std::function<QCoro::Task<std::optional<QUrl>>()> load;
    // Opens the image preview on a local file.
    std::function<void(const QUrl&)> previewImage;
    // Opens a local file with the application registered for it.
    std::function<void(const QUrl&)> open;
    // Told when an image's file came but holds no picture that can be shown, and the view offers it
    // as a file instead; may be empty.
    std::function<void()> shownAsFile;
};

// Where a bubble gets the view of each attachment: voice and video-circle players, inline images and
// file rows. A view is created once per attachment and kept while its bubble lives. Rows far from the
// visible area are destroyed; a view that must outlive that (a player that is playing) sets its
// property kKeepAliveProperty to true for as long as it must, and its row is kept.
class ChatBubbleMediaFactory {
public:
    static constexpr const char* kKeepAliveProperty = "chatKeepAlive";

    virtual ~ChatBubbleMediaFactory() = default;
    [[nodiscard]] virtual QWidget* createMediaView(const ChatBubbleMedia& media, QWidget* parent) = 0;
    // Whether the image attachment `blobID` is known to hold no picture that can be shown, so that it
    // is offered as a file.
    [[nodiscard]] virtual bool showsAsFile(const QUuid& blobID) const {
        Q_UNUSED(blobID);
        return false;
    }
};

// Every attachment as a file row: a bordered button with the file's name that loads the file and
// opens it.
class ChatFileRowMediaFactory final : public ChatBubbleMediaFactory {
public:
    [[nodiscard]] QWidget* createMediaView(const ChatBubbleMedia& media, QWidget* parent) override;

    // The file row alone, for factories that draw only some kinds themselves.
    [[nodiscard]] static QWidget* fileRow(const ChatBubbleMedia& media, QWidget* parent);
};
