/*
 * Drives a real message pane over a fake message source and checks what a single bubble shows and
 * does in response to clicks, menus and keys. The fixture writes messages into the source, builds
 * the pane, lets events run and hands back one row's bubble. Tests then find child widgets by
 * object name, operate them, and read the effect from the source, the workspace state, a signal or
 * the clipboard. The source and state live through a whole test, while each showing builds a new
 * pane. The closing test plugs in its own media factory to follow attachment views through
 * scrolling and refresh.
 */
#include "chat/pane/ChatMessageBubble.h"
#include "chat/pane/ChatMessagePane.h"
#include "chat/pane/ChatRichTextView.h"
#include "chat/pane/ChatTimelineRow.h"
#include "chat/workspace/ChatWorkspaceState.h"
#include "ui/VelarinTheme.h"

#include "FakeMessagePaneSource.h"
#include "PaneTestMessages.h"
#include "support/CraftedFileNames.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace PaneTestMessages;

namespace {

using ChatE2EE::AttachmentKind;
using ChatE2EE::AttachmentManifest;

// The id depends on n alone, so a second call with the same n finds an attachment made earlier
// even if name and type are left out: manifest(4, File) looks up the view of "a.png" in the media
// test.
AttachmentManifest manifest(int n, AttachmentKind kind, std::optional<QString> name = std::nullopt,
                            std::optional<QString> type = std::nullopt) {
    // Only plain files go without a duration; voice messages and video circles get one.
    const std::optional<std::uint64_t> duration =
        kind == AttachmentKind::File ? std::nullopt : std::optional<std::uint64_t>(1000);
    return AttachmentManifest(QUuid(uint(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 3), kind,
                              ChatCrypto::SecretBytes(QByteArray(32, '\x01')), QByteArray(32, '\x02'), 3, 3,
                              1, std::move(name), std::move(type), duration);
}

class ChatBubbleTest : public ::testing::Test {
protected:
    // Returns the bubble of message n, or null when its row is not built, so callers assert on it
    // before use. Another call replaces the pane, and bubbles from the earlier one are gone with
    // it.
    ChatMessageBubble* show(QList<ChatDisplayedMessage> messages, int n) {
        source.current.selectedPeerID = peerID();
        source.current.messages = std::move(messages);
        // Far above the sequence numbers used with this fixture, so no message counts as unread
        // and no row gets an unread line.
        source.current.readSequence = 1'000'000;
        pane = std::make_unique<ChatMessagePane>(&source, &state);
        pane->resize(640, 480);
        pane->show();
        // Showing the pane posts layout and paint events; they have to run before a row is looked
        // up.
        QCoreApplication::processEvents();
        ChatTimelineRow* row = pane->rowWidget(key(n));
        return row ? row->bubble() : nullptr;
    }

    // Finds the first child of that name that is not hidden inside parent. A control the bubble
    // keeps but hides therefore counts as absent, which is how the tests tell an offered action
    // from one that merely exists.
    template <class T>
    static T* visibleChild(QWidget* parent, const QString& name) {
        for (T* child : parent->findChildren<T*>(name)) {
            if (child->isVisibleTo(parent)) {
                return child;
            }
        }
        return nullptr;
    }

    static QStringList menuTitles(QMenu* menu) {
        QStringList titles;
        for (QAction* action : menu->actions()) {
            // A separator is written as a dash, so an expected title list also fixes where the
            // separators stand.
            titles << (action->isSeparator() ? QStringLiteral("—") : action->text());
        }
        return titles;
    }

    // The pane holds pointers to the source and the state. Members are destroyed in reverse order,
    // so declaring the pane last makes it go first.
    FakeMessagePaneSource source;
    ChatWorkspaceState state;
    std::unique_ptr<ChatMessagePane> pane;
};

// One delivery state and what the bubble must offer in it. The first fields build the message;
// spinner, retry, actions and failureText are the expected outcome.
struct StateCase {
    const char* name;
    ChatMessageDeliveryState delivery;
    // Without a value the bubble has to supply its own general failure text.
    std::optional<QString> failure;
    bool outgoing;
    bool spinner;
    bool retry;
    // Stands for everything a sent message allows at once: the reply, reaction and pin buttons,
    // the double click and the four-entry menu.
    bool actions;
    QString failureText;
};

class ChatBubbleStateTest : public ChatBubbleTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(ChatBubbleStateTest, ShowsWhatItsDeliveryStateOffers) {
    const StateCase& c = GetParam();
    ChatDisplayedMessage m = message(1, QStringLiteral("привет"), c.outgoing);
    m.deliveryState = c.delivery;
    m.failureMessage = c.failure;
    // Only sent messages keep a sequence number here; sending and failed ones go without.
    if (c.delivery != ChatMessageDeliveryState::sent) {
        m.sequence.reset();
    }
    ChatMessageBubble* bubble = show({m}, 1);
    ASSERT_NE(bubble, nullptr);
    EXPECT_EQ(visibleChild<QWidget>(bubble, QStringLiteral("chatSending")) != nullptr, c.spinner);
    QPushButton* retry = visibleChild<QPushButton>(bubble, QStringLiteral("chatRetry"));
    EXPECT_EQ(retry != nullptr, c.retry);
    EXPECT_EQ(visibleChild<QToolButton>(bubble, QStringLiteral("chatReply")) != nullptr, c.actions);
    EXPECT_EQ(visibleChild<QToolButton>(bubble, QStringLiteral("chatReaction")) != nullptr, c.actions);
    EXPECT_EQ(visibleChild<QToolButton>(bubble, QStringLiteral("chatPin")) != nullptr, c.actions);
    // An empty expectation skips the search, so rows without a failure do not check for a stray
    // error label.
    if (!c.failureText.isEmpty()) {
        bool found = false;
        for (QLabel* label : bubble->findChildren<QLabel*>()) {
            found = found || (label->isVisibleTo(bubble) && label->text() == c.failureText);
        }
        EXPECT_TRUE(found);
    }
    if (retry) {
        retry->click();
        // The whole list is compared, so one click must ask for exactly one retry, of this
        // message.
        EXPECT_EQ(source.retried, QList<QUuid>{messageID(1)});
    }
    // The double click toggles the heart on sent messages only.
    QTest::mouseDClick(bubble->frame(), Qt::LeftButton, {}, QPoint(2, 2));
    // No reaction is set beforehand, so having one now means that the double click was taken.
    EXPECT_EQ(source.reaction(messageID(1)).has_value(), c.actions);
    // Created without a parent, so the test owns the menu and must delete it.
    std::unique_ptr<QMenu> menu(bubble->createContextMenu(nullptr));
    EXPECT_EQ(menu->actions().size(), c.actions ? 4 : 1);
}

// The two failed rows form a pair: a given failure message is shown word for word, a missing one
// is replaced by the general text. The lambda turns each row's name into the test's name, which
// googletest requires to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    States, ChatBubbleStateTest,
    ::testing::Values(
        StateCase{
            "SentIncoming", ChatMessageDeliveryState::sent, std::nullopt, false, false, false, true, {}},
        StateCase{"SentOutgoing", ChatMessageDeliveryState::sent, std::nullopt, true, false, false, true, {}},
        StateCase{"Sending", ChatMessageDeliveryState::sending, std::nullopt, true, true, false, false, {}},
        StateCase{"FailedWithText", ChatMessageDeliveryState::failed, QStringLiteral("Сеть недоступна"), true,
                  false, true, false, QStringLiteral("Сеть недоступна")},
        StateCase{"FailedWithoutText", ChatMessageDeliveryState::failed, std::nullopt, true, false, true,
                  false, QStringLiteral("Не удалось отправить сообщение.")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatBubbleTest, ARetriedMessageTurnsIntoASendingOneInThePlaceOfTheFailedOne) {
    ChatDisplayedMessage failed = message(1, QStringLiteral("x"), true);
    failed.deliveryState = ChatMessageDeliveryState::failed;
    failed.sequence.reset();
    ChatMessageBubble* bubble = show({failed}, 1);
    ASSERT_NE(bubble, nullptr);
    // The copy keeps the id, so the pane sees a new state of the same message and not a new
    // message.
    ChatDisplayedMessage sending = failed;
    sending.deliveryState = ChatMessageDeliveryState::sending;
    source.current.messages = {sending};
    source.publish();
    QCoreApplication::processEvents();
    // The row must update its bubble in place. The two checks below reuse the old pointer and
    // depend on that.
    EXPECT_EQ(pane->rowWidget(key(1))->bubble(), bubble);
    EXPECT_EQ(visibleChild<QPushButton>(bubble, QStringLiteral("chatRetry")), nullptr);
    EXPECT_NE(visibleChild<QWidget>(bubble, QStringLiteral("chatSending")), nullptr);
}

TEST_F(ChatBubbleTest, MenuAndControlsChangeReactionsAndPins) {
    ChatMessageBubble* bubble = show({message(1)}, 1);
    ASSERT_NE(bubble, nullptr);
    std::unique_ptr<QMenu> menu(bubble->createContextMenu(nullptr));
    EXPECT_EQ(menuTitles(menu.get()),
              (QStringList{QStringLiteral("Копировать"), QStringLiteral("Ответить"),
                           QStringLiteral("Поставить реакцию"), QStringLiteral("Закрепить сообщение")}));
    // Index 2 relies on the order checked just above: copy, reply, react, pin.
    QMenu* reactions = menu->actions().at(2)->menu();
    ASSERT_NE(reactions, nullptr);
    EXPECT_EQ(reactions->actions().size(), 5); // no removal while nothing is set
    reactions->actions().at(0)->trigger();
    EXPECT_EQ(source.reaction(messageID(1)), QStringLiteral("\U0001F44D"));
    EXPECT_EQ(visibleChild<QToolButton>(bubble, QStringLiteral("chatReaction"))->text(),
              QStringLiteral("\U0001F44D"));

    // A menu reflects the state at the moment it is built, so a new one is needed to see the
    // removal entry.
    menu.reset(bubble->createContextMenu(nullptr));
    QMenu* again = menu->actions().at(2)->menu();
    // Skipping the five reactions leaves the separator and the removal entry.
    EXPECT_EQ(menuTitles(again).mid(5), (QStringList{QStringLiteral("—"), QStringLiteral("Убрать реакцию")}));
    again->actions().at(0)->trigger(); // the same one again removes it
    EXPECT_FALSE(source.reaction(messageID(1)).has_value());

    // The spy has to exist before the action is triggered, as it records only later emissions.
    QSignalSpy replies(pane.get(), &ChatMessagePane::replyRequested);
    menu->actions().at(1)->trigger();
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies.front().front().value<QUuid>(), messageID(1));

    QToolButton* pin = visibleChild<QToolButton>(bubble, QStringLiteral("chatPin"));
    pin->click();
    EXPECT_TRUE(source.isPinned(messageID(1)));
    // The same button now offers the opposite action, so its tooltip has to change after the
    // click.
    EXPECT_EQ(pin->toolTip(), QStringLiteral("Открепить сообщение"));
}

TEST_F(ChatBubbleTest, AReactionOutsideTheSetIsShownAndCanBeRemoved) {
    // Put into the source before the pane exists, so the bubble meets it when first built, as with
    // a reaction set by some other client.
    source.reactions.insert(messageID(1), QStringLiteral("\U0001F984<b>"));
    ChatMessageBubble* bubble = show({message(1)}, 1);
    ASSERT_NE(bubble, nullptr);
    EXPECT_EQ(visibleChild<QToolButton>(bubble, QStringLiteral("chatReaction"))->text(),
              QStringLiteral("\U0001F984<b>"));
    std::unique_ptr<QMenu> menu(bubble->createContextMenu(nullptr));
    QMenu* reactions = menu->actions().at(2)->menu();
    // Five choices, a separator and the removal entry make 7; the foreign reaction is not added as
    // a choice of its own.
    ASSERT_EQ(reactions->actions().size(), 7);
    reactions->actions().last()->trigger();
    EXPECT_FALSE(source.reaction(messageID(1)).has_value());
    // With the reaction removed, the button returns to its resting sign.
    EXPECT_EQ(visibleChild<QToolButton>(bubble, QStringLiteral("chatReaction"))->text(),
              QStringLiteral("\u263A\uFE0E"));
}

TEST_F(ChatBubbleTest, PeerMarkupIsShownAsWrittenEverywhere) {
    const QString markup = QStringLiteral("<img src=x><b>жирный</b>");
    ChatDisplayedMessage original = message(1, markup);
    ChatDisplayedMessage answer = message(2, QStringLiteral("ответ"));
    // The answer quotes the first message, so the same markup has to appear a second time, in the
    // quote.
    answer.replyTo = original.id;
    answer.attachments = {manifest(7, AttachmentKind::File, QStringLiteral("<i>a<b>&b.txt"))};
    ChatMessageBubble* bubble = show({original, answer}, 1);
    ASSERT_NE(bubble, nullptr);
    QLabel* text = bubble->textView()->findChild<QLabel*>();
    ASSERT_NE(text, nullptr);
    // A QLabel left at its default format guesses whether its text is rich and would render these
    // tags, so the format is checked along with the text.
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(text->text(), markup);

    ChatMessageBubble* reply = pane->rowWidget(key(2))->bubble();
    bool quoted = false;
    for (QLabel* label : reply->findChildren<QLabel*>()) {
        if (label->text() == markup) {
            quoted = true;
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    EXPECT_TRUE(quoted);
    auto* file = reply->findChild<QPushButton*>(QStringLiteral("chatFileRow"));
    ASSERT_NE(file, nullptr);
    // In button text a single ampersand marks a shortcut letter and vanishes, so "&b" must be
    // passed as "&&b" to be seen as "&b". Only the end is compared because an icon comes before
    // the name.
    EXPECT_TRUE(file->text().endsWith(QStringLiteral("<i>a<b>&&b.txt")));
    // Tooltips also render text that looks like rich text, so the raw tag must not reach them.
    EXPECT_FALSE(file->toolTip().contains(QStringLiteral("<i>")));
    file->click();
    // Polls for up to two seconds, so the opening may arrive after the click has returned.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !source.opened.isEmpty(); }, 2000));
}

class ChatBubbleFileNameTest : public ChatBubbleTest,
                               public ::testing::WithParamInterface<crafted_names::NameCase> {};

// The sender's bubble and the friend's show the same name: nothing in it may turn the extension round.
TEST_P(ChatBubbleFileNameTest, AFileRowShowsTheNameWithoutWhatCouldReverseOrHideIt) {
    const crafted_names::NameCase& row = GetParam();
    // When nothing showable is left of a name, the row falls back to a general word for a file.
    const QString expected = row.shown.isEmpty() ? QStringLiteral("Файл") : row.shown;
    for (const bool outgoing : {false, true}) {
        SCOPED_TRACE(outgoing ? "outgoing" : "incoming");
        ChatDisplayedMessage m = message(1, QString(), outgoing);
        m.text.reset();
        m.attachments = {
            manifest(7, AttachmentKind::File, row.sent, QStringLiteral("application/octet-stream"))};
        ChatMessageBubble* bubble = show({m}, 1);
        ASSERT_NE(bubble, nullptr);
        auto* file = bubble->findChild<QPushButton*>(QStringLiteral("chatFileRow"));
        ASSERT_NE(file, nullptr);
        // The visible text is the icon, a space and the name; the accessible name below leaves the
        // icon out.
        EXPECT_EQ(file->text(), QStringLiteral("\U0001F4C4 ") + expected);
        EXPECT_EQ(file->accessibleName(), expected);
        EXPECT_TRUE(file->toolTip().contains(expected.toHtmlEscaped()));
        // Ends this round's pane and bubble before the next round changes the messages in the
        // source.
        pane.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Names, ChatBubbleFileNameTest, ::testing::ValuesIn(crafted_names::kNames),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatBubbleTest, CodeBlocksCopyTheirOwnTextOnly) {
    struct Case {
        const char* name;
        QString text;
        QStringList codes; // each block's copied text, in order
        // How many labels of ordinary text surround the blocks.
        int prose;
    };
    // Line breaks next to a fence are not part of the copied code, an empty block still gets its
    // copy button, and a fence that is never closed runs to the end: "a ```b c" gives the prose
    // "a" and the code "b c".
    const Case cases[] = {
        {"Plain", QStringLiteral("просто текст"), {}, 1},
        {"OneBlockBetweenProse",
         QStringLiteral("до\n```\nint x;\n```\nпосле"),
         {QStringLiteral("int x;")},
         2},
        {"EmptyBlockOfTheComposer", QStringLiteral("```\n\n```"), {QString()}, 0},
        {"UnclosedFence", QStringLiteral("a ```b c"), {QStringLiteral("b c")}, 1},
        {"MarkupInCode",
         QStringLiteral("```<script>x</script>```"),
         {QStringLiteral("<script>x</script>")},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatMessageBubble* bubble = show({message(1, c.text)}, 1);
        ASSERT_NE(bubble, nullptr);
        const auto copies = bubble->textView()->findChildren<QPushButton*>(QStringLiteral("chatCodeCopy"));
        // Must stop on a mismatch, since the loop uses the same index for both lists.
        ASSERT_EQ(copies.size(), c.codes.size());
        for (qsizetype i = 0; i < copies.size(); ++i) {
            // The clipboard outlives each round. The sentinel shows that the click really wrote
            // something, which matters most for the empty block, whose copied text is empty.
            QApplication::clipboard()->setText(QStringLiteral("sentinel"));
            copies[i]->click();
            EXPECT_EQ(QApplication::clipboard()->text(), c.codes[i]);
        }
        // For "OneBlockBetweenProse" that is 2 + 2 * 1 = 4 labels.
        EXPECT_EQ(bubble->textView()->findChildren<QLabel*>().size(),
                  c.prose + 2 * c.codes.size()); // code: title + text
        pane.reset();
    }
}

TEST_F(ChatBubbleTest, AMegabyteOfTextShowsItsBeginningAndCopiesWhole) {
    QString huge;
    huge.reserve(1 << 20);
    // The phrase has 24 characters, so the loop stops after 43,691 rounds at 1,048,584 characters.
    // Each round adds a code block, so the number of blocks is tested as well as the length.
    while (huge.size() < (1 << 20)) {
        huge += QStringLiteral("строка текста ```код``` ");
    }
    ChatMessageBubble* bubble = show({message(1, huge)}, 1);
    ASSERT_NE(bubble, nullptr);
    EXPECT_TRUE(bubble->textView()->isTruncated());
    qsizetype shown = 0;
    for (QLabel* label : bubble->textView()->findChildren<QLabel*>()) {
        shown += label->text().size();
    }
    // The sum includes the titles of code blocks, so the bound covers all text put into labels,
    // not just the message's own.
    EXPECT_LE(shown, 4200);
    auto* copy = bubble->findChild<QPushButton*>(QStringLiteral("chatCopyWholeText"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text(), QStringLiteral("Копировать текст"));
    copy->click();
    // The button copies the message itself, not the shortened text on display.
    EXPECT_EQ(QApplication::clipboard()->text(), huge);
}

TEST_F(ChatBubbleTest, LongLinesAndManyLinesStayInsideTheBubble) {
    struct Case {
        const char* name;
        QString text;
    };
    // At only 5 pixels a line, 5000 lines would take 25,000 pixels, so the height bound below
    // holds only if the text is cut.
    QString lines;
    for (int i = 0; i < 5000; ++i) {
        lines += QStringLiteral("строка\n");
    }
    const Case cases[] = {
        {"OneUnbrokenRun", QString(200'000, QLatin1Char('a'))},
        {"ThousandsOfLines", lines},
        {"UnbrokenCyrillic", QString(3000, QChar(0x0416))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChatMessageBubble* bubble = show({message(1, c.text)}, 1);
        ASSERT_NE(bubble, nullptr);
        // Text without spaces offers no ordinary place to wrap, so it is the case most likely to
        // push the frame past its widest size.
        EXPECT_LE(bubble->frame()->width(), 460);
        EXPECT_LT(pane->rowWidget(key(1))->height(), 20000);
        pane.reset();
    }
}

TEST_F(ChatBubbleTest, ControlAndDirectionCharactersStayInTheirOwnText) {
    // Mixes a closed right-to-left override, a closed isolate, a null character, a bell and a
    // terminal colour sequence; the label must keep them all unchanged.
    const QString text = QStringLiteral("abc \u202Eevil\u202C \u2066iso\u2069 ") + QChar(0) +
                         QStringLiteral("\u0007\u001B[31m end");
    ChatMessageBubble* bubble = show({message(1, text)}, 1);
    ASSERT_NE(bubble, nullptr);
    QLabel* label = bubble->textView()->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), text);
    // The time beside it is its own label, untouched by the override.
    bool time = false;
    for (QLabel* other : bubble->findChildren<QLabel*>()) {
        time = time || other->text() == QStringLiteral("10:01:00");
    }
    EXPECT_TRUE(time);
    // Copies through the label's own selection and the keyboard shortcut, a different path from
    // the copy buttons. The full text must survive it, including what follows the null character.
    label->setSelection(0, text.size());
    label->setFocus();
    QTest::keySequence(label, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), text);
}

TEST_F(ChatBubbleTest, UnknownAndFarFutureInputsAreShownSafely) {
    // The expected order is 1, 3, 2: the unreadable time goes first and is shown as written, the
    // year 9999 goes last.
    ChatDisplayedMessage odd = message(1, QStringLiteral("дата?"));
    odd.sentAt = QStringLiteral("hello");
    ChatDisplayedMessage future = message(2);
    future.sentAt = QStringLiteral("9999-12-31T23:59:59Z");
    ChatDisplayedMessage orphan = message(3);
    orphan.replyTo = QUuid::createUuid(); // replies to a message not loaded
    ChatMessageBubble* bubble = show({odd, future, orphan}, 1);
    ASSERT_NE(bubble, nullptr);
    EXPECT_EQ(pane->rowKeys().first(), key(1)); // the unreadable time sorts first
    bool raw = false;
    for (QLabel* label : bubble->findChildren<QLabel*>()) {
        raw = raw || label->text() == QStringLiteral("hello");
    }
    EXPECT_TRUE(raw);
    EXPECT_EQ(pane->rowKeys().last(), key(2));
    // A random id matches no loaded message, so the quote is left out altogether.
    EXPECT_FALSE(pane->rowWidget(key(3))->bubble()->showsQuote());
}

// The background is drawn in parts; together they are the rounded shape, on either side and at any
// height (a tall bubble is filled in several strips).
TEST_F(ChatBubbleTest, TheBackgroundIsTheRoundedShape) {
    for (const bool outgoing : {false, true}) {
        SCOPED_TRACE(outgoing);
        ChatMessageBubble* bubble =
            show({message(1, QStringLiteral("a\nb\nc\nd\ne\nf\ng\nh\ni\nj"), outgoing)}, 1);
        ASSERT_NE(bubble, nullptr);
        QWidget* frame = bubble->frame();
        // Ten short lines should make the frame tall; if they do not, the test stops instead of
        // passing without having covered a tall shape.
        ASSERT_GT(frame->height(), 150);
        QImage drawn(frame->size(), QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        // By default render() also draws the window background and the children; empty flags
        // switch both off, leaving the fill to be compared alone.
        frame->render(&drawn, QPoint(), QRegion(), QWidget::RenderFlags()); // its own painting only

        QImage expected(frame->size(), QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        {
            // The inner block ends the painter before the image's pixels are read.
            QPainter painter(&expected);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath shape;
            shape.addRoundedRect(QRectF(frame->rect()), 12, 12);
            painter.fillPath(
                shape, outgoing ? VelarinTheme::withOpacity(VelarinTheme::accent(), 0.15)
                                : VelarinTheme::withOpacity(VelarinTheme::secondary(frame->palette()), 0.1));
        }
        // Keeps the largest difference of any single colour or alpha channel over all pixels, so
        // one bad pixel is enough to fail.
        int worst = 0;
        for (int y = 0; y < expected.height(); ++y) {
            for (int x = 0; x < expected.width(); ++x) {
                const QRgb a = drawn.pixel(x, y);
                const QRgb b = expected.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            }
        }
        // Leaves room for rounding at smoothed edges, but not for parts that overlap or leave a
        // gap: a fill at 0.15 opacity has an alpha near 38 of 255, and painted twice near 71.
        EXPECT_LE(worst, 2);
    }
}

} // namespace

namespace {

// Hands out plain widgets and keeps what each attachment was given.
class RecordingMediaFactory final : public ChatBubbleMediaFactory {
public:
    // The parent given by the bubble owns the view, so a view is deleted together with the row it
    // sits in.
    QWidget* createMediaView(const ChatBubbleMedia& media, QWidget* parent) override {
        auto* view = new QWidget(parent);
        view->setMinimumSize(120, 40);
        made.append(media);
        views.insert(media.manifest.blobID(), view);
        return view;
    }
    // Copies in order of creation; the test reads them by index and calls their functions later.
    QList<ChatBubbleMedia> made;
    // QPointer becomes null when its widget is deleted, which lets the test ask whether a view is
    // still alive without touching a dead one.
    QHash<QUuid, QPointer<QWidget>> views;
};

TEST(ChatBubbleMediaTest, AttachmentsGetTheirViewsChainAndOutliveScrollingWhenAsked) {
    FakeMessagePaneSource source;
    ChatWorkspaceState state;
    RecordingMediaFactory media;
    // Long enough for the first rows to be far off screen once the pane goes to its end.
    auto messages = conversation(1, 200);
    messages[0].attachments = {manifest(1, AttachmentKind::Voice), manifest(2, AttachmentKind::Voice)};
    messages[0].text.reset();
    messages[1].attachments = {manifest(3, AttachmentKind::VideoCircle)};
    messages[1].text.reset();
    // The two types differ only in the capital letter, and only the lower-case one is shown as an
    // inline picture; the other becomes a file row.
    messages[2].attachments = {
        manifest(4, AttachmentKind::File, QStringLiteral("a.png"), QStringLiteral("image/png")),
        manifest(5, AttachmentKind::File, QStringLiteral("b.png"), QStringLiteral("Image/png"))};
    source.current.selectedPeerID = peerID();
    source.current.messages = messages;
    source.current.readSequence = 0; // opens at the top
    ChatMessagePane pane(&source, &state, &media);
    pane.resize(640, 480);
    pane.show();
    QCoreApplication::processEvents();

    // Stops here on any other count, as the checks below index up to 4.
    ASSERT_EQ(media.made.size(), 5);
    using View = ChatBubblePresentation::AttachmentView;
    EXPECT_EQ(media.made[0].view, View::voicePlayer);
    EXPECT_EQ(media.made[2].view, View::videoCirclePlayer);
    EXPECT_EQ(media.made[3].view, View::inlineImage);
    EXPECT_EQ(media.made[4].view, View::fileRow);
    // The playback chain: first voice, second voice, the circle of the next message, then none.
    EXPECT_EQ(media.made[0].nextPlaybackID(), manifest(2, AttachmentKind::Voice).blobID());
    EXPECT_EQ(media.made[1].nextPlaybackID(), manifest(3, AttachmentKind::VideoCircle).blobID());
    // The next message holds only files, which cannot be played, so the chain ends at the circle.
    EXPECT_EQ(media.made[2].nextPlaybackID(), std::nullopt);

    // The caller passes just the address; the name in the state has to come from the attachment.
    media.made[3].previewImage(QUrl::fromLocalFile(QStringLiteral("/tmp/a.png")));
    ASSERT_TRUE(state.previewImage().has_value());
    EXPECT_EQ(state.previewImage()->url, QUrl::fromLocalFile(QStringLiteral("/tmp/a.png")));
    EXPECT_EQ(state.previewImage()->name, QStringLiteral("a.png")) << "the attachment's own name";

    // A playing view keeps its row when the row leaves the screen; the others go with theirs.
    media.views.value(manifest(1, AttachmentKind::Voice).blobID())
        ->setProperty(ChatBubbleMediaFactory::kKeepAliveProperty, true);
    // Jumps to the last message, so the first rows leave the screen and may be dropped.
    QTest::keyClick(&pane, Qt::Key_End);
    QCoreApplication::processEvents();
    EXPECT_FALSE(media.views.value(manifest(1, AttachmentKind::Voice).blobID()).isNull());
    EXPECT_TRUE(media.views.value(manifest(4, AttachmentKind::File).blobID()).isNull());
    // A refresh does not make a second view for a kept one.
    source.publish();
    QCoreApplication::processEvents();
    // Still the five from the opening: neither the scrolling nor the refresh asked the factory
    // again.
    EXPECT_EQ(media.made.size(), 5);
}

} // namespace
