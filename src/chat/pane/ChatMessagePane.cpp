/*
 * Shows a conversation as a scrolled column of row records, of which just some have a widget at a
 * given time. reload is where data comes in: it takes the source's state, lets updateRows match
 * the new entries to the old rows, and reports the list to MessagePaneController. The controller
 * decides about scrolling, read marks and older pages, and apply carries out the effects it
 * returns. Rows refer to messages and requests by index, so m_store, m_requests and m_rows have to
 * change together. Repeated requests for a reload or relayout are gathered by a flag and a zero
 * timer into one later run.
 */
#include "chat/pane/ChatMessagePane.h"

#include "chat/pane/ChatBubbleActions.h"
#include "chat/pane/ChatJumpButton.h"
#include "chat/pane/ChatMessageBubble.h"
#include "chat/pane/ChatMessagePaneSource.h"
#include "chat/pane/ChatPaneText.h"
#include "chat/pane/ChatRequestCard.h"
#include "chat/pane/ChatStoreMessagePaneSource.h"
#include "chat/pane/ChatTimelineRow.h"
#include "chat/timeline/ChatDatePresentation.h"
#include "chat/workspace/ChatSharedContent.h"
#include "chat/workspace/ChatWorkspaceState.h"
#include "core/Async.h"
#include "ui/FocusRing.h"

#include <QCoroTask>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace {

// A task that finishes with no file, for a loader whose source is gone.
QCoro::Task<std::optional<QUrl>> noFile() {
    co_return std::nullopt;
}

// Requests are compared by their fields, unlike the messages in reload, where it is enough that
// both lists share one buffer.
bool sameRequests(const std::vector<LiveRequest>& a, const std::vector<LiveRequest>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const LiveRequest& x, const LiveRequest& y) {
        return x.id == y.id && x.status == y.status && x.direction == y.direction && x.title == y.title &&
               x.body == y.body && x.createdAt == y.createdAt;
    });
}

} // namespace

// The bubbles' and cards' inputs, bound to this pane's source, state and media views.
class ChatMessagePane::Actions final : public ChatBubbleActions {
public:
    explicit Actions(ChatMessagePane* pane)
        : m_pane(pane) {}

    std::optional<QString> reaction(const QUuid& messageID) const override {
        return m_pane->m_source->reaction(messageID);
    }
    bool isPinned(const QUuid& messageID) const override { return m_pane->m_source->isPinned(messageID); }
    void setReaction(const std::optional<QString>& reaction, const QUuid& messageID) override {
        m_pane->m_source->setReaction(reaction, messageID);
    }
    void togglePinned(const QUuid& messageID) override { m_pane->m_source->togglePinned(messageID); }
    void reply(const QUuid& messageID) override { Q_EMIT m_pane->replyRequested(messageID); }
    void retry(const QUuid& messageID) override { m_pane->m_source->retrySend(messageID); }
    QString time(const QString& sentAt) const override {
        return ChatDatePresentation::time(sentAt, m_pane->m_source->timeZone());
    }
    QWidget* mediaView(const QUuid& messageID, const ChatE2EE::AttachmentManifest& manifest,
                       QWidget* parent) override {
        // The functions in `media` live as long as the view and may be called late, so they hold
        // guarded pointers and check them at the call instead of trusting that the pane and the
        // source still exist.
        QPointer<ChatMessagePane> pane(m_pane);
        QPointer<ChatMessagePaneSource> source(m_pane->m_source);
        // The members are set in their declared order: manifest, view, then the five functions,
        // empty at first. Four are filled below, and shownAsFile stays empty.
        ChatBubbleMedia media{manifest, ChatBubblePresentation::attachmentView(manifest), {}, {}, {}, {}, {}};
        const QUuid blobID = manifest.blobID();
        media.nextPlaybackID = [pane, messageID, blobID]() -> std::optional<QUuid> {
            if (!pane) {
                return std::nullopt;
            }
            // Reads the pane's list at the time of the call, so messages that came after the view
            // was made can be next in the chain.
            return MessagePaneController::nextPlaybackID(pane->m_store.messages, messageID, blobID);
        };
        // Hands on another function's task and is not a coroutine itself. The captures of a
        // coroutine lambda live in the lambda object, which might be gone when the coroutine
        // resumes.
        media.load = [source, manifest]() -> QCoro::Task<std::optional<QUrl>> {
            if (!source) {
                return noFile();
            }
            return source->attachmentURL(manifest);
        };
        media.previewImage = [state = m_pane->m_state,
                              name = chat_shared::fileRowTitle(manifest)](const QUrl& url) {
            if (state) {
                state->setPreviewImage(ChatImagePreview{QUuid::createUuid(), url, name});
            }
        };
        media.open = [source](const QUrl& url) {
            if (source) {
                source->openFile(url);
            }
        };
        // Without a factory from outside, the pane's own one shows the attachments as file rows.
        ChatBubbleMediaFactory* factory = m_pane->m_media ? m_pane->m_media : &m_pane->m_fileRows;
        return factory->createMediaView(media, parent);
    }

private:
    ChatMessagePane* const m_pane;
};

ChatMessagePane::ChatMessagePane(ChatMessagePaneSource* source, ChatWorkspaceState* state,
                                 ChatBubbleMediaFactory* media, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_source(source)
    , m_state(state)
    , m_media(media)
    , m_actions(std::make_unique<Actions>(this)) {
    setObjectName(QStringLiteral("chatMessagePane"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // The pane takes the keys that scroll it; a frameless scroll area shows no focus of its own.
    FocusRing::attach(this);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(40);

    m_jump = new ChatJumpButton(this);
    m_jump->setObjectName(QStringLiteral("chatJumpToLatest"));
    m_jump->setToolTip(MessagePaneController::jumpButtonToolTip());
    m_jump->setAccessibleDescription(MessagePaneController::jumpButtonAccessibilityHint());
    m_jump->hide();
    // The button does not scroll by itself: the controller updates its own state first and answers
    // with the effects to carry out.
    connect(m_jump, &QAbstractButton::clicked, this, [this] { apply(m_controller.jumpToLatestClicked()); });

    connect(m_source, &ChatMessagePaneSource::messagesChanged, this, &ChatMessagePane::reload);
    connect(m_source, &ChatMessagePaneSource::requestsChanged, this, &ChatMessagePane::reload);
    // Rows without a widget need nothing here, as they read their marks when they are built. Card
    // rows have no bubble and are passed over.
    connect(m_source, &ChatMessagePaneSource::marksChanged, this, [this] {
        for (const Row& row : m_rows) {
            if (row.widget && row.widget->bubble()) {
                row.widget->bubble()->refreshMarks();
            }
        }
    });
    if (m_state) {
        connect(m_state, &ChatWorkspaceState::jumpToMessageIDChanged, this,
                &ChatMessagePane::onJumpRequested);
    }
    // Comes last because reload already uses the jump button and the actions made above.
    reload();
}

ChatMessagePane::ChatMessagePane(ChatStore* store, ChatWorkspaceState* state, QWidget* parent,
                                 ChatBubbleMediaFactory* media)
    : ChatMessagePane(new ChatStoreMessagePaneSource(store), state, media, parent) {
    // The source made for the store belongs to the pane from here on. The other constructor leaves
    // its source with the caller.
    m_ownedSource.reset(m_source);
}

ChatMessagePane::~ChatMessagePane() {
    // Rows call back into the actions while they go; they go first.
    for (Row& row : m_rows) {
        // The pointer is cleared before the widget is destroyed, so code that runs during the
        // destruction and looks through m_rows finds null and not a half-destroyed row.
        delete std::exchange(row.widget, nullptr);
    }
    for (auto& spare : m_spareRows) {
        qDeleteAll(spare);
        spare.clear();
    }
}

QStringList ChatMessagePane::rowKeys() const {
    QStringList keys;
    keys.reserve(qsizetype(m_rows.size()));
    for (const Row& row : m_rows) {
        keys.append(row.key);
    }
    return keys;
}

// Null has two meanings: there is no row with this key, or the row exists but has no widget now.
ChatTimelineRow* ChatMessagePane::rowWidget(const QString& key) const {
    for (const Row& row : m_rows) {
        if (row.key == key) {
            return row.widget;
        }
    }
    return nullptr;
}

int ChatMessagePane::builtRowCount() const {
    return int(
        std::count_if(m_rows.begin(), m_rows.end(), [](const Row& row) { return row.widget != nullptr; }));
}

void ChatMessagePane::reload() {
    if (m_inLayout) {
        // A store change caused by the layout itself (read marking): taken up right after it, once.
        if (!m_reloadQueued) {
            m_reloadQueued = true;
            // The flag is cleared before reload runs, so a change that arrives during that reload
            // can queue another.
            QTimer::singleShot(0, this, [this] {
                m_reloadQueued = false;
                reload();
            });
        }
        return;
    }
    MessagePaneStoreState store = m_source->state();
    std::vector<LiveRequest> requests = m_source->requests(store.selectedPeerID);
    // The 2 s refresh mostly changes nothing: the store hands out the very list it held before.
    const bool sameList = m_loaded && store.selectedPeerID == m_store.selectedPeerID &&
                          store.messages.size() == m_store.messages.size() &&
                          store.messages.constData() == m_store.messages.constData() &&
                          sameRequests(requests, m_requests);
    m_store = std::move(store);
    if (!sameList) {
        m_loaded = true;
        m_requests = std::move(requests);
        // Taken once per rebuild, so the day headings of the rows filled from it are judged
        // against the same moment.
        m_now = m_source->now();
        updateRows(m_order.build(m_store.messages, m_requests));
    }
    // Remembered to notice that the controller settles on a peer during this very call, which is
    // when the unread boundary is set.
    const std::optional<QUuid> before = m_controller.positionedPeerID();
    // Runs even when the list is the same, since other parts of the store state may have changed.
    const MessagePaneEffects effects = m_controller.listChanged(m_store);
    if (before != m_controller.positionedPeerID() && m_controller.unreadBoundaryID()) {
        // The line of new messages is fixed now: the row above which it stands shows it before the
        // opening scroll measures where that row's bubble is.
        const QString key = ChatTimelineOrder::messageKey(*m_controller.unreadBoundaryID());
        for (qsizetype i = 0; i < qsizetype(m_rows.size()); ++i) {
            if (m_rows[std::size_t(i)].key == key && m_rows[std::size_t(i)].widget) {
                fillRow(i);
            }
        }
    }
    apply(effects);
    if (!sameList) {
        relayout();
    }
    mirrorState();
    updateJumpButton();
}

int ChatMessagePane::estimatedHeight(const Row& row) const {
    if (row.request) {
        return 96;
    }
    const ChatDisplayedMessage& message = m_store.messages.at(row.source);
    const qsizetype characters =
        message.text ? std::min(message.text->size(), ChatPaneText::kShownCharacters) : qsizetype(0);
    // Text counts as lines of 50 characters, rounded up. 120 characters with one attachment give
    // 58 + 18 * 3 + 44 = 156. The text length is capped at kShownCharacters, so a huge message
    // does not distort the scroll range.
    return 58 + 18 * int((characters + 49) / 50) + 44 * int(message.attachments.size());
}

void ChatMessagePane::updateRows(std::vector<ChatTimelineOrder::Entry> entries) {
    std::vector<Row> old = std::move(m_rows);
    m_rows.clear();
    m_rows.reserve(entries.size());
    // Heights are kept for every row once measured: room for all now, not a rehash mid-scroll.
    if (m_heights.capacity() < qsizetype(entries.size())) {
        m_heights.reserve(qsizetype(entries.size()));
    }
    // Kept rows mostly stand in one run (new messages at the end, an older page at the start): the
    // common beginning and end are matched in order, only the middle through a table.
    std::size_t prefix = 0;
    // New messages at the end: old A B, new A B C gives a prefix of 2, and C is made new.
    while (prefix < old.size() && prefix < entries.size() && old[prefix].key == entries[prefix].key) {
        ++prefix;
    }
    std::size_t suffix = 0;
    // The suffix may not reach into the prefix, or one old row would be matched twice. An older
    // page at the start: old C D, new A B C D gives a prefix of 0 and a suffix of 2.
    while (suffix < old.size() - prefix && suffix < entries.size() - prefix &&
           old[old.size() - 1 - suffix].key == entries[entries.size() - 1 - suffix].key) {
        ++suffix;
    }
    QHash<QString, std::size_t> middle;
    for (std::size_t i = prefix; i < old.size() - suffix; ++i) {
        middle.insert(old[i].key, i);
    }
    std::vector<bool> taken(old.size(), false);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::optional<std::size_t> match;
        if (i < prefix) {
            match = i;
        } else if (i >= entries.size() - suffix) {
            // Counts from the end of both lists. With 2 old rows and 4 entries, entry 2 maps to
            // old row 0 and entry 3 to old row 1.
            match = old.size() - (entries.size() - i);
        } else if (auto found = middle.constFind(entries[i].key); found != middle.cend() && !taken[*found]) {
            match = *found;
        }
        if (match) {
            taken[*match] = true;
            // The record takes its widget, height and measured flag along. The instant, index and
            // kind are renewed, because the index points into the new lists.
            Row row = std::move(old[*match]);
            row.instant = entries[i].instant;
            row.source = entries[i].source;
            row.request = entries[i].request;
            m_rows.push_back(std::move(row));
        } else {
            Row row{std::move(entries[i].key),
                    entries[i].instant,
                    entries[i].source,
                    entries[i].request,
                    0,
                    false,
                    nullptr};
            // A row that was measured under this key before starts with its real height, which
            // keeps the scroll position from shifting when it returns. Others start with an
            // estimate until they are measured.
            const auto cached = m_heights.constFind(row.key);
            row.measured = cached != m_heights.cend();
            row.height = row.measured ? *cached : estimatedHeight(row);
            m_rows.push_back(std::move(row));
        }
    }
    for (std::size_t i = 0; i < old.size(); ++i) {
        // `taken` has to be checked as well as the pointer: a record that was moved from can still
        // hold the address of a widget which now belongs to a row in m_rows.
        if (!taken[i] && old[i].widget) {
            delete old[i].widget;
        }
    }
    // Kept rows take their new content now; their height may change with it.
    for (qsizetype i = 0; i < qsizetype(m_rows.size()); ++i) {
        // Done after the whole list stands, since fillRow compares a row with the one before it.
        // When an older page is put in front, the former first row may lose its day heading this
        // way.
        if (m_rows[std::size_t(i)].widget) {
            fillRow(i);
        }
    }
    recomputeTops();
}

void ChatMessagePane::fillRow(qsizetype index) {
    Row& row = m_rows[std::size_t(index)];
    std::optional<QString> heading;
    const QTimeZone zone = m_source->timeZone();
    // The first row has a heading, and so does a row whose day differs from the previous row's in
    // the source's time zone. Messages at 23:50 and 00:10 there are parted by one, though twenty
    // minutes lie between them.
    if (index == 0 || ChatTimelineOrder::day(m_rows[std::size_t(index - 1)].instant, zone) !=
                          ChatTimelineOrder::day(row.instant, zone)) {
        heading = ChatDatePresentation::dayHeading(
            QDateTime::fromMSecsSinceEpoch(row.instant, QTimeZone::utc()), m_now, zone);
    }
    const ChatDisplayedMessage* replied = nullptr;
    bool unread = false;
    // `source` is an index into m_requests or into the messages, depending on `request`.
    const ChatTimelineItem item = row.request ? ChatTimelineItem(m_requests[std::size_t(row.source)])
                                              : ChatTimelineItem(m_store.messages.at(row.source));
    if (const auto* message = item.message()) {
        replied = MessagePaneController::repliedMessage(m_store.messages, *message);
        // Without a boundary the comparison is false, and the row has no line of new messages.
        unread = m_controller.unreadBoundaryID() == message->id;
    }
    const bool created = row.widget == nullptr;
    bool reused = false;
    if (created) {
        // A spare widget is tried first; null means that none was available for this item.
        row.widget = takeSpareRow(item);
        reused = row.widget != nullptr;
        if (!reused) {
            row.widget = new ChatTimelineRow(m_actions.get(), viewport());
        }
    }
    const bool changed = row.widget->setItem(item, replied, heading, unread);
    if (reused) {
        // A spare was last measured with another row's content, so its remembered sizes do not
        // apply.
        row.widget->forgetSizes();
    }
    // Connections are made once, when the widget is new; repeating them on reuse would run the
    // handlers twice. The card's handlers capture this row's key and request id, so they hold only
    // while the widget stands for this request.
    if (created && !reused) {
        // Measured as it will be drawn: the style's fonts and metrics first.
        row.widget->ensurePolished();
        if (ChatRequestCard* card = row.widget->card()) {
            const QString key = row.key;
            const QUuid requestID = item.request()->id;
            // Set before the connection below, so restoring the state does not run the handler.
            // m_expandedCards is kept by key and outlives the widget, so a card that is built
            // again opens as it was left.
            card->setExpanded(m_expandedCards.contains(key));
            connect(card, &ChatRequestCard::expandedChanged, this, [this, key](bool expanded) {
                if (expanded) {
                    m_expandedCards.insert(key);
                } else {
                    m_expandedCards.remove(key);
                }
                remeasure();
            });
            connect(card, &ChatRequestCard::decided, this, [this, requestID](ApprovalStatus status) {
                if (m_state) {
                    // The decision goes to the workspace state and not to the source. Without a
                    // state it is dropped.
                    m_state->setRequestDecision(ChatRequestDecision{requestID, status});
                }
            });
        }
        connect(row.widget, &ChatTimelineRow::contentChanged, this, &ChatMessagePane::remeasure);
    }
    if (created) {
        // Laid out once, at the width it is shown in, rather than first at a new widget's size.
        placeRow(index);
        row.widget->show();
    }
    if (created || changed) {
        // The old height stays in use until the next layout measures the row.
        row.measured = false;
    }
}

void ChatMessagePane::remeasure() {
    // The row itself remembers that it changed; the layout measures it when it next runs.
    if (m_relayoutQueued) {
        // Several rows changing in one turn of the event loop lead to a single layout.
        return;
    }
    m_relayoutQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the layout runs, so a row that changes during it can ask for another.
        m_relayoutQueued = false;
        relayout();
    });
}

void ChatMessagePane::apply(const MessagePaneEffects& effects) {
    for (const MessagePaneEffect& effect : effects) {
        if (const auto* scroll = std::get_if<MessagePaneScroll>(&effect)) {
            if (scroll->afterLayout) {
                // The target is copied because the effect list is gone when the timer fires. With
                // the pane as context, the timer does nothing once the pane is destroyed.
                QTimer::singleShot(0, this, [this, target = *scroll] { scrollTo(target); });
            } else {
                scrollTo(*scroll);
            }
        } else if (const auto* mark = std::get_if<MessagePaneMarkRead>(&effect)) {
            m_source->markRead(mark->peerID, mark->through);
        } else if (const auto* older = std::get_if<MessagePaneLoadOlder>(&effect)) {
            startOlderLoad(older->peerID);
        }
    }
    mirrorState();
    updateJumpButton();
}

void ChatMessagePane::startOlderLoad(const QUuid& peerID) {
    QPointer<ChatMessagePane> self(this);
    async::detach(*this, m_source->loadOlderMessages(peerID), [self] {
        // One turn of the loop first, so the rows of the page exist before the scroll back.
        QTimer::singleShot(0, self, [self] {
            if (self) {
                // The peer is read again and not taken from the request, because another
                // conversation may have been selected while the page was loading. The controller
                // is told which one is shown now.
                self->apply(self->m_controller.olderPageLoaded(self->m_source->state().selectedPeerID));
            }
        });
    });
}

void ChatMessagePane::onJumpRequested() {
    // Clearing the request at the end can bring the change signal back here, and this check ends
    // that second call.
    if (!m_state || !m_state->jumpToMessageID()) {
        return;
    }
    const QUuid target = *m_state->jumpToMessageID();
    apply(m_controller.jumpTo(target));
    // Cleared after use, so that asking for the same message again counts as a change.
    m_state->setJumpToMessageID(std::nullopt);
}

// Goes one way, from the controller to the workspace state, for others to read. The count is cut
// to INT_MAX, as the controller keeps it in 64 bits.
void ChatMessagePane::mirrorState() {
    if (!m_state) {
        return;
    }
    m_state->setPositionedPeerID(m_controller.positionedPeerID());
    m_state->setUnreadBoundaryID(m_controller.unreadBoundaryID());
    m_state->setIsAtBottom(m_controller.isAtBottom());
    m_state->setMessagesWhileAway(int(std::min<qint64>(m_controller.messagesWhileAway(), INT_MAX)));
    m_state->setLoadingOlderPeerID(m_controller.loadingOlderPeerID());
}

void ChatMessagePane::updateJumpButton() {
    const bool shown = m_controller.isJumpButtonShown(m_store.selectedPeerID);
    if (shown) {
        m_jump->setAccessibleName(
            MessagePaneController::jumpButtonAccessibilityLabel(m_controller.newMessageCount(m_store)));
        // Placed before it is made visible, so it does not flash at an old position.
        placeJumpButton();
    }
    // isVisibleTo leaves the pane's own visibility out: with isVisible, a hidden pane would make
    // the button look hidden even when it is set to show.
    if (m_jump->isVisibleTo(this) != shown) {
        m_jump->setVisible(shown);
    }
}
