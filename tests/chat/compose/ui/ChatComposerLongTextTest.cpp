#include "ComposerFixture.h"

#include "chat/compose/ui/ChatComposerTextField.h"
#include "chat/compose/ui/ChatComposerView.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

constexpr int kSlice = ChatComposerTextField::kSliceCharacters;

// Lines of Cyrillic, a tab, a non-breaking space and an emoji, repeated to `size` characters, with
// a surrogate pair across the first slice's end when the paste goes after one typed character.
QString longText(int size) {
    QString text(kSlice - 1, QLatin1Char('a'));
    text += QStringLiteral("😀");
    const QString line = QStringLiteral("строка\tс\u00a0пробелом и 😀 в конце\n");
    while (text.size() < size) {
        text += line;
    }
    return text;
}

class ChatComposerLongTextTest : public ComposerFixture {
protected:
    ChatComposerLongTextTest() {
        store.select(anna);
        view = std::make_unique<ChatComposerView>(*composer, nullptr);
        view->resize(640, 240);
        view->show();
    }
    ~ChatComposerLongTextTest() override { view.reset(); }

    ChatComposerTextField* field() const { return view->field(); }

    void paste(const QString& text) {
        QApplication::clipboard()->setText(text);
        field()->paste();
    }
    // Event-loop passes until the field holds the whole text; how many it took.
    int finishFill() {
        int passes = 0;
        while (field()->isFilling() && passes < 10'000) {
            QApplication::processEvents();
            ++passes;
        }
        EXPECT_FALSE(field()->isFilling());
        return passes;
    }
    // What the document itself holds, line breaks as line feeds.
    QString documentText() const {
        QString raw = field()->document()->toRawText();
        raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        return raw;
    }
    void typeKey(int key, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent pressed(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(field(), &pressed);
    }

    std::unique_ptr<ChatComposerView> view;
};

TEST_F(ChatComposerLongTextTest, ALongPasteGoesInOverManyTurnsAndTheDraftIsThePastedTextAtOnce) {
    typeKey(Qt::Key_X, QStringLiteral("x"));
    const QString pasted = longText(600'000);
    paste(pasted);

    // The draft holds it all before the field shows it; nothing is sent or typed meanwhile.
    EXPECT_TRUE(field()->isFilling());
    EXPECT_EQ(composer->composerState().text, QStringLiteral("x") + pasted);
    EXPECT_EQ(tabChat->draft(anna).text, QStringLiteral("x") + pasted);
    EXPECT_TRUE(field()->isReadOnly());
    EXPECT_FALSE(view->sendButton()->isEnabled());
    typeKey(Qt::Key_Return, QStringLiteral("\r"));
    typeKey(Qt::Key_Y, QStringLiteral("y"));
    EXPECT_EQ(store.sendCalls, 0);
    EXPECT_LT(field()->document()->characterCount(), pasted.size());

    const int passes = finishFill();
    EXPECT_GE(passes, pasted.size() / ChatComposerTextField::kTurnCharacters);
    EXPECT_EQ(documentText(), QStringLiteral("x") + pasted);
    EXPECT_EQ(field()->text(), QStringLiteral("x") + pasted);
    EXPECT_EQ(tabChat->draft(anna).text, QStringLiteral("x") + pasted);
    EXPECT_FALSE(field()->isReadOnly());
    EXPECT_TRUE(view->sendButton()->isEnabled());
    EXPECT_EQ(field()->textCursor().position(), 1 + pasted.size());

    // Typing goes on where the paste ended.
    typeKey(Qt::Key_Z, QStringLiteral("z"));
    EXPECT_EQ(tabChat->draft(anna).text, QStringLiteral("x") + pasted + QStringLiteral("z"));
}

TEST_F(ChatComposerLongTextTest, SwitchingConversationsMidPasteLosesNothingAndMixesNothing) {
    store.select(boris);
    typeKey(Qt::Key_B, QStringLiteral("б"));
    store.select(anna);
    const QString pasted = longText(600'000);
    paste(pasted);
    QApplication::processEvents();
    ASSERT_TRUE(field()->isFilling());

    store.select(boris);
    EXPECT_FALSE(field()->isFilling());
    EXPECT_EQ(field()->text(), QStringLiteral("б"));
    finishFill();
    QApplication::processEvents();
    EXPECT_EQ(documentText(), QStringLiteral("б"));
    EXPECT_EQ(tabChat->draft(boris).text, QStringLiteral("б"));
    EXPECT_EQ(tabChat->draft(anna).text, pasted);

    // Back: the long draft is shown in slices too, and ends up whole.
    store.select(anna);
    EXPECT_TRUE(field()->isFilling());
    EXPECT_EQ(field()->text(), pasted);
    // Back again before it is in: the short draft shows alone.
    store.select(boris);
    EXPECT_EQ(documentText(), QStringLiteral("б"));
    store.select(anna);
    finishFill();
    EXPECT_EQ(documentText(), pasted);
    EXPECT_EQ(tabChat->draft(anna).text, pasted);
    EXPECT_EQ(tabChat->draft(boris).text, QStringLiteral("б"));

    // A paste under way when the composer goes: the draft has it, nothing runs on.
    paste(pasted);
    view.reset();
    QApplication::processEvents();
    EXPECT_EQ(tabChat->draft(anna).text, pasted + pasted);
}

// Line breaks a document turns into blocks, at and across slice ends: the text the field says it
// will hold is exactly what it holds once filled, and what a paste in one piece would give.
TEST_F(ChatComposerLongTextTest, SlicedPastesEndAsTheSamePasteInOnePiece) {
    const QString breaks[] = {QStringLiteral("\r\n"), QStringLiteral("\r"), QStringLiteral("\u2028"),
                              QStringLiteral("\u2029"), QStringLiteral("\r\r\n")};
    for (const QString& lineBreak : breaks) {
        SCOPED_TRACE(lineBreak.toUtf8().toHex().toStdString());
        // The break straddles the first slice's end.
        QString pasted(kSlice - 1, QLatin1Char('a'));
        while (pasted.size() < ChatComposerTextField::kSlicedTextCharacters + kSlice) {
            pasted += lineBreak + QStringLiteral("строка\u00a0");
        }
        field()->setText(QString());
        paste(pasted);
        finishFill();

        QPlainTextEdit whole;
        auto* mime = new QMimeData;
        mime->setText(pasted);
        QApplication::clipboard()->setMimeData(mime);
        whole.paste();
        QString expected = whole.document()->toRawText();
        expected.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        expected.replace(QChar::LineSeparator, QLatin1Char('\n'));

        EXPECT_EQ(ChatComposerTextField::asFieldText(pasted), expected);
        EXPECT_EQ(documentText().replace(QChar::LineSeparator, QLatin1Char('\n')), expected);
        EXPECT_EQ(tabChat->draft(anna).text, expected);
    }
}

} // namespace
