// The open conversation run as velarin-dev runs it, offscreen: Борис reacts to Анна's message from
// its bubble (reactions stay on the computer that set them), and Анна writes through the composer
// with a picked file and a pasted image, which Борис opens, finds by search and sees among the
// conversation's materials, then a one-time message that Борис's computer reads once; a file named as
// a picture that holds none reaches Борис as a file.

#include "ChatLauncherFixture.h"

#include "chat/capture/ChatMediaCapture.h"
#include "chat/compose/ui/ChatAttachmentChip.h"
#include "chat/compose/ui/ChatComposerTextField.h"
#include "chat/compose/ui/ChatComposerView.h"
#include "chat/compose/ui/ChatImagePreviewPresenter.h"
#include "chat/compose/ui/ChatImagePreviewView.h"
#include "chat/media/ui/ChatFileRowView.h"
#include "chat/media/ui/ChatInlineImageView.h"
#include "chat/pane/ChatMessageBubble.h"
#include "chat/pane/ChatMessagePane.h"
#include "chat/timeline/ChatBubblePresentation.h"
#include "chat/ui/ChatConversationHeaderView.h"
#include "chat/ui/ChatSearchPanelView.h"
#include "chat/ui/ChatSharedContentView.h"
#include "chat/workspace/ChatMessageSearch.h"
#include "chat/workspace/ChatSharedContent.h"
#include "chat/workspace/ChatTabState.h"
#include "chat/workspace/ChatWorkspaceState.h"
#include "dev/service/DevelopmentChatService.h"
#include "support/CraftedImages.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QLineEdit>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>

namespace {

using testing_support::waitUntil;

// The copy of an attachment runs on the thread pool: an instrumented build on a busy machine can take
// its time.
constexpr int kSlowImportMs = 30000;

class ChatConversationEndToEndTest : public ChatLauncherFixture {
protected:
    // The bubble of the message with `text` in the pane, once built.
    static ChatMessageBubble* bubbleWithText(ChatWorkspaceView* chats, const QString& text) {
        ChatMessageBubble* found = nullptr;
        waitUntil([&] {
            const auto bubbles = chats->messagePane()->findChildren<ChatMessageBubble*>();
            const auto it = std::find_if(bubbles.begin(), bubbles.end(), [&](ChatMessageBubble* bubble) {
                return bubble->message().text == text && bubble->isVisible();
            });
            found = it == bubbles.end() ? nullptr : *it;
            return found != nullptr;
        });
        return found;
    }

    static void press(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                      const QString& text = {}) {
        QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
        QCoreApplication::sendEvent(widget, &down);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
        QCoreApplication::sendEvent(widget, &up);
    }

    static void type(QWidget* widget, const QString& text) {
        for (const QChar character : text) {
            press(widget, 0, Qt::NoModifier, QString(character));
        }
    }

    static QList<ChatDisplayedMessage> messagesWith(const AccountTab* tab, const QUuid& peerID,
                                                    const QString& text) {
        QList<ChatDisplayedMessage> found;
        for (const ChatDisplayedMessage& message : tab->chatStore().messages().value(peerID)) {
            if (message.text == text) {
                found.append(message);
            }
        }
        return found;
    }

    [[nodiscard]] static QString readAll(const QUrl& file) {
        QFile opened(file.toLocalFile());
        return opened.open(QIODevice::ReadOnly) ? QString::fromUtf8(opened.readAll()) : QString();
    }

    // Picks `path` through the composer's menu and the file dialog, as a user does, and waits for its
    // chip.
    void attachThroughMenu(const AccountTab* tab, ChatComposerView* composer, const QString& path) {
        const auto menuActions = composer->menuButton()->menu()->actions();
        const auto attach = std::find_if(menuActions.begin(), menuActions.end(), [](QAction* action) {
            return action->text() == u"Прикрепить файл"_s;
        });
        ASSERT_NE(attach, menuActions.end());
        (*attach)->trigger();
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            dialog = visible<QFileDialog>(QString());
            return dialog != nullptr;
        }));
        ASSERT_NE(waitForActivation(dialog), nullptr);
        // Typed into the name field, as a user does: selectFile() leaves the field alone once it has the
        // focus, which the dialog may or may not have given it by now.
        auto* name = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s);
        ASSERT_NE(name, nullptr);
        name->setText(path);
        static_cast<QDialog*>(dialog)->accept();
        ASSERT_TRUE(waitUntil([&] { return composer->chips().size() == 1; }, kSlowImportMs))
            << composer->errorLabel()->text().toStdString() << " "
            << tab->chatState().media().error().value_or(QString()).toStdString();
    }

    // Pastes a small picture from the clipboard into the composer's field and waits for its chip.
    void pasteImage(ChatComposerView* composer) {
        ChatComposerTextField* field = composer->field();
        const QString typed = field->text();
        QImage picture(48, 32, QImage::Format_RGB32);
        picture.fill(QColor(30, 120, 200));
        auto* copied = new QMimeData;
        copied->setImageData(picture);
        QGuiApplication::clipboard()->setMimeData(copied);
        press(field, Qt::Key_V, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return composer->chips().size() == 2; }, kSlowImportMs));
        EXPECT_EQ(field->text(), typed) << "the image is not pasted as text";
    }

    // Opens the picked file with what was picked and the picture in the preview, then closes it.
    void openAttachments(ChatWorkspaceView* chats, ChatMessageBubble* bubble,
                         const ChatE2EE::AttachmentManifest& fileManifest,
                         const ChatE2EE::AttachmentManifest& imageManifest) {
        QWidget* fileView = bubble->mediaView(fileManifest.blobID());
        ASSERT_NE(fileView, nullptr);
        ASSERT_NE(bubble->mediaView(imageManifest.blobID()), nullptr);
        auto* fileButton = qobject_cast<QPushButton*>(fileView);
        ASSERT_NE(fileButton, nullptr);
        fileButton->click();
        ASSERT_TRUE(waitUntil([&] { return openedFiles.size() == 1; }));
        EXPECT_EQ(readAll(openedFiles.front()), u"Маршрут: Казань — Пермь"_s);

        // The image shows in the bubble; clicking it opens the preview.
        auto* inlineImage = qobject_cast<ChatInlineImageView*>(bubble->mediaView(imageManifest.blobID()));
        ASSERT_NE(inlineImage, nullptr);
        inlineImage->resolve();
        ASSERT_TRUE(waitUntil([&] { return !inlineImage->isLoading() && !inlineImage->image().isNull(); }));
        EXPECT_EQ(inlineImage->image().size(), QSize(48, 32));
        auto* imageButton = inlineImage->findChild<QAbstractButton*>(u"inlineImage"_s);
        ASSERT_NE(imageButton, nullptr);
        imageButton->click();
        ChatImagePreviewView* preview = chats->imagePreview()->sheet();
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->url(), inlineImage->url());
        EXPECT_EQ(preview->shownName(), imageManifest.filename().value_or(QString()));
        ASSERT_TRUE(waitUntil([&] { return preview->isLoaded() || preview->showsFailure(); }));
        EXPECT_FALSE(preview->showsFailure());
        EXPECT_TRUE(preview->isVisible());
        press(preview, Qt::Key_Escape);
        EXPECT_TRUE(waitUntil([&] { return !chats->state().previewImage().has_value(); }));
    }

    // Finds the message by the conversation's search and sees both attachments among its materials.
    void findInSearchAndMaterials(ChatWorkspaceView* chats, const ChatE2EE::AttachmentManifest& fileManifest,
                                  const ChatE2EE::AttachmentManifest& imageManifest) {
        chats->header()->searchButton()->click();
        ChatSearchPanelView* search = chats->searchPanel();
        ASSERT_TRUE(waitUntil([&] { return search->isVisible(); }));
        search->field()->setFocus();
        type(search->field(), u"вложения"_s);
        ASSERT_TRUE(waitUntil([&] { return search->shownHits().size() == 1; }));
        EXPECT_EQ(search->shownHits().front().message.text, u"Смотри вложения"_s);
        auto* hit = qobject_cast<QAbstractButton*>(search->hitButton(0));
        ASSERT_NE(hit, nullptr);
        hit->click();
        chats->header()->materialsButton()->click();
        ChatSharedContentView* materials = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            materials = chats->sharedContent();
            return materials != nullptr && materials->isVisible();
        }));
        ASSERT_EQ(materials->lists().files.size(), 1);
        EXPECT_EQ(materials->lists().files.front().blobID(), fileManifest.blobID());
        ASSERT_EQ(materials->lists().media.size(), 1);
        EXPECT_EQ(materials->lists().media.front().blobID(), imageManifest.blobID());
        materials->select(ChatSharedContentTab::files);
        EXPECT_NE(materials->fileRow(fileManifest.blobID()), nullptr);
        materials->doneButton()->click();
        EXPECT_TRUE(waitUntil([&] { return !chats->state().showingSharedContent(); }));
    }
};

TEST_F(ChatConversationEndToEndTest, BorisReactsFromTheBubbleAndTheReactionStaysOnHisComputer) {
    auto [annaTab, borisTab] = signInBoth();
    ASSERT_TRUE(annaTab && borisTab);
    const QUuid borisID = QUuid::fromString(boris.id);
    const QUuid annaID = QUuid::fromString(anna.id);

    ChatWorkspaceView* annaChats = openConversation(annaTab);
    ASSERT_NE(annaChats, nullptr);
    ASSERT_TRUE(annaTab->chatStore().enqueueSend(u"Как дела?"_s, std::nullopt, {}, false));
    ASSERT_TRUE(waitUntil([&] {
        const auto sent = messagesWith(annaTab, borisID, u"Как дела?"_s);
        return sent.size() == 1 && sent.front().deliveryState == ChatMessageDeliveryState::sent;
    }));
    const QUuid messageID = messagesWith(annaTab, borisID, u"Как дела?"_s).front().id;

    ChatWorkspaceView* borisChats = openConversation(borisTab);
    ASSERT_NE(borisChats, nullptr);
    ChatMessageBubble* bubble = bubbleWithText(borisChats, u"Как дела?"_s);
    ASSERT_NE(bubble, nullptr);
    auto* control = bubble->findChild<QToolButton*>(u"chatReaction"_s);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->text(), ChatBubblePresentation::reactionLabel(std::nullopt));
    control->click();
    auto* menu = control->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    const QString chosen = ChatBubblePresentation::reactionSet().front();
    const auto actions = menu->actions();
    const auto action = std::find_if(actions.begin(), actions.end(),
                                     [&](QAction* candidate) { return candidate->text() == chosen; });
    ASSERT_NE(action, actions.end());
    (*action)->trigger();
    menu->close();

    EXPECT_EQ(borisTab->chatStore().reaction(messageID), chosen);
    EXPECT_EQ(
        borisTab->chatStore().persisted().messageReactions.value(messageID.toString(QUuid::WithoutBraces)),
        chosen);
    EXPECT_EQ(control->text(), chosen);
    // The next refresh brings the same message again; the bubble keeps showing the reaction.
    ASSERT_TRUE(advanceUntil([&] { return !borisTab->chatStore().isLoading(); }));
    bubble = bubbleWithText(borisChats, u"Как дела?"_s);
    ASSERT_NE(bubble, nullptr);
    EXPECT_EQ(bubble->findChild<QToolButton*>(u"chatReaction"_s)->text(), chosen);

    // Reactions never leave the computer: Анна's bubble of the same message shows none.
    application->accounts().select(annaTab->id());
    activateMainWindow();
    ASSERT_TRUE(waitUntil([&] {
        annaChats = visible<ChatWorkspaceView>(u"chatWorkspace"_s);
        return annaChats != nullptr && annaChats->showsConversation();
    }));
    ChatMessageBubble* own = bubbleWithText(annaChats, u"Как дела?"_s);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->message().id, messageID);
    EXPECT_EQ(own->findChild<QToolButton*>(u"chatReaction"_s)->text(),
              ChatBubblePresentation::reactionLabel(std::nullopt));
    EXPECT_FALSE(annaTab->chatStore().reaction(messageID).has_value());
    EXPECT_EQ(borisTab->chatStore().unreadCount(annaID), 0);
}

TEST_F(ChatConversationEndToEndTest,
       AnnaSendsAFileAndAPastedImageBorisFindsThemAndAOneTimeMessageIsReadOnce) {
    auto [annaTab, borisTab] = signInBoth();
    ASSERT_TRUE(annaTab && borisTab);
    const QUuid borisID = QUuid::fromString(boris.id);
    const QUuid annaID = QUuid::fromString(anna.id);

    QFile file(folder.filePath(u"план.txt"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Маршрут: Казань — Пермь");
    file.close();

    ChatWorkspaceView* annaChats = openConversation(annaTab);
    ASSERT_NE(annaChats, nullptr);
    ChatComposerView* composer = annaChats->composerView();
    ASSERT_NE(composer, nullptr);
    ChatComposerTextField* field = composer->field();
    field->setFocus();
    type(field, u"Смотри вложения"_s);
    EXPECT_EQ(field->text(), u"Смотри вложения"_s);

    ASSERT_NO_FATAL_FAILURE(attachThroughMenu(annaTab, composer, file.fileName()));
    ASSERT_NO_FATAL_FAILURE(pasteImage(composer));
    press(field, Qt::Key_Return);
    EXPECT_TRUE(composer->chips().isEmpty());
    EXPECT_TRUE(field->text().isEmpty());
    ASSERT_TRUE(waitUntil([&] {
        const auto sent = messagesWith(annaTab, borisID, u"Смотри вложения"_s);
        return sent.size() == 1 && sent.front().deliveryState == ChatMessageDeliveryState::sent;
    })) << annaTab->chatStore().error().value_or(QString()).toStdString();

    // A one-time message: the toggle, then the text.
    composer->oneTimeToggle()->click();
    type(field, u"Код от двери 4512"_s);
    press(field, Qt::Key_Return);
    EXPECT_FALSE(composer->oneTimeToggle()->isChecked()) << "an accepted send turns the mode off";
    ASSERT_TRUE(waitUntil([&] {
        const auto sent = messagesWith(annaTab, borisID, u"Код от двери 4512"_s);
        return sent.size() == 1 && sent.front().deliveryState == ChatMessageDeliveryState::sent;
    }));
    const qint64 secretSequence = *messagesWith(annaTab, borisID, u"Код от двери 4512"_s).front().sequence;
    const auto* stored = environment->chatService().message(secretSequence);
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(stored->safety);

    // Борис sees both attachments; the file opens with what Анна picked, the image in the preview.
    ChatWorkspaceView* borisChats = openConversation(borisTab);
    ASSERT_NE(borisChats, nullptr);
    ChatMessageBubble* bubble = bubbleWithText(borisChats, u"Смотри вложения"_s);
    ASSERT_NE(bubble, nullptr);
    const QList<ChatE2EE::AttachmentManifest> manifests = bubble->message().attachments;
    ASSERT_EQ(manifests.size(), 2);
    // In the order of the chips: the picked file, then the pasted image.
    const ChatE2EE::AttachmentManifest& fileManifest = manifests[0];
    const ChatE2EE::AttachmentManifest& imageManifest = manifests[1];
    EXPECT_EQ(fileManifest.filename(), u"план.txt"_s);
    EXPECT_TRUE(imageManifest.mediaType().value_or(QString()).startsWith(u"image/"_s));
    ASSERT_NO_FATAL_FAILURE(openAttachments(borisChats, bubble, fileManifest, imageManifest));

    // Борис finds the message by the conversation's search and opens the materials sheet.
    ASSERT_NO_FATAL_FAILURE(findInSearchAndMaterials(borisChats, fileManifest, imageManifest));

    // The one-time message: kept on Борис's computer, consumed once on the service.
    ASSERT_NE(bubbleWithText(borisChats, u"Код от двери 4512"_s), nullptr);
    const QString sequenceKey = QString::number(secretSequence);
    ASSERT_TRUE(waitUntil([&] {
        const auto& kept = borisTab->chatStore().persisted().safetyPlaintexts;
        const auto record = kept.find(sequenceKey);
        return record != kept.end() && record->consumed && !record->outgoing;
    }));
    const QString borisDevice =
        borisTab->chatStore().localDevice()->deviceID().toString(QUuid::WithoutBraces);
    EXPECT_TRUE(stored->consumedBy.contains(borisDevice));
    EXPECT_EQ(environment->chatService().consumes(), 1);

    // Locking forgets the plaintext; unlocking shows the message again from the kept copy, once,
    // without a second consume.
    leaveChats(borisTab);
    borisChats = openConversation(borisTab);
    ASSERT_NE(borisChats, nullptr);
    ASSERT_NE(bubbleWithText(borisChats, u"Код от двери 4512"_s), nullptr);
    ASSERT_TRUE(advanceUntil([&] { return !borisTab->chatStore().isLoading(); }));
    EXPECT_EQ(messagesWith(borisTab, annaID, u"Код от двери 4512"_s).size(), 1);
    EXPECT_EQ(messagesWith(borisTab, annaID, u"Смотри вложения"_s).size(), 1);
    EXPECT_EQ(environment->chatService().consumes(), 1);
}

// A file whose name says picture but that holds none that can be shown reaches Борис all the same:
// his bubble offers it as a file, which opens with the desktop, and his materials list it under
// "Файлы".
TEST_F(ChatConversationEndToEndTest, APictureThatCannotBeShownReachesBorisAsAFile) {
    auto [annaTab, borisTab] = signInBoth();
    ASSERT_TRUE(annaTab && borisTab);
    const QUuid borisID = QUuid::fromString(boris.id);
    const QByteArray bytes = crafted_images::monoBitmap(2, 60'000'000);
    ASSERT_TRUE(crafted_images::writeFile(folder.filePath(u"море.bmp"_s), bytes));

    ChatWorkspaceView* annaChats = openConversation(annaTab);
    ASSERT_NE(annaChats, nullptr);
    ChatComposerView* composer = annaChats->composerView();
    ASSERT_NE(composer, nullptr);
    ASSERT_NO_FATAL_FAILURE(attachThroughMenu(annaTab, composer, folder.filePath(u"море.bmp"_s)));
    press(composer->field(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] {
        const auto sent = annaTab->chatStore().messages().value(borisID);
        return !sent.isEmpty() && sent.last().deliveryState == ChatMessageDeliveryState::sent;
    })) << annaTab->chatStore().error().value_or(QString()).toStdString();

    ChatWorkspaceView* borisChats = openConversation(borisTab);
    ASSERT_NE(borisChats, nullptr);
    ChatMessageBubble* bubble = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        const auto bubbles = borisChats->messagePane()->findChildren<ChatMessageBubble*>();
        const auto it = std::find_if(bubbles.begin(), bubbles.end(), [](ChatMessageBubble* each) {
            return each->isVisible() && !each->message().attachments.isEmpty();
        });
        bubble = it == bubbles.end() ? nullptr : *it;
        return bubble != nullptr;
    }));
    const ChatE2EE::AttachmentManifest picture = bubble->message().attachments.front();
    EXPECT_EQ(picture.mediaType(), u"image/bmp"_s);
    auto* image = qobject_cast<ChatInlineImageView*>(bubble->mediaView(picture.blobID()));
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(waitUntil([&] { return image->showsAsFile(); }));
    auto* row = image->findChild<ChatFileRowView*>();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->title(), u"море.bmp"_s);
    row->click();
    ASSERT_TRUE(waitUntil([&] { return openedFiles.size() == 1; }));
    QFile opened(openedFiles.front().toLocalFile());
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    EXPECT_EQ(opened.readAll(), bytes) << "the friend's file as sent";

    borisChats->header()->materialsButton()->click();
    ChatSharedContentView* materials = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        materials = borisChats->sharedContent();
        return materials != nullptr && materials->isVisible();
    }));
    materials->select(ChatSharedContentTab::files);
    auto* listed = qobject_cast<QAbstractButton*>(materials->fileRow(picture.blobID()));
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->text(), u"море.bmp"_s);
    listed->click();
    ASSERT_TRUE(waitUntil([&] { return openedFiles.size() == 2; }));
    EXPECT_EQ(openedFiles[1], openedFiles[0]);
    materials->doneButton()->click();
}

} // namespace
