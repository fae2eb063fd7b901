/*
 * Builds one conversation row from optional separators and a bubble or card, creating parts when
 * first needed and updating them in place. setItem() reports whether something shown changed. A
 * size request from inside arrives in event(), which sets the flag that takeResized() clears and
 * emits contentChanged(). For a reused row, forgetSizes() has to come before heightAt(), or old
 * sizes are measured.
 */
#include "chat/pane/ChatTimelineRow.h"

#include "chat/pane/ChatMessageBubble.h"
#include "chat/pane/ChatRequestCard.h"
#include "chat/pane/ChatTimelineSeparators.h"

#include <QEvent>
#include <QVBoxLayout>

namespace {
// These fields decide whether an existing card is set again; a change in another field alone
// leaves the card as it is.
bool sameRequest(const LiveRequest& a, const LiveRequest& b) {
    return a.id == b.id && a.status == b.status && a.direction == b.direction && a.title == b.title &&
           a.body == b.body;
}
} // namespace

ChatTimelineRow::ChatTimelineRow(ChatBubbleActions* actions, QWidget* parent)
    : QWidget(parent)
    , m_actions(actions)
    , m_layout(new QVBoxLayout(this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);
}

bool ChatTimelineRow::setItem(const ChatTimelineItem& item, const ChatDisplayedMessage* replied,
                              const std::optional<QString>& dayHeading, bool unreadLine) {
    // Computed before the parts are touched, since it compares with what the row still shows. The
    // first test also guards the second: when a heading is wanted and m_day is null, it is already
    // true and m_day is not dereferenced.
    bool changed = (dayHeading.has_value() != (m_day != nullptr)) ||
                   (dayHeading && m_day->heading() != *dayHeading) ||
                   ((unreadLine && item.kind() == ChatTimelineItem::Kind::message) != (m_unread != nullptr));
    if (dayHeading && !m_day) {
        m_day = new ChatDaySeparator(this);
        m_layout->insertWidget(0, m_day);
        m_day->show(); // now, not a turn later: the row is measured before that
    } else if (!dayHeading && m_day) {
        // Deleted at once, not with deleteLater(), so the part has left the layout before the row
        // is next measured.
        delete m_day;
        m_day = nullptr;
    }
    if (m_day) {
        m_day->setHeading(*dayHeading);
    }
    const bool lineWanted = unreadLine && item.kind() == ChatTimelineItem::Kind::message;
    if (lineWanted && !m_unread) {
        m_unread = new NewMessagesSeparator(this);
        // Keeps the order of heading, line, content: index 1 below a heading, 0 without one.
        m_layout->insertWidget(m_day ? 1 : 0, m_unread);
        m_unread->show();
    } else if (!lineWanted && m_unread) {
        delete m_unread;
        m_unread = nullptr;
    }
    if (const auto* message = item.message()) {
        if (!m_bubble) {
            m_bubble = new ChatMessageBubble(m_actions, this);
            m_layout->addWidget(m_bubble);
        }
        // The call stands left of the ||, so the bubble is updated even when `changed` is already
        // true.
        changed = m_bubble->setMessage(*message, replied) || changed;
    } else if (const auto* request = item.request()) {
        if (!m_card) {
            m_card = new ChatRequestCard(this);
            m_layout->addWidget(m_card);
            m_card->setRequest(*request);
            changed = true;
        } else if (!sameRequest(m_card->request(), *request)) {
            m_card->setRequest(*request);
            changed = true;
        }
    }
    return changed;
}

void ChatTimelineRow::settleLayout() {
    m_layout->activate();
    m_layout->setGeometry(rect());
    if (m_bubble) {
        m_bubble->layout()->setGeometry(m_bubble->rect());
    }
}

void ChatTimelineRow::forgetSizes() {
    for (QWidget* part : findChildren<QWidget*>()) {
        part->updateGeometry();
    }
    m_layout->invalidate();
}

int ChatTimelineRow::heightAt(int width) const {
    const int height = m_layout->totalHeightForWidth(width);
    // The layout answers -1 when nothing in it has a height that depends on the width; the plain
    // size hint serves then.
    return height >= 0 ? height : m_layout->totalSizeHint().height();
}

bool ChatTimelineRow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest) {
        // Set before the signal, so a slot that calls takeResized() already sees it.
        m_resized = true;
        Q_EMIT contentChanged();
    }
    return handled;
}
