/*
 * Checks the composer's display and input rules as plain functions of their arguments, and the
 * zoom state of the image preview, with no window or store involved. Most rules are tables of
 * named rows fed to one parameterized test, so a new case is usually just a new row. The recording
 * buttons and the mixed zoom sequences are written out as separate tests, because there the
 * combinations or the order of calls matter.
 */
#include "chat/compose/ChatComposerRules.h"
#include "chat/compose/ChatImageZoom.h"

#include <gtest/gtest.h>

namespace {

struct CodeBlockCase {
    const char* name;
    QString text;
    QString expected;
};

class CodeBlockTest : public ::testing::TestWithParam<CodeBlockCase> {};

// Any text that is not empty gets a line feed before the block, even if it already ends with one
// or is a single space; the text itself is never trimmed.
const CodeBlockCase kCodeBlockCases[] = {
    {"Empty", QString(), QStringLiteral("```\n\n```")},
    {"Text", QStringLiteral("abc"), QStringLiteral("abc\n```\n\n```")},
    {"SingleSpace", QStringLiteral(" "), QStringLiteral(" \n```\n\n```")},
    {"EndsWithLineFeed", QStringLiteral("a\n"), QStringLiteral("a\n\n```\n\n```")},
};

INSTANTIATE_TEST_SUITE_P(Texts, CodeBlockTest, ::testing::ValuesIn(kCodeBlockCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(CodeBlockTest, TheBlockStandsAloneOrFollowsALineFeed) {
    const QString result = chat_composer::withCodeBlock(GetParam().text);
    EXPECT_EQ(result, GetParam().expected);
}

// Three backticks, two line feeds and three backticks make 8; "abc" and its line feed add 4.
TEST(CodeBlockLengthTest, TheBlockIsEightCharactersAndAbcMakesTwelve) {
    EXPECT_EQ(chat_composer::withCodeBlock(QString()).size(), 8);
    EXPECT_EQ(chat_composer::withCodeBlock(QStringLiteral("abc")).size(), 12);
}

// The inputs are the capture's and the store's error; shown is the text left for the user, or
// nothing.
struct ErrorCase {
    const char* name;
    std::optional<QString> capture;
    std::optional<QString> store;
    std::optional<QString> shown;
};

class VisibleErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// The capture's error is chosen first and only then tested for being a cancellation, so a
// cancelled capture hides the store's error too instead of falling back to it. A cancellation must
// be the whole message, compared without case and surrounding white space; a sentence that merely
// contains the word is shown. Trimming serves the comparison only, so a shown text keeps its
// spaces.
const ErrorCase kErrorCases[] = {
    {"NoneAtAll", std::nullopt, std::nullopt, std::nullopt},
    {"StoreOnly", std::nullopt, QStringLiteral("Сеть недоступна"), QStringLiteral("Сеть недоступна")},
    {"CaptureBeforeStore", QStringLiteral("Нет микрофона"), QStringLiteral("Сеть недоступна"),
     QStringLiteral("Нет микрофона")},
    {"CancelledAnyCaseWithSpaces", QStringLiteral("  ОтМенено \n"), std::nullopt, std::nullopt},
    {"CanceledHidesStoreError", QStringLiteral("canceled"), QStringLiteral("Сеть недоступна"), std::nullopt},
    {"FeminineForm", QStringLiteral("Отменена"), std::nullopt, std::nullopt},
    {"BritishSpelling", QStringLiteral("Cancelled"), std::nullopt, std::nullopt},
    {"StoreCancellationHidden", std::nullopt, QStringLiteral("cancelled"), std::nullopt},
    {"SentenceContainingTheWordShown", QStringLiteral("Запись отменено пользователем"), std::nullopt,
     QStringLiteral("Запись отменено пользователем")},
    {"ShownUntrimmed", QStringLiteral(" Ошибка \n"), std::nullopt, QStringLiteral(" Ошибка \n")},
};

INSTANTIATE_TEST_SUITE_P(Sources, VisibleErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(VisibleErrorTest, CancellationWordsAreHiddenAndTheCaptureComesFirst) {
    EXPECT_EQ(chat_composer::visibleError(GetParam().capture, GetParam().store), GetParam().shown);
}

struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    bool clipboardHasImage;
    chat_composer::KeyAction action;
};

class KeyActionTest : public ::testing::TestWithParam<KeyCase> {};

using chat_composer::KeyAction;
// The keypad flag is ignored, since Qt sets it for keypad keys by itself; all other modifiers must
// match exactly. Ctrl+Return therefore sends, while Ctrl+Shift+Return does nothing. Ctrl+V is
// claimed only when the clipboard has an image, and Shift+Insert is not treated as an image paste
// at all.
const KeyCase kKeyCases[] = {
    {"Return", Qt::Key_Return, Qt::NoModifier, false, KeyAction::send},
    {"CtrlReturn", Qt::Key_Return, Qt::ControlModifier, false, KeyAction::send},
    {"KeypadEnter", Qt::Key_Enter, Qt::KeypadModifier, false, KeyAction::send},
    {"CtrlKeypadEnter", Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, false, KeyAction::send},
    {"ShiftReturn", Qt::Key_Return, Qt::ShiftModifier, false, KeyAction::lineFeed},
    {"ShiftKeypadEnter", Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier, false, KeyAction::lineFeed},
    {"AltReturn", Qt::Key_Return, Qt::AltModifier, false, KeyAction::none},
    {"MetaReturn", Qt::Key_Return, Qt::MetaModifier, false, KeyAction::none},
    {"CtrlShiftReturn", Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, false, KeyAction::none},
    {"CtrlVWithImage", Qt::Key_V, Qt::ControlModifier, true, KeyAction::pasteImage},
    {"CtrlVWithText", Qt::Key_V, Qt::ControlModifier, false, KeyAction::none},
    {"CtrlShiftVWithImage", Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, true, KeyAction::none},
    {"PlainVWithImage", Qt::Key_V, Qt::NoModifier, true, KeyAction::none},
    {"ShiftInsertWithImage", Qt::Key_Insert, Qt::ShiftModifier, true, KeyAction::none},
};

INSTANTIATE_TEST_SUITE_P(Keys, KeyActionTest, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(KeyActionTest, OnlyTheExactModifierSetsAreHandled) {
    EXPECT_EQ(chat_composer::keyAction(GetParam().key, GetParam().modifiers, GetParam().clipboardHasImage),
              GetParam().action);
}

struct SendRuleCase {
    const char* name;
    QString text;
    int attachments;
    bool enabled;
};

class SendEnabledTest : public ::testing::TestWithParam<SendRuleCase> {};

// White space includes the no-break space U+00A0 and the ideographic space U+3000, so neither
// enables sending. One attachment is enough, whatever the text is.
const SendRuleCase kSendRuleCases[] = {
    {"Empty", QString(), 0, false},
    {"SpacesAndLineFeeds", QStringLiteral("  \n\t "), 0, false},
    {"NoBreakAndIdeographicSpaces", QStringLiteral("\u00a0\u3000"), 0, false},
    {"Text", QStringLiteral("  hi "), 0, true},
    {"AttachmentOnly", QString(), 1, true},
    {"SpacesWithAttachment", QStringLiteral("  "), 2, true},
};

INSTANTIATE_TEST_SUITE_P(Drafts, SendEnabledTest, ::testing::ValuesIn(kSendRuleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(SendEnabledTest, TheButtonNeedsVisibleTextOrAnAttachment) {
    EXPECT_EQ(chat_composer::sendEnabled(GetParam().text, GetParam().attachments), GetParam().enabled);
}

// The last argument of both functions says that a call uses the media, and it outranks the rest:
// voiceButton(true, true) is disabled with the call's tooltip, although the same recording without
// a call offers to stop.
TEST(RecordingButtonsTest, ACallUsingTheMediaDisablesBothButtonsWithItsTooltip) {
    const auto voice = chat_composer::voiceButton(true, true);
    EXPECT_FALSE(voice.enabled);
    EXPECT_EQ(voice.tooltip, QStringLiteral("Недоступно во время звонка"));
    const auto video = chat_composer::videoButton(false, false, false, true);
    EXPECT_FALSE(video.enabled);
    EXPECT_EQ(video.tooltip, QStringLiteral("Недоступно во время звонка"));
    EXPECT_EQ(chat_composer::voiceButton(true, false).tooltip, QStringLiteral("Остановить запись"));
    EXPECT_EQ(chat_composer::voiceButton(false, false).tooltip, QStringLiteral("Записать войс"));
}

TEST(RecordingButtonsTest, TheVideoButtonStopsCancelsOrIgnoresByTheCircleState) {
    using chat_composer::VideoAction;
    // The first three arguments select stop, cancel and nothing in turn; with none of them set the
    // button starts a recording.
    EXPECT_EQ(chat_composer::videoButton(true, false, false, false).action, VideoAction::stop);
    EXPECT_TRUE(chat_composer::videoButton(true, false, false, false).negative);
    EXPECT_EQ(chat_composer::videoButton(false, true, false, false).action, VideoAction::cancel);
    EXPECT_EQ(chat_composer::videoButton(false, true, false, false).symbol,
              QLatin1StringView("xmark.circle.fill"));
    EXPECT_EQ(chat_composer::videoButton(false, false, true, false).action, VideoAction::nothing);
    EXPECT_EQ(chat_composer::videoButton(false, false, false, false).action, VideoAction::start);

    // The arguments are preparing, stopping and the recorded seconds. Cancelling stays possible
    // while the camera is being prepared, but once stopping has begun neither button may act.
    const auto preparing = chat_composer::cameraBlock(true, false, 0);
    EXPECT_EQ(preparing.status, QStringLiteral("Готовим камеру…"));
    EXPECT_EQ(preparing.finishTitle, QStringLiteral("Подождите…"));
    EXPECT_FALSE(preparing.finishEnabled);
    EXPECT_TRUE(preparing.cancelEnabled);
    const auto recording = chat_composer::cameraBlock(false, false, 12);
    EXPECT_EQ(recording.status, QStringLiteral("12 с"));
    EXPECT_EQ(recording.finishTitle, QStringLiteral("Завершить"));
    EXPECT_TRUE(recording.finishEnabled);
    const auto stopping = chat_composer::cameraBlock(false, true, 12);
    EXPECT_EQ(stopping.status, QStringLiteral("Останавливаем…"));
    EXPECT_FALSE(stopping.finishEnabled);
    EXPECT_FALSE(stopping.cancelEnabled);
}

// The zoom's walk: from 100 % the steps multiply and clamp, and never retrace after a clamp.
struct ZoomCase {
    const char* name;
    bool zoomIn;
    QStringList statuses;
};

class ImageZoomTest : public ::testing::TestWithParam<ZoomCase> {};

// Each step multiplies or divides by 1.25, and the percentage is rounded only for display. Going
// in, the eighth step gives 596 % and the ninth would give 745 %, so it stops at 600 %. Going out,
// the seventh would give 21 % and stops at 25 %.
const ZoomCase kZoomCases[] = {
    {"In", true, {"125%", "156%", "195%", "244%", "305%", "381%", "477%", "596%", "600%"}},
    {"Out", false, {"80%", "64%", "51%", "41%", "33%", "26%", "25%"}},
};

INSTANTIATE_TEST_SUITE_P(Steps, ImageZoomTest, ::testing::ValuesIn(kZoomCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ImageZoomTest, StepsFromActualSizeEndAtTheLimitWithTheButtonDisabled) {
    ChatImageZoom zoom;
    // A new zoom is fitted to the window, where both buttons are disabled; actualSize() leaves
    // that state at 100 %.
    EXPECT_FALSE(zoom.canZoomIn());
    EXPECT_FALSE(zoom.canZoomOut());
    zoom.actualSize();
    QStringList statuses;
    for (qsizetype i = 0; i < GetParam().statuses.size(); ++i) {
        // Checked before each step, so the button must still be enabled for the last one, even
        // though that step is cut short by the limit.
        ASSERT_TRUE(GetParam().zoomIn ? zoom.canZoomIn() : zoom.canZoomOut());
        GetParam().zoomIn ? zoom.zoomIn() : zoom.zoomOut();
        statuses.append(zoom.statusText());
    }
    EXPECT_EQ(statuses, GetParam().statuses);
    EXPECT_FALSE(GetParam().zoomIn ? zoom.canZoomIn() : zoom.canZoomOut());
}

TEST(ImageZoomRulesTest, FitKeepsTheZoomAndDoubleClickReturnsToActualSize) {
    ChatImageZoom zoom;
    EXPECT_EQ(zoom.statusText(), QStringLiteral("Вписано в окно"));
    // The steps work from the fitted state too and start at the stored 100 %. Nine of them reach
    // the 600 % limit, and one step back gives 600 / 1.25 = 480 %, not the 596 % passed on the way
    // up.
    for (int i = 0; i < 9; ++i) {
        zoom.zoomIn();
    }
    zoom.zoomOut();
    EXPECT_EQ(zoom.statusText(), QStringLiteral("480%"));
    // Fitting changes only the flag, and the 4.8 stays stored. Leaving the fit by double click
    // sets the zoom to 1.0 instead of restoring it.
    zoom.fit();
    EXPECT_TRUE(zoom.fitsWindow);
    EXPECT_DOUBLE_EQ(zoom.zoom, 4.8);
    zoom.toggleOnDoubleClick();
    EXPECT_EQ(zoom.statusText(), QStringLiteral("100%"));
    zoom.toggleOnDoubleClick();
    EXPECT_TRUE(zoom.fitsWindow);
    EXPECT_DOUBLE_EQ(zoom.zoom, 1.0);
}

// When fitted, the box equals the area whatever the image's size. Otherwise it is the image size
// times the zoom, with each side at least 1: at 80 % an image of 0 by 3000 gives 1 by 2400.
TEST(ImageZoomRulesTest, ABoxIsTheAreaWhenFittedAndAtLeastOnePointOtherwise) {
    ChatImageZoom zoom;
    EXPECT_EQ(zoom.box(QSize(4000, 3000), QSize(800, 600)), QSizeF(800, 600));
    zoom.actualSize();
    zoom.zoomOut();
    EXPECT_EQ(zoom.box(QSize(0, 3000), QSize(800, 600)), QSizeF(1, 2400));
}

} // namespace
