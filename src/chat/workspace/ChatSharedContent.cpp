/*
 * Sorts a conversation's attachments, pinned messages and links into the lists behind the tabs,
 * and supplies the titles, empty states and row texts shown with them. One pass over the messages
 * fills the lists, using the kind and media-type tests that also decide how a media entry is
 * drawn. Nothing is kept between calls.
 */
#include "chat/workspace/ChatSharedContent.h"

#include "chat/workspace/ChatLinkDetector.h"
#include "core/ShownName.h"

namespace chat_shared {

namespace {

// An attachment without a media type matches no prefix, and "Image/png" does not match "image/".
bool hasTypePrefix(const ChatE2EE::AttachmentManifest& manifest, QStringView prefix) {
    return manifest.mediaType() && manifest.mediaType()->startsWith(prefix, Qt::CaseSensitive);
}

bool isPicture(const ChatE2EE::AttachmentManifest& manifest) {
    return hasTypePrefix(manifest, u"image/") || hasTypePrefix(manifest, u"video/");
}

} // namespace

QString tabTitle(ChatSharedContentTab tab) {
    switch (tab) {
    case ChatSharedContentTab::media:
        return QStringLiteral("Медиа");
    case ChatSharedContentTab::pinned:
        return QStringLiteral("Закреплённые");
    case ChatSharedContentTab::files:
        return QStringLiteral("Файлы");
    case ChatSharedContentTab::links:
        return QStringLiteral("Ссылки");
    case ChatSharedContentTab::voice:
        return QStringLiteral("Голосовые");
    }
    // Reached just for a value outside the enum. Without a default branch the compiler can warn
    // when a new tab has no title.
    return {};
}

// Compares against tabTitle() itself, so the titles are written down once. A new tab must also
// join kTabs, or its title is not found here.
std::optional<ChatSharedContentTab> tabFromTitle(QStringView title) {
    for (ChatSharedContentTab tab : kTabs) {
        if (tabTitle(tab) == title) {
            return tab;
        }
    }
    return std::nullopt;
}

EmptyState emptyState(ChatSharedContentTab tab) {
    switch (tab) {
    case ChatSharedContentTab::media:
        return {QStringLiteral("Здесь пока нет фото и видео"), QLatin1StringView("photo.on.rectangle")};
    case ChatSharedContentTab::pinned:
        return {QStringLiteral("Нет закреплённых сообщений"), QLatin1StringView("pin")};
    case ChatSharedContentTab::files:
        return {QStringLiteral("Здесь пока нет файлов"), QLatin1StringView("doc")};
    case ChatSharedContentTab::links:
        return {QStringLiteral("Здесь пока нет ссылок"), QLatin1StringView("link")};
    case ChatSharedContentTab::voice:
        return {QStringLiteral("Здесь пока нет голосовых сообщений"), QLatin1StringView("waveform")};
    }
    return {};
}

bool Lists::isEmpty(ChatSharedContentTab tab) const {
    switch (tab) {
    case ChatSharedContentTab::media:
        return media.isEmpty();
    case ChatSharedContentTab::pinned:
        return pinnedMessages.isEmpty();
    case ChatSharedContentTab::files:
        return files.isEmpty();
    case ChatSharedContentTab::links:
        return links.isEmpty();
    case ChatSharedContentTab::voice:
        return voiceMessages.isEmpty();
    }
    return true;
}

// The kind matters for a video circle alone; otherwise the media type decides. A File typed
// "image/png" is therefore media.
bool isMedia(const ChatE2EE::AttachmentManifest& manifest) {
    return manifest.kind() == ChatE2EE::AttachmentKind::VideoCircle || isPicture(manifest);
}

// With isMedia() this splits the File kind in two: "video/mp4" is media, while "application/pdf"
// or a missing type is a file.
bool isFile(const ChatE2EE::AttachmentManifest& manifest) {
    return manifest.kind() == ChatE2EE::AttachmentKind::File && !isPicture(manifest);
}

Lists deriveLists(const QList<ChatDisplayedMessage>& messages,
                  const std::function<bool(const QUuid&)>& isPinned,
                  const std::function<bool(const QUuid&)>& shownAsFile) {
    Lists lists;
    for (const ChatDisplayedMessage& message : messages) {
        for (const ChatE2EE::AttachmentManifest& manifest : message.attachments) {
            if (isMedia(manifest)) {
                lists.media.append(manifest);
            }
            // The second half adds to the media entry and does not replace it: an "image/png" File
            // for which shownAsFile holds ends up in both lists. A "video/mp4" File fails the tile
            // test, so shownAsFile is not asked about it.
            if (isFile(manifest) ||
                (shownAsFile && manifest.kind() == ChatE2EE::AttachmentKind::File &&
                 mediaTile(manifest) == MediaTile::image && shownAsFile(manifest.blobID()))) {
                lists.files.append(manifest);
            }
            if (manifest.kind() == ChatE2EE::AttachmentKind::Voice) {
                lists.voiceMessages.append(manifest);
            }
        }
        // Without an isPinned function the pinned list stays empty. Pinned messages keep the order
        // of the conversation, not the order of pinning.
        if (isPinned && isPinned(message.id)) {
            lists.pinnedMessages.append(message);
        }
        if (message.text) {
            lists.links.append(chat_links::detectLinks(*message.text));
        }
    }
    return lists;
}

// The circle is tested first, so its media type cannot turn it into an image tile. The last return
// also catches types that are no video, such as "application/pdf", so the answer describes a tile
// just for attachments that pass isMedia().
MediaTile mediaTile(const ChatE2EE::AttachmentManifest& manifest) {
    if (manifest.kind() == ChatE2EE::AttachmentKind::VideoCircle) {
        return MediaTile::videoCircle;
    }
    if (hasTypePrefix(manifest, u"image/")) {
        return MediaTile::image;
    }
    return MediaTile::video;
}

QString pinnedRowText(const ChatDisplayedMessage& message) {
    // A text that is present but empty is returned as it is; the fallbacks serve messages without
    // a text.
    if (message.text) {
        return *message.text;
    }
    if (!message.attachments.isEmpty() && message.attachments.front().filename()) {
        const QString name = shownName(*message.attachments.front().filename());
        if (!name.isEmpty()) {
            return name;
        }
    }
    return QStringLiteral("Вложение");
}

// A missing file name is treated as an empty one, so both cases meet in the same test for the
// default.
QString fileRowTitle(const ChatE2EE::AttachmentManifest& manifest) {
    const QString name = shownName(manifest.filename().value_or(QString()));
    return name.isEmpty() ? QStringLiteral("Файл") : name;
}

QString videoTileTitle(const ChatE2EE::AttachmentManifest& manifest) {
    const QString name = shownName(manifest.filename().value_or(QString()));
    return name.isEmpty() ? QStringLiteral("Видео") : name;
}

} // namespace chat_shared
