#pragma once

#include "chat/e2ee/ChatAttachmentManifest.h"
#include "chat/store/ChatDisplayedMessage.h"
#include "chat/workspace/ChatLinkDetector.h"

#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QUrl>

#include <array>
#include <functional>
#include <optional>

// The tabs of the conversation materials, in the order of the tab bar; a tab's title is its identity.
enum class ChatSharedContentTab { media, pinned, files, links, voice };

namespace chat_shared {

inline constexpr std::array kTabs{ChatSharedContentTab::media, ChatSharedContentTab::pinned,
                                  ChatSharedContentTab::files, ChatSharedContentTab::links,
                                  ChatSharedContentTab::voice};

[[nodiscard]] QString tabTitle(ChatSharedContentTab tab);
// Only an exact title makes a tab.
[[nodiscard]] std::optional<ChatSharedContentTab> tabFromTitle(QStringView title);

struct EmptyState {
    QString title;
    QLatin1StringView symbol;
};
[[nodiscard]] EmptyState emptyState(ChatSharedContentTab tab);

// Each list is derived afresh from the conversation's messages; an attachment stands in every list
// whose rule it meets. The media-type prefixes compare exactly, letter case included.
struct Lists {
    QList<ChatE2EE::AttachmentManifest> media;
    QList<ChatE2EE::AttachmentManifest> files;
    QList<ChatE2EE::AttachmentManifest> voiceMessages;
    QList<ChatDisplayedMessage> pinnedMessages;
    QList<chat_links::Link> links;

    [[nodiscard]] bool isEmpty(ChatSharedContentTab tab) const;
};

[[nodiscard]] bool isMedia(const ChatE2EE::AttachmentManifest& manifest);
[[nodiscard]] bool isFile(const ChatE2EE::AttachmentManifest& manifest);
// An image attachment for which `shownAsFile` (given its blob id) holds, a file that came but holds
// no picture that can be shown, stands under the files too, in its place among them.
[[nodiscard]] Lists deriveLists(const QList<ChatDisplayedMessage>& messages,
                                const std::function<bool(const QUuid&)>& isPinned,
                                const std::function<bool(const QUuid&)>& shownAsFile = {});

// How a media entry is drawn: a video circle gets its player whatever its type, an image needs
// "image/", everything else in the media list is a video.
enum class MediaTile { videoCircle, image, video };
[[nodiscard]] MediaTile mediaTile(const ChatE2EE::AttachmentManifest& manifest);

// Row texts: a pinned message's text, else its first attachment's file name, else "Вложение"; a
// file's name or "Файл"; a video's name or "Видео". Names are shown through shownName(); one left
// empty takes the default.
[[nodiscard]] QString pinnedRowText(const ChatDisplayedMessage& message);
[[nodiscard]] QString fileRowTitle(const ChatE2EE::AttachmentManifest& manifest);
[[nodiscard]] QString videoTileTitle(const ChatE2EE::AttachmentManifest& manifest);

} // namespace chat_shared
