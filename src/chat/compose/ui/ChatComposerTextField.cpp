/*
 * Holds the message being typed, turns key presses into requests to send or to import an image,
 * and sets its own height from its visual lines. Short texts go straight into the document. A long
 * one is kept whole in m_fillText while a zero-interval timer inserts it slice by slice, and
 * text() answers from that copy until the last slice is in. Positions in the copy double as
 * document positions, so the text must first pass through asFieldText() and nothing else may edit
 * the document during a fill.
 */
#include "chat/compose/ui/ChatComposerTextField.h"

#include "chat/compose/ChatComposerRules.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// What the document turns into a block break, and the line separator text() maps.
bool breaksLine(QChar c) {
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case QChar::ParagraphSeparator:
    case QChar::LineSeparator:
    case 0xfdd0: // frame start
    case 0xfdd1: // frame end
        return true;
    default:
        return false;
    }
}

} // namespace

ChatComposerTextField::ChatComposerTextField(QWidget* parent)
    : QPlainTextEdit(parent)
    , m_fillTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("composerField"));
    setPlaceholderText(QStringLiteral("Сообщение"));
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The plain-text layout counts visual lines incrementally, so growing costs nothing per key.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &ChatComposerTextField::updateHeight);
    m_fillTimer->setSingleShot(true);
    m_fillTimer->setInterval(0);
    connect(m_fillTimer, &QTimer::timeout, this, &ChatComposerTextField::fillTurn);
    updateHeight();
}

QString ChatComposerTextField::asFieldText(const QString& pasted) {
    // Most texts hold line feeds only: they are kept as they are, not copied.
    const bool plain = std::none_of(pasted.cbegin(), pasted.cend(),
                                    [](QChar c) { return c != QLatin1Char('\n') && breaksLine(c); });
    if (plain) {
        return pasted;
    }
    QString text = pasted;
    // A carriage return with its line feed becomes one character before the loop, which would
    // otherwise make two line feeds of it.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar& c : text) {
        if (breaksLine(c)) {
            c = QLatin1Char('\n');
        }
    }
    return text;
}

QString ChatComposerTextField::documentText() const {
    // The raw text keeps non-breaking spaces as typed; blocks are separated by paragraph separators.
    QString raw = document()->toRawText();
    for (QChar& c : raw) {
        if (breaksLine(c)) {
            c = QLatin1Char('\n');
        }
    }
    return raw;
}

QString ChatComposerTextField::text() const {
    return m_filling ? m_fillText : documentText();
}

void ChatComposerTextField::setText(const QString& text) {
    // During a fill this compares with the whole text, so a draft handed back after textChanged()
    // neither cancels the fill nor moves the caret.
    if (text == this->text()) {
        return;
    }
    stopFill();
    if (text.size() <= kSlicedTextCharacters) {
        setPlainText(text);
        moveCursor(QTextCursor::End);
        return;
    }
    {
        // Emptying the document must stay silent: a listener reading text() at this point would
        // take an empty string for the new text.
        const QSignalBlocker quiet(this);
        setPlainText(QString());
    }
    // A shown draft has no edit history (as after setPlainText), and keeping one per slice is most
    // of a fill's cost.
    document()->setUndoRedoEnabled(false);
    startFill(asFieldText(text), 0, 0);
}

void ChatComposerTextField::insertFromMimeData(const QMimeData* source) {
    // A second paste would shift the positions the running fill relies on.
    if (m_filling) {
        return;
    }
    if (!source || !source->hasText() || source->text().size() <= kSlicedTextCharacters) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    QTextCursor cursor = textCursor();
    // The selection goes first, so that the caret position and the text read next both describe
    // the document the paste goes into.
    cursor.removeSelectedText();
    const int at = cursor.position();
    const QString current = documentText();
    const QString pasted = asFieldText(source->text());
    // With "abcd", the caret after "a" and 100000 characters pasted, the whole is 100004 long and
    // the fill runs from 1 to 100001.
    startFill(current.isEmpty() ? pasted : current.left(at) + pasted + current.mid(at), at,
              int(current.size()) - at);
}

void ChatComposerTextField::startFill(QString whole, int from, int tail) {
    m_fillText = std::move(whole);
    m_fillNext = from;
    m_fillEnd = int(m_fillText.size()) - tail;
    // Set before the signals below, since text() returns the whole copy only while this is true.
    m_filling = true;
    setReadOnly(true);
    // text() is whole from now on: the draft takes it at once.
    Q_EMIT textChanged();
    Q_EMIT fillingChanged(true);
    m_fillTimer->start();
}

void ChatComposerTextField::fillTurn() {
    if (!m_filling) {
        return;
    }
    QElapsedTimer turn;
    turn.start();
    int inserted = 0;
    QTextCursor cursor(document());
    // The first slice goes in whatever the clock says, so a slow turn still moves forward. Four
    // full slices make 65536 characters and end the turn.
    while (m_fillNext < m_fillEnd && inserted < kTurnCharacters &&
           (inserted == 0 || turn.elapsed() < kTurnMilliseconds)) {
        int end = std::min(m_fillEnd, m_fillNext + kSliceCharacters);
        // A surrogate pair goes in whole.
        if (end < m_fillEnd && m_fillText.at(end - 1).isHighSurrogate()) {
            --end;
        }
        cursor.setPosition(m_fillNext);
        {
            // The whole text was announced when the fill started, so the slices emit no
            // textChanged().
            const QSignalBlocker quiet(this);
            cursor.insertText(m_fillText.mid(m_fillNext, end - m_fillNext));
        }
        inserted += end - m_fillNext;
        m_fillNext = end;
    }
    if (m_fillNext < m_fillEnd) {
        m_fillTimer->start();
        return;
    }
    // The caret lands right behind the inserted part, ahead of any old text that followed the
    // paste.
    const int caret = m_fillEnd;
    stopFill();
    QTextCursor placed(document());
    placed.setPosition(caret);
    setTextCursor(placed);
    ensureCursorVisible();
}

void ChatComposerTextField::stopFill() {
    m_fillTimer->stop();
    if (!m_filling) {
        return;
    }
    // Cleared before the signal, so that its slots see isFilling() as false and text() reads the
    // document again.
    m_filling = false;
    m_fillText.clear();
    // Only setText() turns the history off for a fill; a paste leaves it on.
    document()->setUndoRedoEnabled(true);
    setReadOnly(false);
    Q_EMIT fillingChanged(false);
}

void ChatComposerTextField::keyPressEvent(QKeyEvent* event) {
    // The keypad flag is masked out; any other extra modifier, such as Shift, leaves hasImage
    // false.
    const bool controlV =
        event->key() == Qt::Key_V && (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
    const bool hasImage = controlV && m_clipboardHasImage && m_clipboardHasImage();
    const chat_composer::KeyAction action =
        chat_composer::keyAction(event->key(), event->modifiers(), hasImage);
    // Keys without an action of their own still reach the base class, where the read-only state
    // keeps them from editing.
    if (m_filling && action != chat_composer::KeyAction::none) {
        // Nothing is sent or changed before the whole text is in.
        event->accept();
        return;
    }
    switch (action) {
    case chat_composer::KeyAction::send:
        event->accept();
        Q_EMIT sendRequested();
        return;
    case chat_composer::KeyAction::lineFeed:
        event->accept();
        insertPlainText(QStringLiteral("\n"));
        return;
    case chat_composer::KeyAction::pasteImage:
        event->accept();
        Q_EMIT pasteImageRequested();
        return;
    case chat_composer::KeyAction::none:
        break;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// Runs whenever the document's size changes and once from the constructor. Two lines at a spacing
// of 17 with margins of 10 give a height of 44; ten lines are held at six, and only from six on
// may the scroll bar appear.
void ChatComposerTextField::updateHeight() {
    // The plain-text layout's height is its number of visual lines.
    const int lines = std::clamp(int(std::ceil(document()->documentLayout()->documentSize().height())), 1,
                                 chat_composer::kMaximumFieldLines);
    m_visibleLines = lines;
    const int margins = contentsMargins().top() + contentsMargins().bottom() +
                        int(std::ceil(document()->documentMargin() * 2));
    setFixedHeight(lines * fontMetrics().lineSpacing() + margins);
    setVerticalScrollBarPolicy(lines >= chat_composer::kMaximumFieldLines ? Qt::ScrollBarAsNeeded
                                                                          : Qt::ScrollBarAlwaysOff);
}
