/*
 * Walks the open conversation through its states: a sent picture, sent and failed bubbles, the
 * composer with a chip, a voice and a circle recording, and the image preview. walkConversation
 * prepares the peer and the messages, and calls walkConversationPicture between the sent text and
 * the failed one. Each step changes the store, composer or capture, waits until the change can be
 * seen, and only then makes its stop. A wait that runs out is mostly noted in m_missing and the
 * walk goes on, so one missing state does not hide the later ones.
 */
#include "dev/launcher/ScreenTour.h"

#include "chat/capture/ChatMediaCapture.h"
#include "chat/compose/ChatCaptureImports.h"
#include "chat/e2ee/ChatDeviceIdentity.h"
#include "chat/compose/ChatComposer.h"
#include "chat/compose/ui/ChatComposerView.h"
#include "chat/store/ChatStore.h"
#include "chat/ui/ChatWorkspaceView.h"
#include "chat/workspace/ChatTabState.h"
#include "chat/workspace/ChatWorkspaceState.h"
#include "dev/launcher/DevelopmentEnvironment.h"
#include "dev/service/DevelopmentChatService.h"
#include "shell/AccountTab.h"
#include "windows/MainWindow.h"
#include "windows/VelarinApplication.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

namespace devlauncher {

using namespace Qt::StringLiterals;

namespace {

const QString kSentText = u"Привет! Посмотри заявку, пожалуйста, когда будет минутка."_s;
const QString kFailedText = u"Это сообщение не ушло: сервер не ответил."_s;

bool lastIsSentPicture(const ChatStore& store, const QUuid& peerID) {
    // A peer without messages gives an empty list and so false. Only the first attachment of the
    // last message counts, and one without a media type is no picture.
    const auto messages = store.messages().value(peerID);
    if (messages.isEmpty() || messages.last().deliveryState != ChatMessageDeliveryState::sent) {
        return false;
    }
    const auto& attachments = messages.last().attachments;
    return !attachments.isEmpty() &&
           attachments.first().mediaType().value_or(QString()).startsWith(QLatin1String("image/"));
}

bool hasMessage(const ChatStore& store, const QUuid& peerID, const QString& text,
                ChatMessageDeliveryState state) {
    const auto messages = store.messages().value(peerID);
    // Looks through the whole conversation, so a text sent by an earlier walk is found too and
    // need not be sent again.
    return std::any_of(messages.begin(), messages.end(), [&](const ChatDisplayedMessage& message) {
        return message.text == text && message.deliveryState == state;
    });
}

// A small picture of the tour's own, for the composer's chip and the image preview.
QUrl tourPicture(const QString& folder) {
    const QString path = QDir(folder).filePath(u"tour-picture.png"_s);
    // Drawn once for each folder: the chip, the sent picture and the preview all use this same
    // file.
    if (!QFileInfo::exists(path)) {
        QImage picture(640, 400, QImage::Format_RGB32);
        picture.fill(QColor(70, 130, 180));
        QPainter painter(&picture);
        painter.fillRect(QRect(80, 200, 480, 140), QColor(240, 200, 90));
        painter.end();
        picture.save(path);
    }
    return QUrl::fromLocalFile(path);
}

} // namespace

// The open conversation with a sent and a failed bubble, the composer with chips, and the image
// preview. The failed send is made again each walk: locking the chats forgets the send queue.
void ScreenTour::walkConversation(const Visitor& visit, AccountTab& tab, ChatWorkspaceView& workspace) {
    MainWindow& main = m_application.mainWindow();
    ChatStore& store = tab.chatStore();
    const std::optional<QUuid> peer = store.selectedPeerID();
    if (!peer) {
        m_missing.append(u"chat conversation peer"_s);
        return;
    }
    // The seeded friend has never opened the chats: a device of theirs lets a message reach them.
    devservice::DevelopmentChatService& service = m_environment.chatService();
    const QString peerUserID = peer->toString(QUuid::WithoutBraces);
    // Installed only if the service has no registry for the peer, so later walks keep the identity
    // of the first. The service gets just the public bundle; the device itself is dropped.
    if (!service.registry(peerUserID)) {
        service.installIdentity(peerUserID, ChatE2EE::LocalDevice::create(*peer, 1).publicBundle());
    }
    // On a later walk the sent text is usually still there, and this step is skipped. The state is
    // part of the check: the same text still on its way does not count.
    if (!hasMessage(store, *peer, kSentText, ChatMessageDeliveryState::sent)) {
        if (!store.enqueueSend(kSentText, std::nullopt, {}, false) ||
            !waitFor([&] { return hasMessage(store, *peer, kSentText, ChatMessageDeliveryState::sent); })) {
            m_missing.append(u"a sent chat message"_s);
        }
    }
    // The picture has to go before the 503 is set up below, so that the refusal meets the failing
    // text and not the picture.
    walkConversationPicture(visit, tab, workspace);
    service.failRequest(
        "POST", "/mobile/chat/messages", 1,
        devservice::DevelopmentChatService::error(503, u"unavailable"_s, u"Сервис недоступен"_s));
    // Follows the prepared refusal directly: another message sent in between could use it up, and
    // this one would then be delivered.
    if (!store.enqueueSend(kFailedText, std::nullopt, {}, false) ||
        !waitFor([&] { return hasMessage(store, *peer, kFailedText, ChatMessageDeliveryState::failed); })) {
        m_missing.append(u"a failed chat message"_s);
    }
    stop(visit, &main, u"chat-bubbles"_s);

    ChatComposer* composer = workspace.composer();
    ChatComposerView* composerView = workspace.composerView();
    ChatMediaCapture& capture = tab.chatState().media();
    const QUrl picture = tourPicture(m_environment.dataFolder());
    if (composer && composerView) {
        composer->imports().importFiles({picture});
        // Asks for exactly one chip, so a draft left in the composer would also make this step
        // count as missing.
        if (!waitFor([&] { return composerView->chips().size() == 1; })) {
            m_missing.append(u"a composer chip"_s);
        }
        stop(visit, &main, u"chat-composer-chips"_s);
        // Clears the chip before recording starts, so the voice stop does not show it.
        capture.discardAll();
        waitFor([&] { return composerView->chips().isEmpty(); });
        // Recording shows only where the walk runs with a silent capture (useSilentChatCapture).
        composerView->voiceButton()->click();
        if (waitFor([&] { return capture.isRecordingVoice(); })) {
            stop(visit, &main, u"chat-composer-voice"_s);
        } else {
            m_missing.append(u"chat voice recording"_s);
        }
        // Runs whether or not the recording was seen to start, so a late one is dropped before the
        // circle's turn.
        capture.discardAll();
        waitFor([&] { return !capture.isRecordingVoice(); });
        composerView->videoButton()->click();
        if (waitFor([&] { return capture.isRecordingVideo(); })) {
            stop(visit, &main, u"chat-composer-circle"_s);
        } else {
            m_missing.append(u"chat circle recording"_s);
        }
        capture.discardAll();
        // Starting a camera takes a phase of its own before recording, so both flags must be down:
        // a circle still being prepared could otherwise begin during the preview stop.
        waitFor([&] { return !capture.isRecordingVideo() && !capture.isPreparingVideo(); });
    } else {
        m_missing.append(u"chat composer"_s);
    }

    workspace.state().setPreviewImage(ChatImagePreview{QUuid::createUuid(), picture});
    // The preview opens in answer to the state set above, and its window, not the named widget
    // inside, is what the stop shows. If it never appears, the stop gets a null widget.
    QWidget* preview = waitShown(u"imagePreview"_s);
    stop(visit, preview ? preview->window() : nullptr, u"sheet-chat-image-preview"_s);
    closeWindow(preview ? preview->window() : nullptr);
    // The state is cleared as well as the window closed, so it no longer names a preview when the
    // next step begins.
    workspace.state().setPreviewImage(std::nullopt);
    settle();
}

// A picture sent through the composer as the conversation's last message, shown whole at the bottom
// once decoded. Later walks find it there and see the conversation opened on it.
void ScreenTour::walkConversationPicture(const Visitor& visit, AccountTab& tab,
                                         ChatWorkspaceView& workspace) {
    MainWindow& main = m_application.mainWindow();
    ChatStore& store = tab.chatStore();
    // Needs a selected peer: walkConversation returns before this call when there is none.
    const QUuid peer = *store.selectedPeerID();
    ChatComposer* composer = workspace.composer();
    ChatComposerView* composerView = workspace.composerView();
    // If the last message is already a sent picture, nothing is sent, and repeated walks do not
    // pile up pictures.
    if (!lastIsSentPicture(store, peer)) {
        if (!composer || !composerView) {
            m_missing.append(u"a sent picture"_s);
            return;
        }
        composer->imports().importFiles({tourPicture(m_environment.dataFolder())});
        // send() must not run before the import has produced its chip, or the picture could be
        // left out. A wait that runs out here shows up in the check after sending.
        waitFor([&] { return composerView->chips().size() == 1; });
        composer->send();
        if (!waitFor([&] { return lastIsSentPicture(store, peer); })) {
            m_missing.append(u"a sent picture"_s);
            return;
        }
    }
    // Searches the widgets anew at each poll, since the pane may build them while the picture
    // loads. A missing pane gives an empty list and so false.
    const auto pictureShown = [&] {
        const QWidget* pane = workspace.findChild<QWidget*>(u"chatMessagePane"_s);
        const auto pictures = pane ? pane->findChildren<QWidget*>(u"inlineImage"_s) : QList<QWidget*>();
        return std::any_of(pictures.begin(), pictures.end(),
                           [](QWidget* picture) { return picture->isVisible(); });
    };
    if (!waitFor(pictureShown)) {
        m_missing.append(u"a sent picture shown"_s);
    }
    stop(visit, &main, u"chat-picture"_s);
}

} // namespace devlauncher
