/*
 * Drives a ChatComposer against the fixture's store and capture, and checks what is sent, kept or
 * shown. Text, reply target and safety flag form a draft stored per conversation, while
 * attachments and capture errors belong to the tab and its capture. Sending hands both to the
 * store, and only an accepted send empties them. Most tests select a conversation first, because
 * draft edits without one are dropped.
 */
#include "ComposerFixture.h"

#include "chat/compose/ChatCaptureImports.h"

#include <functional>

namespace {

// The fields up to hasDevice set the scene, and accepted is the expected outcome.
struct SendCase {
    const char* name;
    QString text;
    bool replyTo;
    bool safety;
    int attachments;
    bool conversationOpen;
    bool hasDevice;
    bool accepted;
};

// WithParamInterface is used because ComposerFixture already is a gtest fixture; TestWithParam
// would bring in a second Test base.
class ChatComposerSendTest : public ComposerFixture, public ::testing::WithParamInterface<SendCase> {};

const SendCase kSendCases[] = {
    {"TextIsSentAsTyped", QStringLiteral("  hi\n"), false, false, 0, true, true, true},
    {"ReplyAndOneTimeGoWithIt", QStringLiteral("hi"), true, true, 0, true, true, true},
    {"AttachmentWithoutText", QString(), false, false, 1, true, true, true},
    {"SpacesOnlyRefused", QStringLiteral("   "), true, true, 0, true, true, false},
    {"EmptyRefused", QString(), false, false, 0, true, true, false},
    {"NoDeviceRefusedKeepsChips", QStringLiteral("hi"), false, true, 2, true, false, false},
    {"NoConversationRefused", QStringLiteral("hi"), false, false, 1, false, true, false},
};

INSTANTIATE_TEST_SUITE_P(Drafts, ChatComposerSendTest, ::testing::ValuesIn(kSendCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ChatComposerSendTest, AnAcceptedSendEmptiesFieldAndChipsARefusedOneKeepsThem) {
    const SendCase& row = GetParam();
    store.select(anna);
    const QUuid answered = QUuid::createUuid();
    // The draft is written while anna is still selected; without an open conversation it would be
    // lost.
    composer->setComposerState(
        ChatTabState::Draft(row.text, row.replyTo ? std::optional(answered) : std::nullopt, row.safety));
    QList<ChatPendingAttachment> attachments;
    for (int i = 0; i < row.attachments; ++i) {
        attachments.append(attach(QStringLiteral("a%1.txt").arg(i), QStringLiteral("text/plain")));
    }
    store.hasDevice = row.hasDevice;
    // Closed only now, so that the row has a stored draft which the refused send could damage.
    if (!row.conversationOpen) {
        store.select(std::nullopt);
    }
    // With the conversation closed this reads as an empty draft. The check of anna's stored text
    // below is what proves, in that row, that nothing was lost.
    const ChatTabState::Draft before = composer->composerState();

    composer->send();

    // The composer asks the store even for an empty draft; it is the store's answer that decides
    // whether anything is cleared.
    EXPECT_EQ(store.sendCalls, 1);
    if (row.accepted) {
        ASSERT_EQ(store.sent.size(), 1);
        // The text goes out untrimmed: "  hi" keeps its spaces and its line feed.
        EXPECT_EQ(store.sent[0].text, row.text);
        EXPECT_EQ(store.sent[0].replyTo.has_value(), row.replyTo);
        EXPECT_EQ(store.sent[0].safety, row.safety);
        EXPECT_EQ(store.sent[0].attachments, attachments);
        EXPECT_EQ(composer->composerState(), ChatTabState::Draft());
        // The emptied draft stays stored.
        EXPECT_TRUE(tabChat->drafts().contains(anna));
        EXPECT_TRUE(capture().attachments().isEmpty());
        // The queued message owns the files now: none was deleted.
        for (const ChatPendingAttachment& attachment : attachments) {
            EXPECT_TRUE(QFile::exists(attachment.url.toLocalFile()));
        }
    } else {
        EXPECT_TRUE(store.sent.isEmpty());
        EXPECT_EQ(composer->composerState(), before);
        EXPECT_EQ(tabChat->draft(anna).text, row.text);
        EXPECT_EQ(capture().attachments(), attachments);
    }
}

using ChatComposerTest = ComposerFixture;

TEST_F(ChatComposerTest, EachConversationKeepsItsDraftWhileTheAttachmentsBelongToTheTab) {
    store.select(anna);
    const QUuid answered = QUuid::createUuid();
    composer->setText(QStringLiteral("для Анны"));
    composer->setReplyTo(answered);
    composer->setSafetyMode(true);
    const ChatPendingAttachment file = attach(QStringLiteral("a.pdf"), QStringLiteral("application/pdf"));

    // Created after the edits above, so the one signal counted is the switch to the other
    // conversation.
    QSignalSpy changed(composer.get(), &ChatComposer::composerStateChanged);
    store.select(boris);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(composer->composerState(), ChatTabState::Draft());
    composer->setText(QStringLiteral("для Бориса"));
    // The file attached under anna is still there under boris, since switching swaps drafts only.
    EXPECT_EQ(capture().attachments(), QList{file});

    store.select(anna);
    EXPECT_EQ(composer->composerState(), ChatTabState::Draft(QStringLiteral("для Анны"), answered, true));
    store.select(boris);
    EXPECT_EQ(composer->composerState().text, QStringLiteral("для Бориса"));
    EXPECT_EQ(capture().attachments(), QList{file});
}

TEST_F(ChatComposerTest, WithoutAnOpenConversationTheDraftReadsEmptyAndWritesAreDropped) {
    composer->setText(QStringLiteral("никому"));
    composer->insertCodeBlock();
    EXPECT_EQ(composer->composerState(), ChatTabState::Draft());
    // The dropped edits must not create an entry for any conversation either.
    EXPECT_TRUE(tabChat->drafts().isEmpty());
    composer->send();
    EXPECT_TRUE(store.sent.isEmpty());
}

TEST_F(ChatComposerTest, TheReplyBannerNeedsTheLoadedMessageButTheTargetIsSentAnyway) {
    store.select(anna);
    ChatDisplayedMessage withText;
    withText.id = QUuid::createUuid();
    withText.text = QStringLiteral("<b>не разметка</b>");
    ChatDisplayedMessage withoutText;
    withoutText.id = QUuid::createUuid();
    // The banner finds its message by id in this list.
    store.messages = {withText, withoutText};

    composer->setReplyTo(withText.id);
    // The text is passed on as it is, with its markup characters neither escaped nor removed.
    EXPECT_EQ(composer->replyBanner(), withText.text);
    composer->setReplyTo(withoutText.id);
    // A message without text is shown by the word for "Attachment".
    EXPECT_EQ(composer->replyBanner(), QStringLiteral("Вложение"));

    const QUuid notLoaded = QUuid::createUuid();
    composer->setReplyTo(notLoaded);
    // No banner for a message that is not loaded, yet the draft keeps the target, and the send
    // below carries it.
    EXPECT_EQ(composer->replyBanner(), std::nullopt);
    composer->setText(QStringLiteral("ответ"));
    composer->send();
    ASSERT_EQ(store.sent.size(), 1);
    EXPECT_EQ(store.sent[0].replyTo, notLoaded);
    EXPECT_EQ(composer->composerState().replyTo, std::nullopt);
}

TEST_F(ChatComposerTest, AnImageChipOpensAFreshPreviewAndAnyOtherFileTheDesktopsApplication) {
    const ChatPendingAttachment photo = attach(QStringLiteral("p.png"), QStringLiteral("image/png"));
    const ChatPendingAttachment pdf = attach(QStringLiteral("a.pdf"), QStringLiteral("application/pdf"));

    composer->openAttachment(photo);
    ASSERT_TRUE(state.previewImage());
    const QUuid first = state.previewImage()->id;
    EXPECT_EQ(state.previewImage()->url, photo.url);
    // Cleared between the two openings, so the second preview cannot be the first one left
    // standing. Its id must be new although the url is the same.
    state.setPreviewImage(std::nullopt);
    composer->openAttachment(photo);
    ASSERT_TRUE(state.previewImage());
    EXPECT_NE(state.previewImage()->id, first);
    EXPECT_TRUE(store.opened.isEmpty());

    composer->openAttachment(pdf);
    EXPECT_EQ(store.opened, QList{pdf.url});
}

TEST_F(ChatComposerTest, TheErrorRowFollowsCaptureThenStoreAndHidesCancellations) {
    QSignalSpy changed(composer.get(), &ChatComposer::visibleComposerErrorChanged);
    store.setError(QStringLiteral("Сеть недоступна"));
    EXPECT_EQ(composer->visibleComposerError(), QStringLiteral("Сеть недоступна"));
    // A cancellation in the capture hides the store's error as well, so the row goes empty.
    capture().setError(QStringLiteral(" Canceled\n"));
    EXPECT_EQ(composer->visibleComposerError(), std::nullopt);
    capture().setError(std::nullopt);
    EXPECT_EQ(composer->visibleComposerError(), QStringLiteral("Сеть недоступна"));
    // One signal for each visible change: the store's error appears, is hidden, and appears again.
    EXPECT_EQ(changed.size(), 3);
}

// A capture error standing in the composer, then one thing the user does.
struct StaleErrorCase {
    const char* name;
    std::function<void(ComposerFixture::Parts&)> act;
    bool clears;
};

// gtest finds this by argument type, so it has to stay in the namespace of StaleErrorCase. It
// makes a failure print the row's name instead of the struct's raw bytes.
void PrintTo(const StaleErrorCase& row, std::ostream* out) {
    *out << row.name;
}

class ChatComposerStaleErrorTest : public ComposerFixture,
                                   public ::testing::WithParamInterface<StaleErrorCase> {};

// An action clears the error when it succeeds in moving on: an accepted send, a new recording,
// another or no conversation, a call taking the media, or locking. A send refused for its empty
// draft and plain typing leave it standing.
const StaleErrorCase kStaleErrorCases[] = {
    {"AcceptedSend",
     [](ComposerFixture::Parts& p) {
         p.composer.setText(QStringLiteral("hi"));
         p.composer.send();
     },
     true},
    {"RefusedSend", [](ComposerFixture::Parts& p) { p.composer.send(); }, false},
    {"AnotherConversation", [](ComposerFixture::Parts& p) { p.store.select(QUuid::createUuid()); }, true},
    {"NoConversation", [](ComposerFixture::Parts& p) { p.store.select(std::nullopt); }, true},
    {"CallTakesTheMedia", [](ComposerFixture::Parts& p) { p.composer.setCallUsesMedia(true); }, true},
    {"ChatsLocked", [](ComposerFixture::Parts& p) { p.tabChat.clearPrivateState(); }, true},
    {"NextRecordingStarts",
     [](ComposerFixture::Parts& p) {
         p.composer.toggleVoice();
         // The recording starts through posted events, so they must run before the error is looked
         // at.
         testing_support::runPosted(8);
     },
     true},
    {"DraftEdited", [](ComposerFixture::Parts& p) { p.composer.setText(QStringLiteral("h")); }, false},
};

INSTANTIATE_TEST_SUITE_P(Actions, ChatComposerStaleErrorTest, ::testing::ValuesIn(kStaleErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ChatComposerStaleErrorTest, ACaptureErrorGoesWithTheNextActionOfItsKindOrAnotherConversation) {
    store.select(anna);
    capture().setError(QStringLiteral("Камера или микрофон недоступны."));
    ASSERT_EQ(composer->visibleComposerError(), QStringLiteral("Камера или микрофон недоступны."));

    Parts parts{*composer, store, *tabChat};
    GetParam().act(parts);
    EXPECT_EQ(composer->visibleComposerError().has_value(), !GetParam().clears);
    // One row leaves a voice recording running, so the capture is emptied before the fixture is
    // torn down.
    capture().discardAll();
}

// The first two entries only raise flags in the workspace state, while the code block is written
// straight into the open conversation's draft.
TEST_F(ChatComposerTest, MenuEntriesSetTheWorkspaceFlags) {
    store.select(anna);
    composer->attachFile();
    composer->createRequest();
    EXPECT_TRUE(state.importing());
    EXPECT_TRUE(state.showingRequestComposer());
    composer->setText(QStringLiteral("abc"));
    composer->insertCodeBlock();
    EXPECT_EQ(composer->composerState().text, QStringLiteral("abc\n```\n\n```"));
}

} // namespace
