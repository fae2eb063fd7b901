/*
 * Checks the decisions behind drawing a chat bubble, without drawing one: whether it floats bare,
 * which reaction changes, what a reply quotes and which view an attachment gets. Tests build a
 * ChatDisplayedMessage or an attachment manifest, pass it to free functions of
 * ChatBubblePresentation and compare the returned values. Most are tables of named rows, where the
 * row name becomes the test name, so it must be unique in its table and hold only characters valid
 * there. The delivery state runs through nearly all of it, since sent, sending and failed messages
 * offer different things. The constants kCircle, kHeart and kThumbsUp are shared between tables
 * and tests.
 */
#include "chat/timeline/ChatBubblePresentation.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using ChatE2EE::AttachmentKind;
using ChatE2EE::AttachmentManifest;
using State = ChatMessageDeliveryState;
namespace Bubble = ChatBubblePresentation;

// Builds a manifest in which just the kind, file name and media type matter to the tests. The key
// and digest bytes are fixed filler of 32 bytes each, and the random id keeps two manifests of one
// message apart, as in the TwoCircles row.
AttachmentManifest bubbleManifest(AttachmentKind kind, std::optional<QString> filename = std::nullopt,
                                  std::optional<QString> mediaType = std::nullopt) {
    // A plain file has no playing time, so it gets no duration; voice and video circle manifests
    // get 1000.
    const std::optional<std::uint64_t> duration =
        kind == AttachmentKind::File ? std::nullopt : std::optional<std::uint64_t>(1000);
    return AttachmentManifest(QUuid::createUuid(), kind, ChatCrypto::SecretBytes(QByteArray(32, '\x01')),
                              QByteArray(32, '\x02'), 3, 3, 1, std::move(filename), std::move(mediaType),
                              duration);
}

// One message and whether it should float without a bubble. The fields are filled by position in
// the table below, so adding or moving one means changing each row.
struct StyleCase {
    const char* name;
    // No value and an empty string are separate inputs: the first means the message has no text at
    // all, the second that it has one of zero length. Both must count as no caption here.
    std::optional<QString> text;
    bool reply;
    std::vector<AttachmentKind> attachments;
    State state;
    // The kind of media still being sent. It stands in for the attachments, which the unsent rows
    // leave empty.
    std::optional<ChatPendingMediaKind> pending;
    bool transparent;
};

class ChatBubbleStyleTest : public testing::TestWithParam<StyleCase> {};

// Copies the row into an otherwise default message, so a result can depend on nothing but the
// fields set here.
TEST_P(ChatBubbleStyleTest, OnlyALoneVideoCircleFloatsWithoutBubble) {
    const auto& row = GetParam();
    ChatDisplayedMessage m;
    m.text = row.text;
    // The random id matches no message, so the row shows that having a reply id is enough to need
    // a bubble, whether or not the replied message can be found.
    if (row.reply) {
        m.replyTo = QUuid::createUuid();
    }
    for (const auto kind : row.attachments) {
        m.attachments << bubbleManifest(kind);
    }
    m.deliveryState = row.state;
    m.pendingMediaKind = row.pending;
    EXPECT_EQ(Bubble::usesTransparentVideoCircleStyle(m), row.transparent);
}

// Shared by this table and the sections table, which both need a circle that is still being sent
// or has failed.
const auto kCircle = ChatPendingMediaKind::videoCircle;

// A bare circle needs three things together: one video circle and nothing else, no text beyond
// white space, and no reply. For a sent message the circle is looked for in the attachments, for a
// sending or failed one in the pending kind. So " \n\t\r\n" keeps the circle bare while " hi "
// brings the bubble back, and a sending message with neither attachments nor a pending kind gets
// an ordinary bubble.
INSTANTIATE_TEST_SUITE_P(
    Messages, ChatBubbleStyleTest,
    testing::Values(
        StyleCase{
            "SentLoneCircle", std::nullopt, false, {AttachmentKind::VideoCircle}, State::sent, {}, true},
        StyleCase{"SentCircleWithBlankText",
                  QStringLiteral(" \n\t\r\n"),
                  false,
                  {AttachmentKind::VideoCircle},
                  State::sent,
                  {},
                  true},
        StyleCase{"SentCircleWithEmptyText",
                  QString(),
                  false,
                  {AttachmentKind::VideoCircle},
                  State::sent,
                  {},
                  true},
        StyleCase{"CircleWithCaption",
                  QStringLiteral(" hi "),
                  false,
                  {AttachmentKind::VideoCircle},
                  State::sent,
                  {},
                  false},
        StyleCase{"CircleReplyingEvenToMissingMessage",
                  std::nullopt,
                  true,
                  {AttachmentKind::VideoCircle},
                  State::sent,
                  {},
                  false},
        StyleCase{"TwoCircles",
                  std::nullopt,
                  false,
                  {AttachmentKind::VideoCircle, AttachmentKind::VideoCircle},
                  State::sent,
                  {},
                  false},
        StyleCase{"CircleAndFile",
                  std::nullopt,
                  false,
                  {AttachmentKind::VideoCircle, AttachmentKind::File},
                  State::sent,
                  {},
                  false},
        StyleCase{"LoneVoice", std::nullopt, false, {AttachmentKind::Voice}, State::sent, {}, false},
        StyleCase{"SendingCircle", std::nullopt, false, {}, State::sending, kCircle, true},
        StyleCase{"FailedCircle", std::nullopt, false, {}, State::failed, kCircle, true},
        StyleCase{
            "SendingVoice", std::nullopt, false, {}, State::sending, ChatPendingMediaKind::voice, false},
        StyleCase{"SendingTextOnly", QStringLiteral("hi"), false, {}, State::sending, {}, false},
        StyleCase{"SendingNothingKnown", std::nullopt, false, {}, State::sending, {}, false},
        // A sent message's pending kind is left over from sending and no longer counts.
        StyleCase{
            "SentWithoutAttachmentsIgnoresPendingKind", std::nullopt, false, {}, State::sent, kCircle, false},
        StyleCase{
            "SendingCircleWithCaption", QStringLiteral("look"), false, {}, State::sending, kCircle, false},
        StyleCase{"FailedCircleReplying", std::nullopt, true, {}, State::failed, kCircle, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The order matters as well as the content, because the list is compared whole and the heart is
// expected at index 2. An absent reaction and an empty one both show the same placeholder face.
// Its last code point, U+FE0E, asks for text style, whereas the heart carries U+FE0F for emoji
// style.
TEST(ChatBubblePresentationTest, ReactionSetIsTheFiveEmojiInMenuOrder) {
    const QStringList expected = {QString::fromUcs4(U"\U0001F44D"), QString::fromUcs4(U"\U0001F44E"),
                                  QString::fromUcs4(U"\u2764\uFE0F"), QString::fromUcs4(U"\U0001F602"),
                                  QString::fromUcs4(U"\U0001F62E")};
    EXPECT_EQ(Bubble::reactionSet(), expected);
    EXPECT_EQ(Bubble::heart(), expected[2]);
    EXPECT_EQ(Bubble::reactionLabel(std::nullopt), QString::fromUcs4(U"\u263A\uFE0E"));
    EXPECT_EQ(Bubble::reactionLabel(QString()), QString::fromUcs4(U"\u263A\uFE0E"));
    EXPECT_EQ(Bubble::reactionLabel(expected[4]), expected[4]);
    // A reaction outside the set (set elsewhere or by an older version) is shown as it is.
    EXPECT_EQ(Bubble::reactionLabel(QStringLiteral("<b>x</b>")), QStringLiteral("<b>x</b>"));
}

// A double click on a message, given the user's present reaction, and the change it should lead
// to.
struct HeartCase {
    const char* name;
    State state;
    std::optional<QString> current;
    // Two levels of emptiness are kept apart: no value means the click does nothing, while an
    // empty ReactionChange means the present reaction is removed. Merging them would make a click
    // on an unsent message look like a removal.
    std::optional<Bubble::ReactionChange> expected;
};

class ChatBubbleHeartTest : public testing::TestWithParam<HeartCase> {};

// The same rows also check the message actions, which must be offered in exactly the state where
// the heart can be toggled: sent.
TEST_P(ChatBubbleHeartTest, DoubleClickTogglesTheHeartOnSentMessagesOnly) {
    const auto& row = GetParam();
    ChatDisplayedMessage m;
    m.deliveryState = row.state;
    EXPECT_EQ(Bubble::heartToggle(m, row.current), row.expected);
    EXPECT_EQ(Bubble::offersMessageActions(m), row.state == State::sent);
}

// Written with the selector U+FE0F, because reactions are compared as whole strings. Dropping it
// would turn the HeartRemoves row into the bare heart case, where the expected result is a
// replacement.
const QString kHeart = QString::fromUcs4(U"\u2764\uFE0F");
const QString kThumbsUp = QString::fromUcs4(U"\U0001F44D");

// From no reaction or a thumbs up the result is the heart, and from the heart it is a removal. The
// FailedIgnored row starts with a heart set, so it also proves that an unsent message does not
// lose one.
INSTANTIATE_TEST_SUITE_P(
    Reactions, ChatBubbleHeartTest,
    testing::Values(HeartCase{"NoneSetsHeart", State::sent, std::nullopt, Bubble::ReactionChange{kHeart}},
                    HeartCase{"HeartRemoves", State::sent, kHeart, Bubble::ReactionChange{}},
                    HeartCase{"OtherIsReplaced", State::sent, kThumbsUp, Bubble::ReactionChange{kHeart}},
                    // Without the presentation selector it is another text, so it is replaced, not removed.
                    HeartCase{"BareHeartIsReplaced", State::sent, QString::fromUcs4(U"\u2764"),
                              Bubble::ReactionChange{kHeart}},
                    HeartCase{"SendingIgnored", State::sending, std::nullopt, std::nullopt},
                    HeartCase{"FailedIgnored", State::failed, kHeart, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The first argument is the reaction picked in the menu and the second the one already set.
// Picking thumbs up over thumbs up removes it; over a heart or over nothing it sets thumbs up. The
// menu offers removal just when there is something to remove.
TEST(ChatBubblePresentationTest, ChoosingTheSetReactionRemovesIt) {
    EXPECT_EQ(Bubble::chooseReaction(kThumbsUp, kThumbsUp), Bubble::ReactionChange{});
    EXPECT_EQ(Bubble::chooseReaction(kThumbsUp, kHeart), Bubble::ReactionChange{kThumbsUp});
    EXPECT_EQ(Bubble::chooseReaction(kThumbsUp, std::nullopt), Bubble::ReactionChange{kThumbsUp});
    EXPECT_FALSE(Bubble::menuOffersRemoval(std::nullopt));
    EXPECT_TRUE(Bubble::menuOffersRemoval(kHeart));
    EXPECT_EQ(Bubble::removeReactionTitle(), QStringLiteral("Убрать реакцию"));
}

// The icon shows the present state while the title names the action that would change it: a pinned
// message has the filled pin and the title for unpinning.
TEST(ChatBubblePresentationTest, PinControlFollowsThePinnedState) {
    EXPECT_EQ(Bubble::pinControl(true), (Bubble::PinControl{"pin.fill", "Открепить сообщение"}));
    EXPECT_EQ(Bubble::pinControl(false), (Bubble::PinControl{"pin", "Закрепить сообщение"}));
}

// The text of a replied message and the line expected in the quote above the reply.
struct QuoteCase {
    const char* name;
    std::optional<QString> text;
    QString expected;
};

class ChatBubbleQuoteTest : public testing::TestWithParam<QuoteCase> {};

// The file is attached in each row, so the rows with text also show that text wins over the
// attachment word.
TEST_P(ChatBubbleQuoteTest, QuotesTheRepliedTextOnOneLine) {
    ChatDisplayedMessage replied;
    replied.text = GetParam().text;
    replied.attachments << bubbleManifest(AttachmentKind::File);
    EXPECT_EQ(Bubble::quoteText(replied), GetParam().expected);
}

// Each line end character turns into one blank of its own, so "a\nb\r\nc" becomes "a b  c", with
// two blanks for the pair \r\n. Text made of blanks is quoted as it stands, unlike in the bubble
// style check, where it counts as no text; just absent or empty text falls back to the attachment
// word.
INSTANTIATE_TEST_SUITE_P(
    Replies, ChatBubbleQuoteTest,
    testing::Values(
        QuoteCase{"NoTextIsAttachment", std::nullopt, QStringLiteral("Вложение")},
        QuoteCase{"EmptyTextIsAttachment", QString(), QStringLiteral("Вложение")},
        QuoteCase{"PlainText", QStringLiteral("hello"), QStringLiteral("hello")},
        QuoteCase{"LineEndsBecomeBlanks", QStringLiteral("a\nb\r\nc\u2028d"), QStringLiteral("a b  c d")},
        QuoteCase{"MarkupStaysCharacters", QStringLiteral("<img src=x>"), QStringLiteral("<img src=x>")},
        QuoteCase{"BlankTextIsKept", QStringLiteral("   "), QStringLiteral("   ")}),
    [](const auto& info) { return std::string(info.param.name); });

// One message is changed step by step, so the order of the lines matters: the general failure text
// is expected before failureMessage is set, and the message's own text afterwards.
TEST(ChatBubblePresentationTest, FailureAndSendingPresentation) {
    ChatDisplayedMessage m;
    m.deliveryState = State::failed;
    EXPECT_EQ(Bubble::failureText(m), QStringLiteral("Не удалось отправить сообщение."));
    m.failureMessage = QStringLiteral("Сеть недоступна.");
    EXPECT_EQ(Bubble::failureText(m), QStringLiteral("Сеть недоступна."));
    EXPECT_EQ(Bubble::retryTitle(), QStringLiteral("Повторить отправку"));

    // The side of the indicator depends on the pending kind: 44 with none or with a file, 96 with
    // a video circle. Going back to a file at the end shows that the larger side does not stick.
    m.deliveryState = State::sending;
    EXPECT_EQ(Bubble::sendingIndicatorSide(m), 44);
    m.pendingMediaKind = ChatPendingMediaKind::videoCircle;
    EXPECT_EQ(Bubble::sendingIndicatorSide(m), 96);
    m.pendingMediaKind = ChatPendingMediaKind::file;
    EXPECT_EQ(Bubble::sendingIndicatorSide(m), 44);
    EXPECT_EQ(Bubble::sendingLabel(), QStringLiteral("Сообщение отправляется"));
}

// A message in one delivery state and the full set of parts its bubble should show, compared as
// one value so that a change in any part fails the row.
struct SectionsCase {
    const char* name;
    State state;
    std::optional<QString> text;
    std::optional<ChatPendingMediaKind> pending;
    Bubble::Sections expected;
};

class ChatBubbleSectionsTest : public testing::TestWithParam<SectionsCase> {};

// No attachments are added to the message, so the expected attachment part follows from the
// delivery state and not from there being something to show.
TEST_P(ChatBubbleSectionsTest, DeliveryStateDecidesWhatStands) {
    const auto& row = GetParam();
    ChatDisplayedMessage m;
    m.deliveryState = row.state;
    m.text = row.text;
    m.pendingMediaKind = row.pending;
    EXPECT_EQ(Bubble::sections(m), row.expected);
}

// The expected values are given by position. The first is true in the rows that have text, even an
// empty one, and the last in the two lone circle rows. The second is the spinner side, set just
// while sending. The third is false just while sending, the fourth true just after a failure and
// the fifth true just for a sent message. A sending file with the text "hi" thus gives true, 44
// and then four times false.
INSTANTIATE_TEST_SUITE_P(States, ChatBubbleSectionsTest,
                         testing::Values(SectionsCase{"SentText",
                                                      State::sent,
                                                      QStringLiteral("hi"),
                                                      {},
                                                      {true, std::nullopt, true, false, true, false}},
                                         SectionsCase{"SentEmptyTextStillShown",
                                                      State::sent,
                                                      QString(),
                                                      {},
                                                      {true, std::nullopt, true, false, true, false}},
                                         SectionsCase{"SendingTextSmallSpinnerNoAttachments",
                                                      State::sending,
                                                      QStringLiteral("hi"),
                                                      ChatPendingMediaKind::file,
                                                      {true, 44, false, false, false, false}},
                                         SectionsCase{"SendingCircleLargeSpinnerWithoutBubble",
                                                      State::sending,
                                                      std::nullopt,
                                                      kCircle,
                                                      {false, 96, false, false, false, true}},
                                         SectionsCase{"FailedNoticeWithoutActions",
                                                      State::failed,
                                                      QStringLiteral("hi"),
                                                      {},
                                                      {true, std::nullopt, true, true, false, false}},
                                         SectionsCase{"FailedCircleWithoutBubble",
                                                      State::failed,
                                                      std::nullopt,
                                                      kCircle,
                                                      {false, std::nullopt, true, true, false, true}}),
                         [](const auto& info) { return std::string(info.param.name); });

// An attachment with the view it should open in and the title its file row would have.
struct AttachmentCase {
    const char* name;
    AttachmentKind kind;
    std::optional<QString> filename;
    std::optional<QString> mediaType;
    Bubble::AttachmentView view;
    QString fileTitle;
};

class ChatBubbleAttachmentTest : public testing::TestWithParam<AttachmentCase> {};

// The title is checked for voice and video circles too, although their expected view is a player,
// so fileRowTitle must give a usable answer for any kind in the table.
TEST_P(ChatBubbleAttachmentTest, ChoosesTheViewByKindThenMediaType) {
    const auto& row = GetParam();
    const auto manifest = bubbleManifest(row.kind, row.filename, row.mediaType);
    EXPECT_EQ(Bubble::attachmentView(manifest), row.view);
    EXPECT_EQ(Bubble::fileRowTitle(manifest), row.fileTitle);
}

using View = Bubble::AttachmentView;

// The kind decides first, so a voice message typed "image/png" still gets the player. For a file,
// the type must start with "image/" in exactly this case: "Image/png" and "imagery" both give a
// file row. A missing or empty name is replaced by a fixed word. The direction override U+202E is
// taken out of a name, since it would make the characters after it read backwards and could
// disguise the extension, while markup stays as plain characters.
INSTANTIATE_TEST_SUITE_P(
    Attachments, ChatBubbleAttachmentTest,
    testing::Values(AttachmentCase{"VoiceWithImageTypeIsStillVoice", AttachmentKind::Voice, std::nullopt,
                                   QStringLiteral("image/png"), View::voicePlayer, QStringLiteral("Файл")},
                    AttachmentCase{"VideoCircle", AttachmentKind::VideoCircle, QStringLiteral("c.mp4"),
                                   QStringLiteral("video/mp4"), View::videoCirclePlayer,
                                   QStringLiteral("c.mp4")},
                    AttachmentCase{"ImageFileInline", AttachmentKind::File, QStringLiteral("p.png"),
                                   QStringLiteral("image/png"), View::inlineImage, QStringLiteral("p.png")},
                    AttachmentCase{"CapitalImageIsAFile", AttachmentKind::File, QStringLiteral("p.png"),
                                   QStringLiteral("Image/png"), View::fileRow, QStringLiteral("p.png")},
                    AttachmentCase{"ImageWithoutSlashIsAFile", AttachmentKind::File, std::nullopt,
                                   QStringLiteral("imagery"), View::fileRow, QStringLiteral("Файл")},
                    AttachmentCase{"NoMediaTypeIsAFile", AttachmentKind::File, std::nullopt, std::nullopt,
                                   View::fileRow, QStringLiteral("Файл")},
                    AttachmentCase{"EmptyNameReadsFile", AttachmentKind::File, QString(),
                                   QStringLiteral("application/pdf"), View::fileRow, QStringLiteral("Файл")},
                    AttachmentCase{"MarkupKeptOverrideGone", AttachmentKind::File,
                                   QStringLiteral("<b>\u202Etxt.exe"),
                                   QStringLiteral("application/octet-stream"), View::fileRow,
                                   QStringLiteral("<b>txt.exe")}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
