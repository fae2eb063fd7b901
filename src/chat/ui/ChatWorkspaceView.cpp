/*
 * Joins the conversation list, the open conversation's column and the sheets over them into one
 * widget, and wires these to the chat store, the live session, the privacy gate and the call
 * service. Data flows one way: a change signal runs a refresh method, which reads the current
 * values again and hands them to the child views. User actions go back as calls on the store, the
 * gate, the composer or the shared workspace state, whose signals then bring the result round to
 * the views. Showing and hiding the widget starts and stops the background loops.
 */
#include "chat/ui/ChatWorkspaceView.h"

#include "calls/CallService.h"
#include "chat/capture/ChatMediaCapture.h"
#include "chat/compose/ChatComposer.h"
#include "chat/compose/ChatComposerStore.h"
#include "chat/compose/ui/ChatComposerView.h"
#include "chat/compose/ui/ChatImagePreviewPresenter.h"
#include "chat/pairing/ChatPrivacyGate.h"
#include "chat/pairing/ui/ChatPairingApprovalView.h"
#include "chat/store/ChatStore.h"
#include "chat/ui/ChatConversationHeaderView.h"
#include "chat/ui/ChatConversationListView.h"
#include "chat/ui/ChatDecisionDialog.h"
#include "chat/ui/ChatGlobalSearchView.h"
#include "chat/ui/ChatLinkOpener.h"
#include "chat/ui/ChatSearchPanelView.h"
#include "chat/workspace/ChatGlobalSearchLoader.h"
#include "chat/workspace/ChatSearchNavigation.h"
#include "chat/workspace/ChatConversationHeader.h"
#include "chat/workspace/ChatConversationList.h"
#include "chat/workspace/ChatRequestDecisionPerformer.h"
#include "chat/workspace/ChatTabState.h"
#include "chat/workspace/ChatWorkspaceLoops.h"
#include "chat/workspace/ChatWorkspaceServices.h"
#include "chat/workspace/ChatWorkspaceState.h"
#include "core/Async.h"
#include "live/LiveSession.h"
#include "ui/Symbols.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

constexpr int kEmptySymbolSide = 40;
constexpr int kWarningSymbolSide = 16;

QFrame* workspaceDivider(Qt::Orientation orientation, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    ThemeBinding::foreground(line, VelarinTheme::Role::Tertiary);
    return line;
}

// Plain text format keeps QLabel from detecting rich text, so a string that contains markup is
// shown literally. The root warning, whose text comes from the store, relies on this as well.
QLabel* wrappedPlain(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

// The order of construction matters: the state comes first because nearly everything below takes
// it, the composer must exist before makeConversationColumn dereferences it, and the signals are
// connected only once the widgets that the refresh methods touch have been made.
ChatWorkspaceView::ChatWorkspaceView(Services services, QWidget* parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_store(m_services.store)
    , m_session(m_services.session)
    , m_gate(m_services.gate)
    , m_tabChat(m_services.tabChat) {
    setObjectName(QStringLiteral("chatWorkspace"));
    m_state = new ChatWorkspaceState(this);
    m_loopServices = new TabChatWorkspaceServices(m_store, m_session, m_gate, m_tabChat, this);
    m_loops = new ChatWorkspaceLoops(m_loopServices, m_services.clock, m_state, this);
    if (m_tabChat) {
        m_loops->setCapture(&m_tabChat->media());
    }
    if (m_services.callBus) {
        m_loops->watchCallMedia(m_services.callBus);
    }
    // A starter or request handler supplied with the services takes precedence; otherwise one is
    // built over the call service or the live session.
    m_callStarter = m_services.callStarter ? m_services.callStarter
                                           : std::make_shared<CallServiceChatCallStarter>(m_services.calls);
    std::shared_ptr<ChatRequestActions> actions = m_services.requestActions
                                                      ? m_services.requestActions
                                                      : std::make_shared<LiveChatRequestActions>(m_session);
    m_performer = std::make_unique<ChatRequestDecisionPerformer>(std::move(actions), m_state);
    m_composer = new ChatComposer(new TabChatComposerStore(m_store, this), m_tabChat, m_state, this);
    if (m_services.calls) {
        connect(m_services.calls, &CallService::usingMediaChanged, m_composer,
                [this] { m_composer->setCallUsesMedia(m_services.calls->isUsingMedia()); });
        // The connection above reports only later changes, so a call already using media when the
        // workspace is built has to be passed on by hand.
        m_composer->setCallUsesMedia(m_services.calls->isUsingMedia());
    }
    m_imagePreview = new ChatImagePreviewPresenter(*m_state, this, m_services.openFile);

    m_list = new ChatConversationListView(this);
    // The global search is a child of the list, which also takes its field row and results to show
    // in its own layout. The search tells the list when to switch between conversations and
    // results.
    m_globalSearch = new ChatGlobalSearchView(m_state, m_list);
    m_list->setGlobalSearch(m_globalSearch->fieldRow(), m_globalSearch->results());
    connect(m_globalSearch, &ChatGlobalSearchView::showsResultsChanged, m_list,
            &ChatConversationListView::showSearchResults);
    connect(m_globalSearch, &ChatGlobalSearchView::hitChosen, this, [this](const chat_search::Hit& hit) {
        async::detach(*this, chat_search::openGlobalHit(m_loopServices, m_state, hit));
    });
    m_searchLoader = new ChatGlobalSearchLoader(
        m_state, m_services.clock,
        [store = m_store]() -> QCoro::Task<void> {
            if (store) {
                auto loading = store->loadAllMessages();
                co_await std::move(loading);
            }
        },
        this);
    // Kept as a member because presentSharedContent hands the same opener to each sheet it makes.
    m_linkOpener = m_services.linkOpener ? m_services.linkOpener : std::make_shared<DesktopChatLinkOpener>();
    connect(m_list, &ChatConversationListView::conversationChosen, this,
            &ChatWorkspaceView::chooseConversation);
    connect(m_list, &ChatConversationListView::lockToggleRequested, this, &ChatWorkspaceView::toggleLock);
    connect(m_list, &ChatConversationListView::connectDeviceRequested, m_state,
            [state = m_state] { state->setShowingPairing(true); });

    auto* detailHost = new QWidget(this);
    // The stack has a host widget of its own, so the row below can treat it as one stretching
    // item. Adding the two pages reparents them from the workspace to that host, and refreshDetail
    // picks the one on show.
    m_detail = new QStackedLayout(detailHost);
    m_emptyState = makeEmptyState();
    m_conversation = makeConversationColumn();
    m_detail->addWidget(m_emptyState);
    m_detail->addWidget(m_conversation);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_list);
    row->addWidget(workspaceDivider(Qt::Vertical, this));
    row->addWidget(detailHost, 1);

    // A paste anywhere in the workspace imports the clipboard's image. Text fields take their own
    // paste first (the composer's field imports images itself); failures show as the capture's error.
    auto* paste = new QShortcut(QKeySequence::Paste, this);
    // This context limits the shortcut to times when the focus is on the workspace or one of its
    // children, so a paste in a separate window such as a sheet does not trigger it.
    paste->setContext(Qt::WidgetWithChildrenShortcut);
    connect(paste, &QShortcut::activated, this, [tabChat = m_tabChat] {
        if (tabChat) {
            (void)tabChat->media().importClipboardImage();
        }
    });

    // One dialog serves the workspace for its whole life, unlike the pairing and materials sheets,
    // which are made for each showing and deleted on close.
    m_dialog = new ChatDecisionDialog(*m_state, this);
    connect(m_dialog, &ChatDecisionDialog::confirmed, this, &ChatWorkspaceView::performDecision);

    watchChanges();
    // Signals tell of changes only, so each part is filled once here from whatever the store,
    // state and services already hold. The shared content needs no such call, as its sheet does
    // not exist yet.
    refreshSearch();
    refreshList();
    refreshDetail();
    refreshCallButtons();
}

ChatWorkspaceView::~ChatWorkspaceView() {
    // Deleted while on screen (the chats locked): the tasks end, the open conversation is
    // remembered and a capture under way is discarded all the same.
    m_loops->stopShowing(ChatWorkspaceLoops::Hiding::leftScreen);
}

// Which change refreshes which part: the list, the open conversation, the search and the shared content.
void ChatWorkspaceView::watchChanges() {
    if (m_store) {
        // A braced list of signals works with auto only while they share one type, so a signal
        // with different parameters needs a connect of its own. One signal may appear in several
        // lists: a change of the selected peer refreshes the list, the detail, the search and the
        // shared content.
        for (auto signal : {&ChatStore::peersChanged, &ChatStore::unreadCountsChanged,
                            &ChatStore::selectedPeerIDChanged, &ChatStore::loadingChanged}) {
            connect(m_store, signal, this, &ChatWorkspaceView::refreshList);
        }
        for (auto signal : {&ChatStore::peersChanged, &ChatStore::selectedPeerIDChanged,
                            &ChatStore::safetyNumbersChanged, &ChatStore::rootWarningChanged}) {
            connect(m_store, signal, this, &ChatWorkspaceView::refreshDetail);
        }
    }
    if (m_session) {
        connect(m_session, &LiveSession::snapshotChanged, this, &ChatWorkspaceView::refreshList);
    }
    if (m_gate) {
        connect(m_gate, &ChatPrivacyGate::lockEnabledChanged, this, &ChatWorkspaceView::refreshList);
    }
    if (m_services.calls) {
        connect(m_services.calls, &CallService::stateChanged, this, &ChatWorkspaceView::refreshCallButtons);
    }
    connect(m_state, &ChatWorkspaceState::listErrorChanged, this, &ChatWorkspaceView::refreshList);
    connect(m_state, &ChatWorkspaceState::showingPairingChanged, this, &ChatWorkspaceView::presentPairing);
    connect(m_state, &ChatWorkspaceState::showingSharedContentChanged, this,
            &ChatWorkspaceView::presentSharedContent);
    for (auto signal : {&ChatWorkspaceState::searchTextChanged, &ChatWorkspaceState::globalSearchTextChanged,
                        &ChatWorkspaceState::showsSearchChanged}) {
        connect(m_state, signal, this, &ChatWorkspaceView::refreshSearch);
    }
    if (m_store) {
        for (auto signal :
             {&ChatStore::messagesChanged, &ChatStore::selectedPeerIDChanged, &ChatStore::peersChanged}) {
            connect(m_store, signal, this, &ChatWorkspaceView::refreshSearch);
        }
        for (auto signal : {&ChatStore::messagesChanged, &ChatStore::selectedPeerIDChanged,
                            &ChatStore::pinnedMessagesChanged}) {
            connect(m_store, signal, this, &ChatWorkspaceView::refreshSharedContent);
        }
    }
}

bool ChatWorkspaceView::showsConversation() const {
    return m_detail->currentWidget() == m_conversation;
}

QWidget* ChatWorkspaceView::makeEmptyState() {
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("chatEmptyState"));
    auto* symbol = new QLabel(panel);
    ThemeBinding::symbol(symbol, Symbols::bubbleLeftAndBubbleRight, VelarinTheme::Role::Secondary,
                         kEmptySymbolSide);
    auto* title = wrappedPlain(QStringLiteral("Выберите контакт"), panel);
    title->setAlignment(Qt::AlignCenter);
    title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Title3, QFont::DemiBold, font()));
    auto* description = wrappedPlain(
        QStringLiteral("Новый защищённый диалог можно начать с подтверждённым контактом."), panel);
    description->setAlignment(Qt::AlignCenter);
    ThemeBinding::foreground(description, VelarinTheme::Role::Secondary);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);
    // Equal stretches above and below keep the symbol and the two texts centred vertically at any
    // height.
    column->addStretch();
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    column->addWidget(title);
    column->addWidget(description);
    column->addStretch();
    return panel;
}

QWidget* ChatWorkspaceView::makeConversationColumn() {
    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("conversationColumn"));
    m_header = new ChatConversationHeaderView(column);
    connect(m_header, &ChatConversationHeaderView::callRequested, this, &ChatWorkspaceView::startCall);
    connect(m_header, &ChatConversationHeaderView::materialsRequested, m_state,
            [state = m_state] { state->setShowingSharedContent(true); });
    // The header only asks for a toggle; the state holds the flag. Its change signal reaches
    // refreshSearch, which shows or hides the panel, so the panel's visibility has a single
    // source.
    connect(m_header, &ChatConversationHeaderView::searchToggled, m_state,
            [state = m_state] { state->setShowsSearch(!state->showsSearch()); });
    m_searchPanel = new ChatSearchPanelView(m_state, column);
    connect(m_searchPanel, &ChatSearchPanelView::hitChosen, this, [this](const chat_search::Hit& hit) {
        async::detach(*this, chat_search::openPanelHit(m_loopServices, m_state, hit));
    });

    m_rootWarning = new QWidget(column);
    m_rootWarning->setObjectName(QStringLiteral("rootKeyWarning"));
    auto* warningSymbol = new QLabel(m_rootWarning);
    ThemeBinding::symbol(warningSymbol, Symbols::exclamationmarkTriangleFill, VelarinTheme::Role::Negative,
                         kWarningSymbolSide);
    // Starts empty and hidden; refreshDetail supplies the text and decides whether the row is
    // seen.
    m_rootWarningText = wrappedPlain(QString(), m_rootWarning);
    ThemeBinding::foreground(m_rootWarningText, VelarinTheme::Role::Negative);
    auto* warningRow = new QHBoxLayout(m_rootWarning);
    warningRow->setContentsMargins(12, 12, 12, 12);
    warningRow->addWidget(warningSymbol, 0, Qt::AlignTop);
    warningRow->addWidget(m_rootWarningText, 1);
    m_rootWarning->hide();

    if (m_services.paneFactory) {
        // The pane may keep the reply action for as long as it likes, so the composer is held
        // weakly: once it is gone, a reply does nothing instead of using a dangling pointer.
        const QPointer<ChatComposer> composer(m_composer);
        const ChatReplyAction reply = [composer](const QUuid& messageID) {
            if (composer) {
                composer->setReplyTo(messageID);
            }
        };
        m_pane = m_services.paneFactory(m_store, m_state, reply, column);
    }
    // Tested apart from the factory check, so a factory that returns null gets the placeholder
    // too. The layout below needs a widget in this place, because it takes the free height between
    // the header and the composer.
    if (!m_pane) {
        m_pane = new QWidget(column);
        m_pane->setObjectName(QStringLiteral("messagePanePlaceholder"));
    }
    m_composerView = new ChatComposerView(*m_composer, m_services.filePicker, column);

    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(workspaceDivider(Qt::Horizontal, column));
    layout->addWidget(m_searchPanel);
    layout->addWidget(m_rootWarning);
    // The pane is the only item with a stretch factor, so extra height goes to the messages while
    // the header, panel, warning and composer keep to their own size hints.
    layout->addWidget(m_pane, 1);
    layout->addWidget(workspaceDivider(Qt::Horizontal, column));
    layout->addWidget(m_composerView);
    return column;
}

// Rebuilds all rows from the store on each call instead of patching single ones, so any signal may
// lead here and the order in which signals arrive does not matter.
void ChatWorkspaceView::refreshList() {
    if (!m_store) {
        return;
    }
    // A static empty value gives the reference something lasting to bind to when there is no
    // session; the subtitle and pending-request helpers then work from an empty snapshot.
    static const std::optional<LiveSnapshot> kNoSnapshot;
    const std::optional<LiveSnapshot>& snapshot = m_session ? m_session->snapshot() : kNoSnapshot;
    QList<ChatConversationRow> rows;
    for (const ChatPeer& peer : m_store->peers()) {
        // The marker weighs two things together: the store's unread count for this peer and
        // whether the snapshot holds an incoming request from them.
        rows.append(
            ChatConversationRow{peer.id, peer.title, chat_list::conversationSubtitle(peer, snapshot),
                                chat_list::marker(m_store->unreadCount(peer.id),
                                                  chat_list::hasPendingIncomingRequest(snapshot, peer.id))});
    }
    m_list->setRows(rows);
    m_list->setSelectedPeer(m_store->selectedPeerID());
    m_list->setLoading(m_store->isLoading());
    m_list->setError(m_state->listError());
    if (m_gate) {
        m_list->setLockEnabled(m_gate->lockEnabled());
    }
}

void ChatWorkspaceView::refreshDetail() {
    // A missing store and a selection that openPeer cannot resolve both end as no peer, which
    // brings up the empty state. The early return then leaves the header's former text in place,
    // unseen behind that page, until a peer opens and overwrites it.
    const std::optional<ChatPeer> peer =
        m_store ? chat_list::openPeer(m_store->peers(), m_store->selectedPeerID()) : std::nullopt;
    m_detail->setCurrentWidget(peer ? m_conversation : m_emptyState);
    if (!peer) {
        return;
    }
    m_header->setTitle(peer->title);
    m_header->setSafetyNumber(chat_header::safetyNumberLine(m_store->safetyNumbers(), peer->id));
    const std::optional<QString>& warning = m_store->rootWarning();
    m_rootWarningText->setText(warning.value_or(QString()));
    // Visibility follows the presence of a warning, not its text, and a warning that goes away
    // both clears the label and hides the row.
    m_rootWarning->setVisible(warning.has_value());
}

// Runs for both values of the flag: set, it opens a sheet; cleared, it closes the one that is
// open. Code elsewhere therefore only changes the flag and never handles the sheet itself.
void ChatWorkspaceView::presentPairing() {
    if (!m_state->showingPairing()) {
        if (m_pairingSheet) {
            m_pairingSheet->close();
        }
        return;
    }
    // With a sheet already up, a repeated request is ignored, which keeps the codes typed so far
    // and avoids stacking a second sheet.
    if (m_pairingSheet || !m_store) {
        return;
    }
    // Made afresh each time, so its codes start empty; closing it by any means clears the flag.
    auto* sheet = new ChatPairingApprovalView(*m_store, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, m_state, [state = m_state] { state->setShowingPairing(false); });
    m_pairingSheet = sheet;
    // open() returns at once and makes the sheet window-modal, so the event loop, the store's
    // signals and the background loops go on; the end is learnt from finished.
    sheet->open();
}

void ChatWorkspaceView::refreshSearch() {
    // Done before the store check, so the panel still follows its flag when there is no store. The
    // two searches below are worked out only while their results are on show, which spares a scan
    // of the messages on each store change.
    m_searchPanel->setVisible(m_state->showsSearch());
    if (!m_store) {
        return;
    }
    static const QList<ChatDisplayedMessage> kNone;
    const std::optional<QUuid>& selected = m_store->selectedPeerID();
    if (m_state->showsSearch()) {
        // No selection and a selected peer without messages both give the end iterator, and so the
        // shared empty list. Reopening the panel computes the hits anew, so results skipped while
        // it was hidden are never missed.
        const auto found = selected ? m_store->messages().constFind(*selected) : m_store->messages().cend();
        const QList<ChatDisplayedMessage>& messages = found != m_store->messages().cend() ? *found : kNone;
        m_searchPanel->setHits(chat_search::searchResults(m_state->searchText(), selected, messages,
                                                          QLocale(), chat_search::kPanelHitLimit),
                               m_store->peers());
    }
    // Unlike the panel, which searches the selected conversation, this one goes through the
    // messages of all conversations the store holds and has its own limit on hits.
    if (m_globalSearch->showsResults()) {
        m_globalSearch->setHits(chat_search::globalSearchResults(m_state->globalSearchText(),
                                                                 m_store->messages(), QLocale(),
                                                                 chat_search::kGlobalHitLimit),
                                m_store->peers());
    }
}

void ChatWorkspaceView::presentSharedContent() {
    if (!m_state->showingSharedContent()) {
        if (m_sharedContent) {
            m_sharedContent->close();
        }
        return;
    }
    if (m_sharedContent || !m_store) {
        return;
    }
    // Made afresh each time, so it opens on its first tab; closing it by any means clears the flag.
    QPointer<ChatStore> store = m_store;
    ChatSharedContentView::Inputs inputs;
    // The manifest is taken by value because this is a coroutine: the copy lives in its frame,
    // while a reference could dangle once the coroutine is suspended.
    inputs.load = [store](ChatE2EE::AttachmentManifest manifest) -> QCoro::Task<std::optional<QUrl>> {
        if (!store) {
            co_return std::nullopt;
        }
        auto loading = store->attachmentURL(std::move(manifest));
        co_return co_await std::move(loading);
    };
    inputs.isPinned = [store](const QUuid& id) { return store && store->isPinned(id); };
    inputs.openFile = m_services.openFile;
    inputs.linkOpener = m_linkOpener;
    inputs.mediaViews = m_services.sharedMediaViews;
    inputs.shownAsFile = m_services.sharedShownAsFile;
    inputs.state = m_state;
    auto* sheet = new ChatSharedContentView(std::move(inputs), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, m_state, [state = m_state] { state->setShowingSharedContent(false); });
    // The member is set before refreshSharedContent, which returns at once without it, and the
    // messages go in before open(), so the sheet does not first appear with empty lists.
    m_sharedContent = sheet;
    refreshSharedContent();
    sheet->open();
}

// Connected for the workspace's whole life, so it does nothing while no sheet is open. The
// messages are looked up by the current selection, so an open sheet follows a change of
// conversation.
void ChatWorkspaceView::refreshSharedContent() {
    if (!m_sharedContent || !m_store) {
        return;
    }
    static const QList<ChatDisplayedMessage> kNone;
    const std::optional<QUuid>& selected = m_store->selectedPeerID();
    const auto found = selected ? m_store->messages().constFind(*selected) : m_store->messages().cend();
    m_sharedContent->setMessages(found != m_store->messages().cend() ? *found : kNone);
}

void ChatWorkspaceView::refreshCallButtons() {
    // Without a call service there is no state to forbid a call, so the buttons stay enabled.
    m_header->setCallButtonsEnabled(!m_services.calls ||
                                    chat_header::callButtonsEnabled(m_services.calls->state()));
}

void ChatWorkspaceView::chooseConversation(const QUuid& peerID) {
    if (!m_store) {
        return;
    }
    // An empty result means there is nothing to open, and the store's selection is left alone. The
    // views are not touched here; they change when the store announces the new selection.
    const std::optional<QUuid> open = chat_list::conversationToOpen(peerID, m_store->selectedPeerID());
    if (open) {
        // The selection belongs to the store: it runs to its end even if the workspace goes.
        async::detach(*m_store, m_store->select(*open));
    }
}

void ChatWorkspaceView::toggleLock() {
    if (m_gate) {
        // The list's lock display is not updated here. It follows lockEnabledChanged through
        // refreshList, so it shows the gate's actual setting and not the one asked for.
        async::detach(*m_gate, m_gate->setLockEnabled(!m_gate->lockEnabled()));
    }
}

void ChatWorkspaceView::startCall(CallState::Media media) {
    const std::optional<ChatPeer> peer =
        m_store ? chat_list::openPeer(m_store->peers(), m_store->selectedPeerID()) : std::nullopt;
    // The open peer is looked up again at the click, not remembered from the last refresh. The
    // tab's chat is needed as well, because its media capture is passed to the call start.
    if (!peer || !m_tabChat) {
        return;
    }
    startConversationCall(m_tabChat->media(), *m_callStarter, peer->id, peer->title, media);
}

void ChatWorkspaceView::performDecision(const ChatRequestDecision& decision) {
    // The performer's task outlives the workspace and touches its state only while it lives.
    async::detach(*this, m_performer->perform(decision));
}

void ChatWorkspaceView::showEvent(QShowEvent* event) {
    // Counterpart of hideEvent: each showing starts the loops again, including the return of a
    // minimised window.
    QWidget::showEvent(event);
    m_loops->startShowing();
}

// A spontaneous hide comes from the window system, as on minimising; a hide made by the program
// itself, such as switching to another page, is not spontaneous and counts as leaving the screen.
void ChatWorkspaceView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A minimised window keeps its recording; leaving the screen any other way ends it.
    m_loops->stopShowing(event->spontaneous() ? ChatWorkspaceLoops::Hiding::windowMinimised
                                              : ChatWorkspaceLoops::Hiding::leftScreen);
    // Leaving the screen (not a minimised window) takes the workspace's own windows with it, so no
    // confirmation or pairing sheet outlives a lock.
    if (!event->spontaneous()) {
        // The decision dialog is rejected, so leaving can never count as a confirmation. Closing
        // the two sheets emits finished, which clears their flags in the state, so the next
        // request sets the flag afresh and opens a new sheet.
        if (m_dialog->isVisible()) {
            m_dialog->reject();
        }
        if (m_pairingSheet) {
            m_pairingSheet->close();
        }
        if (m_sharedContent) {
            m_sharedContent->close();
        }
    }
}
