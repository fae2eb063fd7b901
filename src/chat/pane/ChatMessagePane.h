#pragma once

#include "chat/pane/ChatBubbleMediaFactory.h"
#include "chat/pane/ChatTimelineOrder.h"
#include "chat/timeline/ChatTimelineItem.h"
#include "chat/timeline/MessagePaneController.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class ChatMessagePaneSource;
class ChatStore;
class ChatTimelineRow;
class ChatWorkspaceState;
class QAbstractButton;
class QVariantAnimation;

// The open conversation's timeline: one row per message or request, day headings, the line of new
// messages, and the reading work MessagePaneController decides (opening position, read marking,
// older pages, following new messages, the jump to the latest one).
//
// Rows are keyed by their item's id. A change of the store creates only the rows of new items and
// destroys only those of items gone; a kept row is updated in place, so a player, an image or a
// selection in it survives the 2 s refresh. Rows exist only near the visible area; a row's measured
// height is kept by its key, and rows never built stand in with an estimate, so ten thousand
// messages cost about as much to open and scroll as a hundred.
//
// A row may change height after it is placed (a picture decoded, a circle playing). Until the user
// scrolls, the pane keeps where its own last scroll put the view (the first unread message at the
// top, a found message in the middle, the bottom); at the bottom it stays at the bottom; otherwise
// the first visible row stays where it is on screen.
class ChatMessagePane final : public QAbstractScrollArea {
    Q_OBJECT
public:
    // `source` is not owned and must outlive the pane; `media` (not owned) makes the attachment
    // views, file rows without one.
    ChatMessagePane(ChatMessagePaneSource* source, ChatWorkspaceState* state,
                    ChatBubbleMediaFactory* media = nullptr, QWidget* parent = nullptr);
    // Over the tab's chat store, as the workspace mounts it.
    ChatMessagePane(ChatStore* store, ChatWorkspaceState* state, QWidget* parent = nullptr,
                    ChatBubbleMediaFactory* media = nullptr);
    ~ChatMessagePane() override;

    [[nodiscard]] const MessagePaneController& controller() const { return m_controller; }
    // The ids of the timeline's items, in order.
    [[nodiscard]] QStringList rowKeys() const;
    // The built row of an item, or null while it is far from the visible area.
    [[nodiscard]] ChatTimelineRow* rowWidget(const QString& key) const;
    [[nodiscard]] int builtRowCount() const;
    [[nodiscard]] int contentHeight() const { return m_contentHeight; }
    [[nodiscard]] QAbstractButton* jumpButton() const { return m_jump; }

    // Scrolls to either end, as Home and End do.
    void scrollToTop();
    void scrollToBottom();

Q_SIGNALS:
    // The user chose to answer this message: the composer's reply target.
    void replyRequested(const QUuid& messageID);

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class Actions;
    struct Row {
        QString key;
        qint64 instant = 0;
        qsizetype source = 0; // into the store's messages or the requests, as `request` says
        bool request = false;
        int height = 0;
        bool measured = false;
        ChatTimelineRow* widget = nullptr;
    };

    void reload();
    void updateRows(std::vector<ChatTimelineOrder::Entry> entries);
    void fillRow(qsizetype index);
    [[nodiscard]] int estimatedHeight(const Row& row) const;
    void relayout();
    void forgetHeightsUnlessMeasuredAt(int width);
    // Builds and measures the rows in and around the visible area; the scroll that keeps in place
    // what the pane holds (see keptScroll).
    [[nodiscard]] int measureBand(int width, int visible);
    [[nodiscard]] int keptScroll(qsizetype anchor, int anchorOffset, bool atBottom, int visible);
    // Drops the rows far from the band and puts the others where they stand.
    void placeBand(int scroll, int width, int visible);
    void recomputeTops();
    [[nodiscard]] qsizetype rowAt(int y) const;
    void reportGeometry();
    void apply(const MessagePaneEffects& effects);
    void scrollTo(const MessagePaneScroll& scroll);
    void settleScroll(const MessagePaneScroll& scroll);
    [[nodiscard]] std::optional<int> targetOf(const MessagePaneScroll& scroll);
    void setScroll(int value);
    // The user moved the view: what the pane held in place is theirs to move now.
    void releaseHold();
    void mirrorState();
    void updateJumpButton();
    void placeJumpButton();
    void startOlderLoad(const QUuid& peerID);
    void onJumpRequested();
    void remeasure();
    void placeRow(qsizetype index);
    // A row leaving the built band: kept hidden for the next message row of its side, or deleted.
    void retireRow(ChatTimelineRow* widget);
    [[nodiscard]] ChatTimelineRow* takeSpareRow(const ChatTimelineItem& item);

    ChatMessagePaneSource* m_source = nullptr;
    std::unique_ptr<ChatMessagePaneSource> m_ownedSource;
    QPointer<ChatWorkspaceState> m_state;
    ChatBubbleMediaFactory* m_media = nullptr;
    ChatFileRowMediaFactory m_fileRows;
    std::unique_ptr<Actions> m_actions;
    MessagePaneController m_controller;
    ChatTimelineOrder m_order;
    MessagePaneStoreState m_store;
    std::vector<LiveRequest> m_requests;
    bool m_loaded = false;
    QDateTime m_now;

    std::vector<Row> m_rows;
    std::vector<int> m_tops;
    // Hidden message rows ready to show another message, by side (incoming, outgoing): scrolling
    // reuses them instead of making and deleting a row's widgets for every message passing by.
    std::array<std::vector<ChatTimelineRow*>, 2> m_spareRows;
    int m_contentHeight = 0;
    QHash<QString, int> m_heights; // measured at m_heightWidth
    int m_heightWidth = -1;
    QSet<QString> m_expandedCards;
    bool m_inLayout = false;
    bool m_relayoutQueued = false;
    bool m_prebuildQueued = false;
    bool m_scrollingUp = false;
    bool m_reloadQueued = false;
    bool m_topMarkerShown = false;
    std::optional<MessagePaneScroll> m_pendingScroll;
    // The last scroll the pane made (the opening, a jump, following the bottom), held while rows
    // change height after they are placed (a picture decoded, a circle playing) until the user
    // scrolls by themselves.
    std::optional<MessagePaneScroll> m_heldScroll;
    bool m_scrollingItself = false;
    QVariantAnimation* m_animation = nullptr;
    QAbstractButton* m_jump = nullptr;
};
