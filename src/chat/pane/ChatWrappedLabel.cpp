/*
 * Sizes a wrapping label by measuring its text at the widest allowed width, and keeps the result
 * in m_hint until the text, font or style changes.
 */
#include "chat/pane/ChatWrappedLabel.h"

#include <QEvent>

#include <algorithm>

ChatWrappedLabel::ChatWrappedLabel(int widest, QWidget* parent)
    : QLabel(parent)
    , m_widest(widest) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

// QLabel::setText() is not virtual: a call through a QLabel pointer skips this method and leaves
// the old hint in place.
void ChatWrappedLabel::setText(const QString& text) {
    if (text == QLabel::text()) {
        return;
    }
    QLabel::setText(text);
    m_hint.reset();
}

QSize ChatWrappedLabel::sizeHint() const {
    if (!m_hint) {
        // The huge height leaves the width as the only limit.
        const QRect needed = fontMetrics().boundingRect(QRect(0, 0, m_widest, 1 << 20),
                                                        Qt::TextWordWrap | Qt::TextExpandTabs, text());
        const int width = std::min(m_widest, needed.width() + 2);
        m_hint = QSize(width, heightForWidth(width));
    }
    return *m_hint;
}

void ChatWrappedLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_hint.reset();
    }
    QLabel::changeEvent(event);
}
