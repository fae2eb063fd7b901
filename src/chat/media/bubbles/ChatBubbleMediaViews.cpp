/*
 * Turns a bubble's attachment into the widget that shows it, chosen by the view kind the caller
 * passes in. Players join the shared playback group and are wired to mark themselves busy, while
 * images use the shared cache and report back their size or their change to a file row. Both
 * reports are kept by blob id, and the next view built for the same attachment starts from them.
 */
#include "chat/media/bubbles/ChatBubbleMediaViews.h"

#include "chat/media/playback/ChatInlinePlayback.h"
#include "chat/media/playback/ChatInlinePlaybackGroup.h"
#include "chat/media/playback/ChatMediaPlayer.h"
#include "chat/media/ui/ChatFileRowView.h"
#include "chat/media/ui/ChatImageCache.h"
#include "chat/media/ui/ChatInlineImageView.h"
#include "chat/media/ui/ChatVideoCirclePlayerView.h"
#include "chat/media/ui/ChatVoicePlayerView.h"

namespace {

// The pane drops rows far from the screen; a player under way asks to stay.
template <class View>
View* keptAliveWhileBusy(View* view) {
    ChatInlinePlayback* playback = &view->playback();
    // Either signal recomputes both states, so a player that stops loading while it plays stays
    // marked.
    const auto update = [view, playback] {
        view->setProperty(ChatBubbleMediaFactory::kKeepAliveProperty,
                          playback->isPlaying() || playback->isLoading());
    };
    QObject::connect(playback, &ChatInlinePlayback::playingChanged, view, update);
    QObject::connect(playback, &ChatInlinePlayback::loadingChanged, view, update);
    return view;
}

} // namespace

// The group is built on *m_players, so the declared member order matters: the factory is
// constructed first and destroyed after the group.
ChatBubbleMediaViews::ChatBubbleMediaViews(Clock& clock, CallNotificationBus* calls,
                                           std::unique_ptr<ChatMediaPlayerFactory> players)
    : m_players(std::move(players))
    , m_group(std::make_unique<ChatInlinePlaybackGroup>(clock, *m_players))
    , m_images(std::make_unique<ChatImageCache>()) {
    if (calls) {
        m_group->followCalls(*calls);
    }
}

// Defined here because the unique_ptr members need the complete types, which the header only
// forward-declares.
ChatBubbleMediaViews::~ChatBubbleMediaViews() = default;

bool ChatBubbleMediaViews::showsAsFile(const QUuid& blobID) const {
    return m_shownAsFiles.contains(blobID);
}

QWidget* ChatBubbleMediaViews::createMediaView(const ChatBubbleMedia& media, QWidget* parent) {
    using View = ChatBubblePresentation::AttachmentView;
    switch (media.view) {
    case View::voicePlayer:
        return keptAliveWhileBusy(
            new ChatVoicePlayerView(media.manifest, media.nextPlaybackID, media.load, *m_group, parent));
    case View::videoCirclePlayer:
        return keptAliveWhileBusy(new ChatVideoCirclePlayerView(media.manifest, media.nextPlaybackID,
                                                                media.load, *m_group, parent));
    case View::inlineImage: {
        const QUuid blobID = media.manifest.blobID();
        auto* view = new ChatInlineImageView(media.load, media.previewImage,
                                             ChatBubblePresentation::fileRowTitle(media.manifest), media.open,
                                             *m_images, parent);
        if (m_shownAsFiles.contains(blobID)) {
            view->startAsFile(); // known to hold no picture that can be shown: not fetched again
            return view;
        }
        // An attachment with no remembered size yields an invalid QSize here.
        view->reserve(m_pictureSizes.value(blobID));
        // The view is the context, so the connection ends with it; the captured `this` must
        // outlive the view. An invalid size is skipped and leaves a remembered one in place.
        QObject::connect(view, &ChatInlineImageView::stateChanged, view, [this, view, blobID] {
            if (const QSize size = view->pictureSize(); size.isValid()) {
                m_pictureSizes.insert(blobID, size);
            }
        });
        QObject::connect(view, &ChatInlineImageView::shownAsFile, view,
                         [this, blobID, shownAsFile = media.shownAsFile] {
                             // Recorded before the callback runs, so a caller asking showsAsFile()
                             // from it already gets true.
                             m_shownAsFiles.insert(blobID);
                             if (shownAsFile) {
                                 shownAsFile();
                             }
                         });
        return view;
    }
    case View::fileRow:
        break;
    }
    return new ChatFileRowView(ChatBubblePresentation::fileRowTitle(media.manifest), media.load, media.open,
                               parent);
}
