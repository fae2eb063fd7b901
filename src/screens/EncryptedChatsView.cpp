/*
 * Shows one of three pages for a tab's chats, chosen in refresh by the gate first and the store's
 * pairing flag second. The gate's and the store's signals all end in refresh; when the gate
 * closes, the store's plaintext is purged before that. The lock page lives as long as the view,
 * while the pairing page and the workspace are built on demand and dropped on leaving. The helper
 * functions at the top gather what the workspace needs from the tab, and their callbacks share
 * ownership of the media factory.
 */
#include "screens/EncryptedChatsView.h"

#include "chat/pane/ChatBubbleMediaFactory.h"
#include "chat/pane/ChatMessagePane.h"
#include "chat/timeline/ChatBubblePresentation.h"
#include "chat/ui/ChatSharedContentView.h"
#include "core/Async.h"
#include "core/PlatformWording.h"

#include "calls/CallService.h"
#include "chat/pairing/ChatPrivacyGate.h"
#include "chat/pairing/ui/ChatPairingRequiredView.h"
#include "chat/store/ChatStore.h"
#include "chat/ui/ChatWorkspaceView.h"
#include "chat/workspace/ChatTabState.h"
#include "screens/ChatRequestComposerPresenter.h"
#include "shell/AccountTab.h"
#include "screens/ErrorText.h"
#include "ui/PrimaryButtonStyle.h"
#include "ui/ThemeBinding.h"
#include "ui/Symbols.h"
#include "ui/VelarinTheme.h"

#include <QCoroTask>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

constexpr int kSymbolSide = 44;
constexpr int kPanelWidth = 420;

QLabel* centredLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// The open conversation's message pane; empty: the workspace shows a placeholder in its place.
ChatMessagePaneFactory messagePaneFactory(const std::shared_ptr<ChatBubbleMediaFactory>& media) {
    // The callback holds a shared reference, so the media factory lives at least as long as the
    // callback does. The pane gets a bare pointer, which is null when the tab has no factory.
    return [media](ChatStore* store, ChatWorkspaceState* state, const ChatReplyAction& reply,
                   QWidget* parent) -> QWidget* {
        auto* pane = new ChatMessagePane(store, state, parent, media.get());
        // The pane is both sender and context, so the connection ends with it and a reply action
        // is not run for a pane that is gone.
        QObject::connect(pane, &ChatMessagePane::replyRequested, pane, reply);
        return pane;
    };
}

// The materials sheet's players and pictures are the bubbles' own views; without them it shows rows.
ChatSharedMediaViewFactory sharedMediaViews(const std::shared_ptr<ChatBubbleMediaFactory>& media) {
    if (!media) {
        return {};
    }
    return [media](const ChatSharedContentMedia& item, QWidget* parent) -> QWidget* {
        using View = ChatBubblePresentation::AttachmentView;
        // The two enums are separate types, so the value is translated case by case; the voice
        // player is what a value outside these cases would give.
        View view = View::voicePlayer;
        switch (item.view) {
        case ChatSharedContentMedia::View::voicePlayer:
            view = View::voicePlayer;
            break;
        case ChatSharedContentMedia::View::videoCirclePlayer:
            view = View::videoCirclePlayer;
            break;
        case ChatSharedContentMedia::View::inlineImage:
            view = View::inlineImage;
            break;
        }
        const ChatBubbleMedia bubble{.manifest = item.manifest,
                                     .view = view,
                                     .load = item.load,
                                     .previewImage = item.previewImage,
                                     .open = item.open,
                                     .shownAsFile = item.shownAsFile};
        return media->createMediaView(bubble, parent);
    };
}

ChatWorkspaceView::Services workspaceServices(AccountTab& tab) {
    ChatWorkspaceView::Services services;
    services.store = &tab.chatStore();
    services.session = &tab.session();
    services.gate = &tab.chatGate();
    services.tabChat = &tab.chatState();
    services.clock = tab.chatStore().environment().clock;
    services.calls = &tab.calls();
    services.callBus = tab.calls().bus();
    services.paneFactory = messagePaneFactory(tab.bubbleMedia());
    services.openFile = tab.chatStore().environment().openFile;
    services.sharedMediaViews = sharedMediaViews(tab.bubbleMedia());
    // Without a media factory this callback stays empty; with one, it holds its own shared
    // reference.
    if (const std::shared_ptr<ChatBubbleMediaFactory> media = tab.bubbleMedia()) {
        services.sharedShownAsFile = [media](const QUuid& blobID) { return media->showsAsFile(blobID); };
    }
    return services;
}

} // namespace

// m_wasUnlocked starts from the gate's present state, so a view made while the gate is open still
// purges the store at the first closing.
EncryptedChatsView::EncryptedChatsView(AccountTab& tab, QWidget* parent)
    : QWidget(parent)
    , m_tab(tab)
    , m_gate(tab.chatGate())
    , m_store(tab.chatStore())
    , m_wasUnlocked(m_gate.isUnlocked()) {
    setObjectName(QStringLiteral("encryptedChats"));

    m_lockScreen = new QWidget(this);
    m_lockScreen->setObjectName(QStringLiteral("chatsLockScreen"));
    auto* symbol = new QLabel(m_lockScreen);
    ThemeBinding::symbol(symbol, Symbols::lockShield, VelarinTheme::Role::Secondary, kSymbolSide);
    auto* title = centredLabel(QStringLiteral("Чаты закрыты"), m_lockScreen);
    title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Title2, QFont::Bold, font()));
    auto* description =
        centredLabel(PlatformWording::text(PlatformWording::Phrase::ChatsUnlockDescription), m_lockScreen);
    description->setFixedWidth(kPanelWidth);
    // Centred in the column, the label gets its guessed height, not the one its width needs.
    description->setMinimumHeight(description->heightForWidth(kPanelWidth));
    ThemeBinding::foreground(description, VelarinTheme::Role::Secondary);
    m_unlock = new QPushButton(m_lockScreen);
    m_unlock->setObjectName(QStringLiteral("unlockChatsButton"));
    PrimaryButtonStyle::apply(m_unlock);
    connect(m_unlock, &QPushButton::clicked, this, &EncryptedChatsView::unlock);
    m_error = new ErrorText(m_lockScreen);
    m_error->setObjectName(QStringLiteral("chatsError"));
    m_error->setFixedWidth(kPanelWidth);

    auto* column = new QVBoxLayout(m_lockScreen);
    column->setSpacing(12);
    column->addStretch();
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addWidget(description, 0, Qt::AlignHCenter);
    column->addWidget(m_unlock, 0, Qt::AlignHCenter);
    column->addWidget(m_error, 0, Qt::AlignHCenter);
    column->addStretch();

    m_pages = new QStackedLayout(this);
    // The lock page is the only page at first; refresh adds the others when they are needed.
    m_pages->addWidget(m_lockScreen);

    connect(&m_gate, &ChatPrivacyGate::isUnlockedChanged, this, &EncryptedChatsView::unlockedChanged);
    connect(&m_gate, &ChatPrivacyGate::errorChanged, this, &EncryptedChatsView::refresh);
    connect(&m_store, &ChatStore::pairingRequiredChanged, this, &EncryptedChatsView::refresh);
    // The signals only report changes, so the first page has to be chosen here.
    refresh();
}

bool EncryptedChatsView::showsLockScreen() const {
    return m_pages->currentWidget() == m_lockScreen;
}

ChatWorkspaceView* EncryptedChatsView::workspace() const {
    return m_workspace;
}

ChatPairingRequiredView* EncryptedChatsView::pairingView() const {
    return m_pairing;
}

void EncryptedChatsView::refresh() {
    // The closed gate is tested first, so the lock page wins even when pairing is required as
    // well.
    if (!m_gate.isUnlocked()) {
        showScreen(m_lockScreen);
    } else if (m_store.pairingRequired()) {
        // Refresh runs many times while a page is up; the page is made only if there is none, so
        // its state survives these calls.
        if (!m_pairing) {
            m_pairing = new ChatPairingRequiredView(m_store, this);
            m_pages->addWidget(m_pairing);
        }
        showScreen(m_pairing);
    } else {
        if (!m_workspace) {
            m_workspace = new ChatWorkspaceView(workspaceServices(m_tab), this);
            // The presenter asks the store for the selected peer each time it calls the function,
            // so it follows later changes of conversation.
            new ChatRequestComposerPresenter(
                m_workspace->state(), m_tab.session(), [store = &m_store] { return store->selectedPeerID(); },
                m_workspace);
            m_pages->addWidget(m_workspace);
        }
        showScreen(m_workspace);
    }
    // The button is redrawn on every refresh, whichever page is up. Disabling it while the gate
    // authenticates keeps a second click from starting another unlock.
    const bool authenticating = m_gate.isAuthenticating();
    m_unlock->setText(authenticating ? QStringLiteral("Проверяем…") : QStringLiteral("Открыть чаты"));
    m_unlock->setEnabled(!authenticating);
    m_error->setText(m_gate.error());
}

void EncryptedChatsView::showScreen(QWidget* screen) {
    // The new page becomes current before the old one is removed, so the layout does not have to
    // pick a page of its own in between.
    m_pages->setCurrentWidget(screen);
    // A screen that left is gone for good: the next showing starts afresh. Hidden first, so the
    // workspace ends its tasks and records the open conversation now.
    if (m_pairing && m_pairing != screen) {
        m_pages->removeWidget(m_pairing);
        m_pairing->hide();
        m_pairing->deleteLater();
        // The pointer is cleared by hand because deleteLater acts only later: until then the
        // guarded pointer would still be set, and a refresh in that time would bring back a page
        // about to be deleted.
        m_pairing = nullptr;
    }
    if (m_workspace && m_workspace != screen) {
        m_pages->removeWidget(m_workspace);
        m_workspace->hide();
        m_workspace->deleteLater();
        // Cleared at once for the same reason: if the gate opens again before the deletion,
        // refresh must build a new workspace.
        m_workspace = nullptr;
    }
}

void EncryptedChatsView::unlockedChanged() {
    // Only the step from open to closed purges. A signal that finds the gate closed both before
    // and now just redraws, and so does one for its opening.
    const bool unlocked = m_gate.isUnlocked();
    // Decrypted data never outlive the open gate: purged before anything else is redrawn.
    if (m_wasUnlocked && !unlocked) {
        m_store.purgePlaintext();
    }
    // The new state is recorded before the redraw, so the next change is compared with this one.
    m_wasUnlocked = unlocked;
    refresh();
}

void EncryptedChatsView::unlock() {
    // The unlock belongs to the gate: it runs to its end whether or not this view is still there.
    auto unlocking = m_gate.unlock();
    // Redraws at once, so that the button can show the check in progress, a state the gate does
    // not signal.
    refresh();
    // The second redraw is needed above all when the unlock fails: the gate then stays closed, its
    // unlocked state does not change, and the button would remain disabled.
    async::detach(*this, std::move(unlocking), [this] { refresh(); });
}
