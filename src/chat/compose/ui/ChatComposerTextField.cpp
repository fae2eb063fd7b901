#include "chat/compose/ui/ChatComposerTextField.h"

#include "chat/compose/ChatComposerRules.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

ChatComposerTextField::ChatComposerTextField(QWidget* parent)
    : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("composerField"));
    setPlaceholderText(QStringLiteral("Сообщение"));
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The plain-text layout counts visual lines incrementally, so growing costs nothing per key.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &ChatComposerTextField::updateHeight);
    updateHeight();
}

QString ChatComposerTextField::text() const {
    QString plain = toPlainText();
    plain.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return plain;
}

void ChatComposerTextField::setText(const QString& text) {
    if (text != this->text()) {
        setPlainText(text);
        moveCursor(QTextCursor::End);
    }
}

void ChatComposerTextField::keyPressEvent(QKeyEvent* event) {
    const bool controlV =
        event->key() == Qt::Key_V && (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
    const bool hasImage = controlV && m_clipboardHasImage && m_clipboardHasImage();
    switch (chat_composer::keyAction(event->key(), event->modifiers(), hasImage)) {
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
