// The conversation materials sheet over handed-in messages, and its binding to the workspace.

#include "../workspace/SharedContentSamples.h"

#include "chat/ui/ChatLinkOpener.h"
#include "chat/ui/ChatSharedContentView.h"
#include "chat/ui/ChatSharedMediaGrid.h"
#include "support/CraftedFileNames.h"
#include "support/PostedEvents.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QToolButton>

#include <gtest/gtest.h>

namespace shared_content_view_test {

using ChatE2EE::AttachmentKind;
using ChatE2EE::AttachmentManifest;

using shared_content_samples::manifest;
using shared_content_samples::message;

// The materials sheet is driven here without a store or a network: a fixture builds it from plain
// callbacks that record what it asks for and answer from fixture fields. Tests hand messages in
// with setMessages, then click tabs, rows and tiles and compare the records. The same manifest
// helper is called again to look up a row or tile, which relies on a number giving the same blob
// ID each time, whatever the type and name. Where the sheet finishes work through the event loop,
// runPosted must run before the result is checked.
class RecordingOpener final : public ChatLinkOpener {
public:
    QList<QUrl> opened;
    void openLink(const QUrl& url) override { opened.append(url); }
};

class ChatSharedContentViewTest : public ::testing::Test {
protected:
    // Builds a sheet whose callbacks hold the fixture and read its fields when called, not now. A
    // test may therefore change available, pinned or knownAsFiles after the sheet exists, and the
    // next question gets the new answer. The sheet must not outlive the fixture.
    std::unique_ptr<ChatSharedContentView> sheet() {
        ChatSharedContentView::Inputs inputs;
        // The manifest is taken by value so that it lives in the coroutine's own frame. The blob
        // ID is noted before the answer is chosen, so a load that yields no file counts in loads
        // too.
        inputs.load = [this](AttachmentManifest m) -> QCoro::Task<std::optional<QUrl>> {
            loads.append(m.blobID());
            co_return available ? std::optional<QUrl>(QUrl::fromLocalFile(QStringLiteral("/tmp/a.pdf")))
                                : std::nullopt;
        };
        inputs.isPinned = [this](const QUuid& id) { return pinned.contains(id); };
        inputs.openFile = [this](const QUrl& url) { openedFiles.append(url); };
        inputs.linkOpener = opener;
        // A null answer stands for media without a view of its own, and the sheet then shows its
        // own tile with a text. Such requests are left out of viewsMade and handed, which cover
        // just the views really made.
        inputs.mediaViews = [this](const ChatSharedContentMedia& media, QWidget* parent) -> QWidget* {
            if (!makesMediaViews) {
                return nullptr;
            }
            ++viewsMade;
            handed.insert(media.manifest.blobID(), media);
            auto* view = new QWidget(parent);
            // The object name tells a voice player from a grid tile, following the view kind the
            // sheet asked for.
            view->setObjectName(media.view == ChatSharedContentMedia::View::voicePlayer
                                    ? QStringLiteral("voice")
                                    : QStringLiteral("tile"));
            return view;
        };
        inputs.shownAsFile = [this](const QUuid& blobID) { return knownAsFiles.contains(blobID); };
        return std::make_unique<ChatSharedContentView>(std::move(inputs));
    }

    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    QList<QUuid> loads;
    QList<QUrl> openedFiles;
    bool available = true;
    int viewsMade = 0;
    bool makesMediaViews = true;
    QSet<QUuid> pinned;
    // Keeps what the sheet passed for each blob, including its open and shownAsFile callbacks, so
    // that a test can act as the tile later.
    QHash<QUuid, ChatSharedContentMedia> handed;
    QSet<QUuid> knownAsFiles;
};

TEST_F(ChatSharedContentViewTest, EveryTabShowsItsEmptyStateForAConversationWithoutMessages) {
    auto view = sheet();
    view->show();
    EXPECT_EQ(view->selection(), ChatSharedContentTab::media);
    const QStringList expected{
        QStringLiteral("Здесь пока нет фото и видео"), QStringLiteral("Нет закреплённых сообщений"),
        QStringLiteral("Здесь пока нет файлов"), QStringLiteral("Здесь пока нет ссылок"),
        QStringLiteral("Здесь пока нет голосовых сообщений")};
    // The expected texts are paired with kTabs by index, so a tab added or moved there needs its
    // text at the same place in the list above.
    for (std::size_t index = 0; index < chat_shared::kTabs.size(); ++index) {
        view->tabButton(chat_shared::kTabs[index])->click();
        EXPECT_EQ(view->selection(), chat_shared::kTabs[index]);
        EXPECT_TRUE(view->tabButton(chat_shared::kTabs[index])->isChecked());
        EXPECT_EQ(view->shownEmptyState(), expected[qsizetype(index)]);
    }
}

TEST_F(ChatSharedContentViewTest, NewMessagesJoinTheTabsKeepingTheChosenTabAndEveryKeptTileAndPlayer) {
    auto view = sheet();
    view->show();
    const QList<ChatDisplayedMessage> two{
        message(1, std::nullopt, {manifest(11, AttachmentKind::File, QStringLiteral("image/png"))}),
        message(2, std::nullopt, {manifest(12, AttachmentKind::Voice)})};
    view->setMessages(two);
    // The pointers to the tile and, further down, the voice row are kept to compare identity
    // later: a rebuilt widget would show up as another address and as a higher viewsMade.
    QWidget* tile = view->mediaGrid()->tile(manifest(11, AttachmentKind::File).blobID());
    ASSERT_NE(tile, nullptr);
    view->tabButton(ChatSharedContentTab::voice)->click();
    QWidget* voice = view->voiceRow(manifest(12, AttachmentKind::Voice).blobID());
    ASSERT_NE(voice, nullptr);
    // One view for the picture's tile and one for the voice player. The third message below adds a
    // single video circle, so the count may rise from 2 to 3 and no further.
    EXPECT_EQ(viewsMade, 2);

    QList<ChatDisplayedMessage> three = two;
    three.append(message(3, std::nullopt, {manifest(13, AttachmentKind::VideoCircle)}));
    view->setMessages(three);
    EXPECT_EQ(view->selection(), ChatSharedContentTab::voice);
    EXPECT_EQ(view->voiceRow(manifest(12, AttachmentKind::Voice).blobID()), voice) << "kept, not rebuilt";
    view->tabButton(ChatSharedContentTab::media)->click();
    EXPECT_EQ(view->mediaGrid()->tile(manifest(11, AttachmentKind::File).blobID()), tile);
    EXPECT_NE(view->mediaGrid()->tile(manifest(13, AttachmentKind::VideoCircle).blobID()), nullptr);
    EXPECT_EQ(viewsMade, 3);

    view->setMessages({});
    EXPECT_EQ(view->shownEmptyState(), QStringLiteral("Здесь пока нет фото и видео"));
}

TEST_F(ChatSharedContentViewTest, MediaTilesAreMadeOnlyAsTheyComeIntoView) {
    auto view = sheet();
    view->resize(860, 620);
    QList<ChatDisplayedMessage> messages;
    // The pictures get the numbers 1000 to 1199, so 1199 belongs to the last message and lies at
    // the bottom of the grid, far below what a 620 pixel high sheet can show.
    for (int n = 0; n < 200; ++n) {
        messages.append(message(n + 1, std::nullopt,
                                {manifest(1000 + n, AttachmentKind::File, QStringLiteral("image/jpeg"))}));
    }
    view->setMessages(messages);
    view->show();
    EXPECT_GT(viewsMade, 0);
    EXPECT_LT(viewsMade, 40) << "only the first screens of tiles";
    EXPECT_EQ(view->mediaGrid()->tile(manifest(1199, AttachmentKind::File).blobID()), nullptr);

    // QScrollArea puts its widget inside a viewport, so the area is two parents above the grid.
    // The cast gives null, and the test stops, if another widget is put between them.
    auto* area = qobject_cast<QScrollArea*>(view->mediaGrid()->parentWidget()->parentWidget());
    ASSERT_NE(area, nullptr);
    // The scroll range is settled by posted layout work. Without this run the maximum could still
    // be 0, and setting the bar to it would move nothing.
    testing_support::runPosted();
    ASSERT_GT(area->verticalScrollBar()->maximum(), 0);
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    EXPECT_NE(view->mediaGrid()->tile(manifest(1199, AttachmentKind::File).blobID()), nullptr);
    // Jumping to the end must not make the tiles passed on the way: the views from the top and the
    // bottom together stay below 80 of the 200.
    EXPECT_LT(viewsMade, 80);
}

TEST_F(ChatSharedContentViewTest, FileRowLoadsAndOpensOnEveryClickAndDoesNothingWithoutAFile) {
    auto view = sheet();
    view->setMessages({message(
        1, std::nullopt, {manifest(21, AttachmentKind::File, std::nullopt, QStringLiteral("R&D.pdf"))})});
    auto* row = qobject_cast<QAbstractButton*>(view->fileRow(manifest(21, AttachmentKind::File).blobID()));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(), QStringLiteral("R&&D.pdf")) << "the ampersand is shown, not a shortcut";
    // The first click finds no file: the load is noted and nothing opens. The second click finds
    // one, so there are two loads but one opened file, which shows that a failed load is not
    // remembered.
    available = false;
    row->click();
    testing_support::runPosted();
    EXPECT_TRUE(openedFiles.isEmpty());
    available = true;
    row->click();
    testing_support::runPosted();
    EXPECT_EQ(loads.size(), 2) << "a second click tries again";
    EXPECT_EQ(openedFiles, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/a.pdf"))});
}

class ChatSharedContentNameTest : public ChatSharedContentViewTest,
                                  public ::testing::WithParamInterface<crafted_names::NameCase> {};

// Every place of the sheet that names a friend's file: a file row, a video tile, a picture that has
// no view of its own, a pinned message without text.
TEST_P(ChatSharedContentNameTest, EveryRowAndTileShowsTheNameWithoutWhatCouldReverseOrHideIt) {
    const crafted_names::NameCase& row = GetParam();
    // A name that is left empty once cleaned gives way to the fallback word. Each place has its
    // own word, such as "Файл" for a row and "Видео" for a tile, so the caller passes it in.
    const auto expected = [&row](const char* fallback) {
        return row.shown.isEmpty() ? QString::fromUtf8(fallback) : row.shown;
    };
    const AttachmentManifest file =
        manifest(31, AttachmentKind::File, QStringLiteral("application/octet-stream"), row.sent);
    const AttachmentManifest video =
        manifest(32, AttachmentKind::File, QStringLiteral("video/mp4"), row.sent);
    const AttachmentManifest picture =
        manifest(33, AttachmentKind::File, QStringLiteral("image/png"), row.sent);
    const ChatDisplayedMessage withFile = message(1, std::nullopt, {file});
    // The message with the file is pinned as well, so one message without text serves both the
    // file row and the pinned row.
    pinned = {withFile.id};
    // With no views handed out, the sheet has to draw its own tiles, and their text is where the
    // name appears.
    makesMediaViews = false;
    auto view = sheet();
    view->resize(860, 620);
    view->setMessages({withFile, message(2, std::nullopt, {video}), message(3, std::nullopt, {picture})});
    view->show();
    testing_support::runPosted();

    auto* fileRow = qobject_cast<QAbstractButton*>(view->fileRow(file.blobID()));
    ASSERT_NE(fileRow, nullptr);
    EXPECT_EQ(fileRow->text(), expected("Файл"));
    auto* videoTile = qobject_cast<QToolButton*>(view->mediaGrid()->tile(video.blobID()));
    ASSERT_NE(videoTile, nullptr);
    EXPECT_EQ(videoTile->text(), expected("Видео"));
    auto* pictureTile = qobject_cast<QLabel*>(view->mediaGrid()->tile(picture.blobID()));
    ASSERT_NE(pictureTile, nullptr);
    EXPECT_EQ(pictureTile->text(), expected("Медиа"));
    view->tabButton(ChatSharedContentTab::pinned)->click();
    ASSERT_EQ(view->pinnedList()->count(), 1);
    QWidget* pinnedRow = view->pinnedList()->itemWidget(view->pinnedList()->item(0));
    ASSERT_NE(pinnedRow, nullptr);
    // The first label found is taken as the one that carries the name, so the order in which a
    // pinned row creates its labels matters to this check.
    const QList<QLabel*> labels = pinnedRow->findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_EQ(labels.first()->text(), expected("Вложение"));
}

// The case name becomes the test's suffix. GoogleTest needs these to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Names, ChatSharedContentNameTest, ::testing::ValuesIn(crafted_names::kNames),
                         [](const auto& info) { return std::string(info.param.name); });

// A picture whose file holds nothing that can be shown stays reachable: its tile opens the file with
// the desktop, and it joins "Файлы" in its place as soon as that is found out, or from the start when
// it is already known.
TEST_F(ChatSharedContentViewTest, AnImageThatCannotBeShownIsListedUnderFilesAndOpensFromThere) {
    const AttachmentManifest document =
        manifest(30, AttachmentKind::File, std::nullopt, QStringLiteral("a.pdf"));
    const AttachmentManifest picture =
        manifest(31, AttachmentKind::File, QStringLiteral("image/bmp"), QStringLiteral("friend.bmp"));
    const AttachmentManifest known = manifest(32, AttachmentKind::File, QStringLiteral("image/png"));
    knownAsFiles.insert(known.blobID());
    auto view = sheet();
    view->setMessages({message(1, std::nullopt, {picture, document, known})});
    view->show();
    ASSERT_TRUE(handed.contains(picture.blobID()));
    // Copied out of the hash so that the callbacks can be called later, in the way a tile would
    // once it has tried to show its picture.
    const ChatSharedContentMedia tileMedia = *handed.constFind(picture.blobID());
    EXPECT_EQ(view->fileRow(picture.blobID()), nullptr) << "a picture is no file while it may be shown";
    ASSERT_NE(view->fileRow(known.blobID()), nullptr);
    EXPECT_EQ(qobject_cast<QAbstractButton*>(view->fileRow(known.blobID()))->text(), QStringLiteral("Файл"));

    const QUrl local = QUrl::fromLocalFile(QStringLiteral("/tmp/friend.bmp"));
    ASSERT_TRUE(tileMedia.open);
    // The tile already has a local file, so opening it goes straight to openFile and asks for no
    // load.
    tileMedia.open(local);
    EXPECT_EQ(openedFiles, QList<QUrl>{local}) << "the tile's file opens with the desktop";

    QWidget* tile = view->mediaGrid()->tile(picture.blobID());
    // Told twice on purpose: the list checked below must still hold the picture once.
    tileMedia.shownAsFile();
    tileMedia.shownAsFile();
    testing_support::runPosted();
    EXPECT_EQ(view->mediaGrid()->tile(picture.blobID()), tile) << "the tile stays, offering the file";
    QList<QUuid> files;
    for (const AttachmentManifest& entry : view->lists().files) {
        files.append(entry.blobID());
    }
    // The order follows the message's attachments, not the time of discovery: the picture comes
    // first although it joined last.
    EXPECT_EQ(files, (QList<QUuid>{picture.blobID(), document.blobID(), known.blobID()}));
    auto* row = qobject_cast<QAbstractButton*>(view->fileRow(picture.blobID()));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(), QStringLiteral("friend.bmp"));
    view->tabButton(ChatSharedContentTab::files)->click();
    EXPECT_EQ(view->shownEmptyState(), std::nullopt);
    row->click();
    testing_support::runPosted();
    EXPECT_EQ(loads.last(), picture.blobID());
    // One file was opened by the tile and one by the row.
    EXPECT_EQ(openedFiles.size(), 2);
}

TEST_F(ChatSharedContentViewTest, OnlyWebAndMailLinksReachTheDesktopOthersAreCopied) {
    auto view = sheet();
    view->setMessages({message(1, QStringLiteral("https://a.io file:///usr/bin/xterm mailto:b@c.io app://x")),
                       message(2, QStringLiteral("https://a.io"))});
    // Four links from the first message and one from the second. The repeated https address keeps
    // its own row, so rows 0, 2 and 4 reach the opener while row 1 (file) and row 3 (app) do not.
    ASSERT_EQ(view->linkList()->count(), 5);
    for (int row = 0; row < 5; ++row) {
        view->activateLink(row);
    }
    EXPECT_EQ(opener->opened,
              (QList<QUrl>{QUrl(QStringLiteral("https://a.io")), QUrl(QStringLiteral("mailto:b@c.io")),
                           QUrl(QStringLiteral("https://a.io"))}));
    view->copyLink(1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("file:///usr/bin/xterm"));
}

TEST_F(ChatSharedContentViewTest, PinnedTabAsksForPinsAgainOnRefresh) {
    // Only the ID is needed, so the message is built without content; it matches the one handed in
    // below because both carry the number 2.
    pinned = {message(2, {}).id};
    auto view = sheet();
    view->setMessages({message(1, QStringLiteral("раз")), message(2, std::nullopt)});
    view->tabButton(ChatSharedContentTab::pinned)->click();
    EXPECT_EQ(view->pinnedList()->count(), 1);
    pinned.clear();
    // No new messages arrive here. The refresh alone has to put the pin question again, or the row
    // would stay after its pin is gone.
    view->refresh();
    EXPECT_EQ(view->shownEmptyState(), QStringLiteral("Нет закреплённых сообщений"));
}

} // namespace shared_content_view_test
