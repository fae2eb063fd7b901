#include "chat/pane/ChatMessagePane.h"

#include "chat/pane/ChatMessageBubble.h"
#include "chat/pane/ChatMessagePaneSource.h"
#include "chat/pane/ChatTimelineRow.h"
#include "chat/pane/ChatTimelineSeparators.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <QAbstractButton>
#include <QVariantAnimation>

#include <algorithm>

namespace {

constexpr int kSideInset = 20;
constexpr int kTopInset = 16;
constexpr int kBottomInset = 16;
constexpr int kRowSpacing = 10;
// The markers at both ends are 1 high, 10 from the rows like any row.
constexpr int kMarker = 1;
constexpr int kFirstRowTop = kTopInset + kMarker + kRowSpacing;
// Rows are built within a screen above and below what shows, and dropped only beyond twice that.
constexpr int kBuildAbove = 1;
constexpr int kBuildBelow = 1;
constexpr int kKeepFactor = 2;
// Rows of the band off screen built in one turn (more than a wheel step brings); the rest follow
// in later turns.
constexpr int kAheadRowsPerTurn = 4;
// Hidden rows kept for reuse per side: about what one scroll step drops.
constexpr std::size_t kSpareRows = 8;
constexpr int kJumpMargin = 8; // 12 to the circle: the button holds 4 of shadow room

} // namespace

void ChatMessagePane::recomputeTops() {
    m_tops.resize(m_rows.size());
    int y = kFirstRowTop;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        m_tops[i] = y;
        y += m_rows[i].height + kRowSpacing;
    }
    m_contentHeight = y + kMarker + kBottomInset;
}

qsizetype ChatMessagePane::rowAt(int y) const {
    // The first row whose bottom lies below y.
    const auto it = std::upper_bound(m_tops.begin(), m_tops.end(), y);
    qsizetype index = qsizetype(it - m_tops.begin()) - 1;
    return std::max<qsizetype>(0, index);
}

void ChatMessagePane::relayout() {
    if (m_inLayout) {
        return;
    }
    m_inLayout = true;
    const int width = std::max(0, viewport()->width() - 2 * kSideInset);
    const int visible = viewport()->height();
    forgetHeightsUnlessMeasuredAt(width);
    if (m_pendingScroll) {
        // Rows are built where the opening scroll lands, not where the pane happens to stand now.
        recomputeTops();
        m_inLayout = false;
        return;
    }
    int scroll = measureBand(width, visible);
    recomputeTops();
    const int maximum = std::max(0, m_contentHeight - visible);
    scroll = std::clamp(scroll, 0, maximum);
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, maximum);
    bar->setPageStep(visible);
    bar->setValue(scroll);
    placeBand(scroll, width, visible);
    m_inLayout = false;
    reportGeometry();
}

void ChatMessagePane::forgetHeightsUnlessMeasuredAt(int width) {
    if (width == m_heightWidth) {
        return;
    }
    m_heightWidth = width;
    m_heights.clear();
    for (Row& row : m_rows) {
        row.measured = false;
    }
}

int ChatMessagePane::measureBand(int width, int visible) {
    const QScrollBar* bar = verticalScrollBar();
    // The bottom as last laid out: a row growing while it shows (a picture decoded at the end of the
    // conversation) must not push it out of view.
    const bool atBottom = !m_heldScroll && !m_rows.empty() && bar->value() >= bar->maximum();
    int scroll = bar->value();
    if (m_heldScroll) {
        // Rows may have come, gone or changed height since the held scroll was made.
        if (const auto target = targetOf(*m_heldScroll)) {
            scroll = *target;
        } else {
            m_heldScroll.reset();
        }
    }
    // Rows on screen are built at once; those of the band around it a few per turn, nearest first
    // and in the direction of scrolling first, the rest in the turns that follow.
    int aheadBudget = kAheadRowsPerTurn;
    bool aheadLeft = false;
    // Measure what comes into the band, keeping the first visible row where it stands on screen.
    for (int pass = 0; pass < 3 && !m_rows.empty(); ++pass) {
        const qsizetype anchor = rowAt(scroll);
        const int anchorOffset = m_tops[std::size_t(anchor)] - scroll;
        const qsizetype first = rowAt(scroll - kBuildAbove * visible);
        const qsizetype last = rowAt(scroll + (1 + kBuildBelow) * visible);
        const qsizetype lastVisible = rowAt(scroll + visible);
        bool changed = false;
        const auto visit = [&](qsizetype i, bool onScreen) {
            Row& row = m_rows[std::size_t(i)];
            if (!row.widget) {
                if (!onScreen && aheadBudget <= 0) {
                    aheadLeft = true;
                    return;
                }
                aheadBudget -= onScreen ? 0 : 1;
                fillRow(i);
            }
            if (row.widget->takeResized() || !row.measured) {
                const int height = row.widget->heightAt(width);
                row.measured = true;
                m_heights.insert(row.key, height);
                if (height != row.height) {
                    row.height = height;
                    changed = true;
                }
            }
        };
        for (qsizetype i = anchor; i <= lastVisible; ++i) {
            visit(i, true);
        }
        const auto below = [&] {
            for (qsizetype i = lastVisible + 1; i <= last; ++i) {
                visit(i, false);
            }
        };
        const auto above = [&] {
            for (qsizetype i = anchor - 1; i >= first; --i) {
                visit(i, false);
            }
        };
        if (m_scrollingUp) {
            above();
            below();
        } else {
            below();
            above();
        }
        if (!changed) {
            break;
        }
        recomputeTops();
        scroll = keptScroll(anchor, anchorOffset, atBottom, visible);
    }
    if (aheadLeft && !m_prebuildQueued) {
        m_prebuildQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_prebuildQueued = false;
            relayout();
        });
    }
    return scroll;
}

int ChatMessagePane::keptScroll(qsizetype anchor, int anchorOffset, bool atBottom, int visible) {
    if (m_heldScroll) {
        if (const auto target = targetOf(*m_heldScroll)) {
            return *target;
        }
        m_heldScroll.reset(); // its message is gone
    }
    if (atBottom) {
        return std::max(0, m_contentHeight - visible);
    }
    return m_tops[std::size_t(anchor)] - anchorOffset;
}

void ChatMessagePane::placeBand(int scroll, int width, int visible) {
    // Drop the rows far from the band; their heights stay known.
    const int keepTop = scroll - kKeepFactor * kBuildAbove * visible;
    const int keepBottom = scroll + visible + kKeepFactor * kBuildBelow * visible;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        Row& row = m_rows[i];
        if (!row.widget) {
            continue;
        }
        const int top = m_tops[i];
        if ((top + row.height < keepTop || top > keepBottom) &&
            !(row.widget->bubble() && row.widget->bubble()->keepsAlive())) {
            retireRow(std::exchange(row.widget, nullptr));
            continue;
        }
        const QRect geometry(kSideInset, top - scroll, width, row.height);
        if (row.widget->geometry() != geometry) {
            row.widget->setGeometry(geometry);
        }
    }
}

void ChatMessagePane::placeRow(qsizetype index) {
    if (index >= qsizetype(m_tops.size())) {
        return;
    }
    const Row& row = m_rows[std::size_t(index)];
    const int width = std::max(0, viewport()->width() - 2 * kSideInset);
    row.widget->setGeometry(kSideInset, m_tops[std::size_t(index)] - verticalScrollBar()->value(), width,
                            std::max(1, row.height));
}

void ChatMessagePane::retireRow(ChatTimelineRow* widget) {
    ChatMessageBubble* bubble = widget->bubble();
    // Only a plain message row starts over cleanly: no card, no media view with its own state, no
    // focus and no open menu acting on the message it showed.
    const bool reusable = bubble && !widget->card() && !bubble->hasMediaViews() &&
                          !widget->isAncestorOf(QApplication::focusWidget()) && !widget->findChild<QMenu*>();
    auto& spare = m_spareRows[bubble && bubble->message().outgoing ? 1 : 0];
    if (!reusable || spare.size() >= kSpareRows) {
        delete widget;
        return;
    }
    widget->hide();
    spare.push_back(widget);
}

ChatTimelineRow* ChatMessagePane::takeSpareRow(const ChatTimelineItem& item) {
    const ChatDisplayedMessage* message = item.message();
    if (!message) {
        return nullptr;
    }
    auto& spare = m_spareRows[message->outgoing ? 1 : 0];
    if (spare.empty()) {
        return nullptr;
    }
    ChatTimelineRow* widget = spare.back();
    spare.pop_back();
    return widget;
}

void ChatMessagePane::reportGeometry() {
    // Until the opening scroll has been made, what shows is not what the user will see: nothing is
    // read and no older page is due.
    if (m_pendingScroll) {
        return;
    }
    m_inLayout = true;
    const int scroll = verticalScrollBar()->value();
    const QSizeF visible = viewport()->size();
    const int bottomMarker = m_contentHeight - kBottomInset - kMarker;
    m_controller.bottomFrameChanged(QRectF(0, bottomMarker - scroll, visible.width(), kMarker), visible);

    ChatLayoutReports::MessageFrames frames;
    // Only built rows report frames, so only their messages can count as seen: the controller is
    // handed those alone rather than walking the whole conversation on every scroll step.
    MessagePaneStoreState reported;
    reported.selectedPeerID = m_store.selectedPeerID;
    reported.readSequence = m_store.readSequence;
    reported.unreadCount = m_store.unreadCount;
    reported.hasOlderMessages = m_store.hasOlderMessages;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const Row& row = m_rows[i];
        if (!row.widget || !row.widget->bubble()) {
            continue;
        }
        row.widget->settleLayout();
        const QWidget* bubbleFrame = row.widget->bubble()->frame();
        QRect frame(bubbleFrame->mapTo(row.widget, QPoint(0, 0)), bubbleFrame->size());
        frame.translate(kSideInset, m_tops[i] - scroll);
        frames.insert(row.widget->bubble()->message().id, QRectF(frame));
        reported.messages.append(m_store.messages.at(m_rows[i].source));
    }
    const MessagePaneEffects marking = m_controller.messageFramesChanged(frames, visible, reported);

    const bool topShown = kTopInset + kMarker - scroll >= 0 && kTopInset - scroll <= visible.height();
    MessagePaneEffects older;
    if (topShown && !m_topMarkerShown) {
        older = m_controller.topMarkerAppeared(m_store);
    }
    m_topMarkerShown = topShown;
    m_inLayout = false;
    apply(marking);
    apply(older);
}

std::optional<int> ChatMessagePane::targetOf(const MessagePaneScroll& scroll) {
    const int visible = viewport()->height();
    if (!scroll.messageID) {
        return std::max(0, m_contentHeight - visible);
    }
    const QString key = ChatTimelineOrder::messageKey(*scroll.messageID);
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].key != key) {
            continue;
        }
        int top = m_tops[i];
        int height = m_rows[i].height;
        if (ChatTimelineRow* widget = m_rows[i].widget; widget && widget->bubble()) {
            // Where the bubble stands in the row at the row's measured height, which the row itself
            // takes only when the band is placed.
            const QSize size(std::max(0, viewport()->width() - 2 * kSideInset), height);
            if (widget->size() != size) {
                widget->resize(size);
            }
            widget->settleLayout();
            const QWidget* frame = widget->bubble()->frame();
            top += frame->mapTo(widget, QPoint(0, 0)).y();

            height = frame->height();
        }
        switch (scroll.anchor) {
        case MessagePaneAnchor::top:
            return top;
        case MessagePaneAnchor::centre:
            return top + height / 2 - visible / 2;
        case MessagePaneAnchor::bottom:
            return top + height - visible;
        }
    }
    return std::nullopt; // not in the content: nothing scrolls
}

void ChatMessagePane::settleScroll(const MessagePaneScroll& scroll) {
    m_heldScroll = scroll;
    // Rows around a far target are only estimated until built: scroll, let them measure, scroll again.
    // Rows that change height later are held by the layout itself.
    for (int pass = 0; pass < 3; ++pass) {
        const auto target = targetOf(scroll);
        if (!target) {
            return;
        }
        setScroll(*target);
        relayout();
        const auto settled = targetOf(scroll);

        if (!settled || *settled == *target) {
            return;
        }
    }
}

void ChatMessagePane::scrollTo(const MessagePaneScroll& scroll) {
    if (!isVisible() || viewport()->height() <= 0) {
        m_pendingScroll = scroll;
        return;
    }
    m_pendingScroll.reset();
    if (m_animation) {
        m_animation->stop();
    }
    const auto target = targetOf(scroll);
    if (!scroll.animated || !target) {
        settleScroll(scroll);
        return;
    }
    // On the way, rows keep their places as the user's scrolling would; the target is held on arrival.
    m_heldScroll.reset();
    if (!m_animation) {
        m_animation = new QVariantAnimation(this);
        m_animation->setDuration(350);
        m_animation->setEasingCurve(QEasingCurve::OutCubic);
        connect(m_animation, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { setScroll(value.toInt()); });
    }
    disconnect(m_animation, &QVariantAnimation::finished, this, nullptr);
    connect(m_animation, &QVariantAnimation::finished, this, [this, scroll] { settleScroll(scroll); });
    m_animation->setStartValue(verticalScrollBar()->value());
    m_animation->setEndValue(*target);
    m_animation->start();
}

void ChatMessagePane::setScroll(int value) {
    QScrollBar* bar = verticalScrollBar();
    const int maximum = std::max(0, m_contentHeight - viewport()->height());
    const bool nested = std::exchange(m_scrollingItself, true);
    if (bar->maximum() != maximum) {
        bar->setRange(0, maximum);
    }
    bar->setValue(std::clamp(value, 0, maximum));
    m_scrollingItself = nested;
}

void ChatMessagePane::releaseHold() {
    m_heldScroll.reset();
    if (m_animation && m_animation->state() == QAbstractAnimation::Running) {
        m_animation->stop();
    }
}

void ChatMessagePane::scrollToTop() {
    releaseHold();
    setScroll(0);
}

void ChatMessagePane::scrollToBottom() {
    settleScroll(MessagePaneScroll{std::nullopt, MessagePaneAnchor::bottom});
}

void ChatMessagePane::scrollContentsBy(int dx, int dy) {
    if (m_inLayout) {
        return;
    }
    if (!m_scrollingItself) {
        releaseHold(); // the wheel, the scroll bar or the arrow keys
    }
    if (dy != 0) {
        m_scrollingUp = dy > 0;
    }
    // Moves the rows and what is drawn of them; only the strip uncovered is painted anew.
    viewport()->scroll(dx, dy);
    relayout();
}

void ChatMessagePane::resizeEvent(QResizeEvent* event) {
    const bool wasAtBottom = m_controller.isAtBottom();
    QAbstractScrollArea::resizeEvent(event);
    placeJumpButton();
    if (m_pendingScroll) {
        scrollTo(*m_pendingScroll);
    } else if (wasAtBottom && !m_heldScroll) {
        scrollToBottom();
    } else {
        relayout(); // keeps what the pane holds, or the first visible row
    }
}

void ChatMessagePane::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    if (m_pendingScroll) {
        scrollTo(*m_pendingScroll);
    } else {
        relayout();
    }
}

void ChatMessagePane::keyPressEvent(QKeyEvent* event) {
    QScrollBar* bar = verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_PageUp:
        releaseHold();
        setScroll(bar->value() - std::max(1, viewport()->height() - 40));
        break;
    case Qt::Key_PageDown:
        releaseHold();
        setScroll(bar->value() + std::max(1, viewport()->height() - 40));
        break;
    case Qt::Key_Home:
        scrollToTop();
        break;
    case Qt::Key_End:
        scrollToBottom();
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void ChatMessagePane::placeJumpButton() {
    const QRect area = viewport()->geometry();
    m_jump->move(area.right() - kJumpMargin - m_jump->width() + 1,
                 area.bottom() - kJumpMargin - m_jump->height() + 1);
    m_jump->raise();
}
