/*
 * Checks how the attachments, links and pinned messages of a conversation are sorted into the
 * lists behind the shared content tabs, and which texts their rows and tiles show. Sample messages
 * and manifests carry small numbers, so an expected list can be written as plain integers. A table
 * covers the rule for a single attachment; the remaining tests cover order across messages, images
 * that are also offered as files, fallback texts and tab titles.
 */
#include "SharedContentSamples.h"

#include "chat/workspace/ChatSharedContent.h"

#include <QSet>

#include <gtest/gtest.h>

namespace shared_content_test {

using ChatE2EE::AttachmentKind;
using ChatE2EE::AttachmentManifest;

using shared_content_samples::manifest;
using shared_content_samples::message;

// Reduces manifests to the first field of their blob id, which holds the number the sample was
// made with: manifest(11, ...) comes back as 11. The order of the list is kept, so comparisons
// check order as well as content.
QList<int> blobs(const QList<AttachmentManifest>& list) {
    QList<int> out;
    for (const AttachmentManifest& m : list) {
        out.append(int(m.blobID().data1));
    }
    return out;
}

struct ListCase {
    const char* name;
    AttachmentKind kind;
    std::optional<QString> type;
    // The three flags are independent, since one attachment can stand in more than one list.
    bool media;
    bool file;
    bool voice;
    // Compared only when the media flag is true; in the other rows the value is a filler.
    chat_shared::MediaTile tile;
};

class ChatSharedContentListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(ChatSharedContentListTest, AttachmentStandsInEveryListWhoseRuleItMeets) {
    const ListCase& row = GetParam();
    const chat_shared::Lists lists =
        chat_shared::deriveLists({message(1, std::nullopt, {manifest(7, row.kind, row.type)})}, {});
    EXPECT_EQ(lists.media.size(), row.media ? 1 : 0);
    EXPECT_EQ(lists.files.size(), row.file ? 1 : 0);
    EXPECT_EQ(lists.voiceMessages.size(), row.voice ? 1 : 0);
    // Also protects the call to front(), which must not be made on an empty list.
    if (row.media) {
        EXPECT_EQ(chat_shared::mediaTile(lists.media.front()), row.tile);
    }
}

using chat_shared::MediaTile;
// The rows separate kind from type. A plain file is sorted by its type, compared case-sensitively,
// so "IMAGE/PNG" stays a file. A video circle is media even when typed as a jpeg. A voice message
// stays among the voice messages, and one typed "video/mp4" stands in the media list too.
INSTANTIATE_TEST_SUITE_P(
    Table, ChatSharedContentListTest,
    ::testing::Values(ListCase{"PngFileIsAnImage", AttachmentKind::File, QStringLiteral("image/png"), true,
                               false, false, MediaTile::image},
                      ListCase{"Mp4FileIsAVideo", AttachmentKind::File, QStringLiteral("video/mp4"), true,
                               false, false, MediaTile::video},
                      ListCase{"UntypedFileIsAFile", AttachmentKind::File, std::nullopt, false, true, false,
                               MediaTile::video},
                      ListCase{"CapitalTypeIsNoImage", AttachmentKind::File, QStringLiteral("IMAGE/PNG"),
                               false, true, false, MediaTile::video},
                      ListCase{"PdfIsAFile", AttachmentKind::File, QStringLiteral("application/pdf"), false,
                               true, false, MediaTile::video},
                      ListCase{"CircleIsMediaWhateverItsType", AttachmentKind::VideoCircle,
                               QStringLiteral("image/jpeg"), true, false, false, MediaTile::videoCircle},
                      ListCase{"Voice", AttachmentKind::Voice, QStringLiteral("audio/mp4"), false, false,
                               true, MediaTile::video},
                      ListCase{"VoiceTypedAsVideoStandsTwice", AttachmentKind::Voice,
                               QStringLiteral("video/mp4"), true, false, true, MediaTile::video}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChatSharedContentTest, ListsKeepMessageThenAttachmentOrderWithoutDeduplication) {
    const QList<ChatDisplayedMessage> messages{
        message(1, QStringLiteral("https://a.io и снова https://a.io"),
                {manifest(11, AttachmentKind::File),
                 manifest(12, AttachmentKind::File, QStringLiteral("image/png"))}),
        message(2, std::nullopt, {manifest(13, AttachmentKind::Voice)}),
        message(3, QStringLiteral("https://a.io"), {manifest(14, AttachmentKind::File)}),
    };
    // The later message is named first and a QSet has no order of its own, so the expected result
    // can only come from the order of the messages.
    const QSet<QUuid> pinned{messages[2].id, messages[1].id};
    const chat_shared::Lists lists =
        chat_shared::deriveLists(messages, [&](const QUuid& id) { return pinned.contains(id); });
    EXPECT_EQ(blobs(lists.files), (QList<int>{11, 14}));
    EXPECT_EQ(blobs(lists.media), (QList<int>{12}));
    EXPECT_EQ(blobs(lists.voiceMessages), (QList<int>{13}));
    // Two from the first message, which repeats the same address, and one from the third: repeats
    // count both within a message and across messages.
    EXPECT_EQ(lists.links.size(), 3);
    ASSERT_EQ(lists.pinnedMessages.size(), 2);
    EXPECT_EQ(lists.pinnedMessages[0].id, messages[1].id);
    EXPECT_FALSE(lists.isEmpty(ChatSharedContentTab::pinned));
}

// A picture whose file holds nothing that can be shown is reachable as a file: it joins the files in
// its place and keeps its tile, which offers the file too. Only images become files so.
TEST(ChatSharedContentTest, AnImageShownAsAFileStandsAmongTheFilesInItsPlace) {
    const QList<ChatDisplayedMessage> messages{
        message(1, std::nullopt,
                {manifest(11, AttachmentKind::File),
                 manifest(12, AttachmentKind::File, QStringLiteral("image/bmp")),
                 manifest(13, AttachmentKind::File, QStringLiteral("video/mp4")),
                 manifest(14, AttachmentKind::VideoCircle, QStringLiteral("image/jpeg"))}),
        message(2, std::nullopt,
                {manifest(15, AttachmentKind::File, QStringLiteral("image/png")),
                 manifest(16, AttachmentKind::File)}),
    };
    const chat_shared::Lists lists =
        chat_shared::deriveLists(messages, {}, [](const QUuid&) { return true; });
    // The predicate accepts every id, yet 13 (a video) and 14 (a circle typed as a jpeg) stay out
    // of the files. The bmp 12 lands between 11 and 15, where its message puts it, and is not
    // appended after the plain files.
    EXPECT_EQ(blobs(lists.files), (QList<int>{11, 12, 15, 16}));
    EXPECT_EQ(blobs(lists.media), (QList<int>{12, 13, 14, 15}));

    // Here the predicate accepts the blob numbered 15 alone, so the bmp 12 drops out of the files
    // again while the png 15 stays.
    const chat_shared::Lists unknown =
        chat_shared::deriveLists(messages, {}, [](const QUuid& id) { return id.data1 == 15; });
    EXPECT_EQ(blobs(unknown.files), (QList<int>{11, 15, 16}));
}

TEST(ChatSharedContentTest, EmptyConversationLeavesEveryTabEmpty) {
    // The predicate would call any message pinned, so an empty pinned tab shows that pins are
    // taken from the messages passed in.
    const chat_shared::Lists lists = chat_shared::deriveLists({}, [](const QUuid&) { return true; });
    for (ChatSharedContentTab tab : chat_shared::kTabs) {
        EXPECT_TRUE(lists.isEmpty(tab)) << chat_shared::tabTitle(tab).toStdString();
    }
}

TEST(ChatSharedContentTest, RowTextsFallBackInOrder) {
    // A text that is present but empty is returned as it is. The fallbacks apply when there is no
    // text at all: first the attachment's file name, then the general word for an attachment,
    // which is also used when the message has no attachment.
    EXPECT_EQ(chat_shared::pinnedRowText(message(1, QString())), QString());
    EXPECT_EQ(
        chat_shared::pinnedRowText(message(
            1, std::nullopt, {manifest(2, AttachmentKind::File, std::nullopt, QStringLiteral("a.pdf"))})),
        QStringLiteral("a.pdf"));
    EXPECT_EQ(chat_shared::pinnedRowText(message(1, std::nullopt, {manifest(2, AttachmentKind::File)})),
              QStringLiteral("Вложение"));
    EXPECT_EQ(chat_shared::pinnedRowText(message(1, std::nullopt)), QStringLiteral("Вложение"));
    EXPECT_EQ(chat_shared::fileRowTitle(manifest(2, AttachmentKind::File)), QStringLiteral("Файл"));
    // A reversed extension or a line break in a friend's file name is not shown.
    EXPECT_EQ(chat_shared::fileRowTitle(
                  manifest(2, AttachmentKind::File, std::nullopt, QStringLiteral("счёт\u202Efdp.exe"))),
              QStringLiteral("счётfdp.exe"));
    // The line break is replaced by a space, whereas the direction override in the check above is
    // removed without a trace. A break simply dropped would run the two parts of the name
    // together.
    EXPECT_EQ(chat_shared::videoTileTitle(
                  manifest(2, AttachmentKind::File, std::nullopt, QStringLiteral("a\nb.mp4"))),
              QStringLiteral("a b.mp4"));
    EXPECT_EQ(chat_shared::videoTileTitle(manifest(2, AttachmentKind::File)), QStringLiteral("Видео"));
}

TEST(ChatSharedContentTest, TabsComeFromExactTitlesOnly) {
    QStringList titles;
    for (ChatSharedContentTab tab : chat_shared::kTabs) {
        titles.append(chat_shared::tabTitle(tab));
        // Titles must be distinct for this to hold: if two tabs shared one, the lookup could
        // return the right tab for only one of them.
        EXPECT_EQ(chat_shared::tabFromTitle(chat_shared::tabTitle(tab)), tab);
    }
    // Joining the titles fixes both their wording and the order of the tabs in a single
    // comparison.
    EXPECT_EQ(titles.join(u','), QStringLiteral("Медиа,Закреплённые,Файлы,Ссылки,Голосовые"));
    // The lookup does not fold case or trim: a small first letter or one trailing space already
    // yields no tab.
    EXPECT_FALSE(chat_shared::tabFromTitle(u"медиа"));
    EXPECT_FALSE(chat_shared::tabFromTitle(u"Медиа "));
}

} // namespace shared_content_test
