#include "chat/media/ChatMediaCapture.h"

ChatMediaCapture::ChatMediaCapture(QObject* parent)
    : QObject(parent) {}

ChatMediaCapture::~ChatMediaCapture() = default;

void ChatMediaCapture::discardAll() {
    // Nothing is ever recorded yet; the discard still happens as an event its observers can rely on.
    Q_EMIT discarded();
}
