/*
 * Builds the content of a signed-in tab and keeps one screen in step with the section stored in
 * the tab's interface state. Sidebar clicks and notification routes only write that stored
 * section; its change signal leads to sectionChanged, which saves the old screen's choices, locks
 * the chat gate if needed, swaps the screen and then starts an unlock if needed. m_shown names the
 * item the current screen was made for and is the key its state is saved under. Showing and hiding
 * the view start and stop the pairing poll. The session's error floats over the screen as a
 * capsule placed by hand.
 */
#include "screens/DesktopRootView.h"

#include "chat/pairing/AutomaticChatPairingModifier.h"
#include "chat/pairing/ChatPrivacyGate.h"
#include "chat/pairing/ui/AutomaticChatPairingOverlay.h"
#include "chat/store/ChatStore.h"
#include "core/Async.h"
#include "live/LiveSession.h"
#include "screens/AdminGraphView.h"
// The sections' headers hand out their open sheets through guarded pointers, which need the sheets'
// complete types wherever those headers are used.
#include "screens/AddFriendView.h"
#include "screens/AliasEditorView.h"
#include "screens/ComposeView.h"
#include "screens/CredentialRenameSheet.h"
#include "screens/InviteView.h"
#include "screens/RequestDetailView.h"
#include "screens/EncryptedChatsView.h"
#include "screens/PeopleView.h"
#include "screens/ProfileView.h"
#include "screens/RequestsView.h"
#include "screens/SecurityView.h"
#include "screens/SidebarView.h"
#include "screens/logic/RootViewRules.h"
#include "shell/AccountTab.h"
#include "shell/AccountTabUIState.h"
#include "shell/NotificationController.h"
#include "ui/OverlaySlot.h"
#include "ui/Symbols.h"
#include "ui/ThemeBinding.h"
#include "ui/VelarinTheme.h"

#include <QCoroTask>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <memory>

namespace {

constexpr int kCapsuleMargin = 10;
constexpr int kCapsuleHorizontalPadding = 14;
constexpr int kCapsuleVerticalPadding = 9;
constexpr int kCapsuleSymbolSide = 13;

// A capsule on the detail column's top edge, drawn on the material of the window.
class Capsule final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The one-pixel outline is centred on its path, so the half-pixel inset keeps the whole
        // stroke inside the widget: at 200 by 34 the frame is 199 by 33 and the end radius 16.5.
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        path.addRoundedRect(frame, frame.height() / 2, frame.height() / 2);
        painter.fillPath(path, VelarinTheme::withOpacity(VelarinTheme::card(palette()), 0.94));
        painter.setPen(QPen(VelarinTheme::quaternary(palette()), 1));
        painter.drawPath(path);
    }
};

} // namespace

DesktopRootView::DesktopRootView(AccountTab& tab, NotificationController* notifications, QWidget* parent)
    : QWidget(parent)
    , m_tab(&tab)
    , m_notifications(notifications) {
    setObjectName(QStringLiteral("desktopRoot"));
    setMinimumSize(kMinimumSize);
    LiveSession& session = tab.session();

    m_sidebar = new SidebarView(session, this);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedWidth(1);
    divider->setForegroundRole(QPalette::Mid);
    m_detailHost = new QWidget(this);
    m_detailHost->setObjectName(QStringLiteral("detailColumn"));
    auto* detailLayout = new QVBoxLayout(m_detailHost);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    // The capsule is in no layout of the detail column, so the column's resizes are watched to
    // place it again.
    m_detailHost->installEventFilter(this);

    m_errorCapsule = new Capsule(m_detailHost);
    m_errorCapsule->setObjectName(QStringLiteral("sessionError"));
    auto* symbol = new QLabel(m_errorCapsule);
    ThemeBinding::symbol(symbol, Symbols::exclamationmarkTriangleFill, VelarinTheme::Role::Negative,
                         kCapsuleSymbolSide);
    m_errorText = new QLabel(m_errorCapsule);
    // The session's error is shown literally, even if it contains something that looks like
    // markup.
    m_errorText->setTextFormat(Qt::PlainText);
    m_errorText->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::Normal, font()));
    ThemeBinding::foreground(m_errorText, VelarinTheme::Role::Negative);
    auto* capsuleRow = new QHBoxLayout(m_errorCapsule);
    capsuleRow->setContentsMargins(kCapsuleHorizontalPadding, kCapsuleVerticalPadding,
                                   kCapsuleHorizontalPadding, kCapsuleVerticalPadding);
    capsuleRow->setSpacing(6);
    capsuleRow->addWidget(symbol);
    capsuleRow->addWidget(m_errorText);

    // During a call the tab's call pill takes this strip over the screen, so it covers none of the
    // screen's own controls; empty, it takes no room.
    auto* detailColumn = new QVBoxLayout;
    detailColumn->setContentsMargins(0, 0, 0, 0);
    detailColumn->setSpacing(0);
    detailColumn->addWidget(new OverlaySlot(OverlaySlots::kCallPill, this));
    // The stretch gives the screen all the height that the call strip above it leaves.
    detailColumn->addWidget(m_detailHost, 1);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_sidebar);
    row->addWidget(divider);
    row->addLayout(detailColumn, 1);

    // A click only stores the section; the screen changes when the interface state reports it, the
    // same way as for a change made from outside.
    connect(m_sidebar, &SidebarView::itemClicked, this, [this](SidebarItem item) { setSelection(item); });
    connect(&tab.ui(), &AccountTabUIState::sectionChanged, this, &DesktopRootView::sectionChanged);
    // A new snapshot redraws the sidebar but does not rebuild the screen, so the user's place in
    // it is kept.
    connect(&session, &LiveSession::snapshotChanged, this, [this] { m_sidebar->refresh(selection()); });
    connect(&session, &LiveSession::errorChanged, this, &DesktopRootView::refreshError);
    if (m_notifications) {
        connect(m_notifications, &NotificationController::velarinNavigate, this,
                [this](const QString& route) {
                    // A view that is not on screen ignores the route, so a notification click does
                    // not change the section of a hidden tab.
                    if (isVisible()) {
                        navigate(route);
                    }
                });
    }
    // Queued: the tabs hear of the activity first, so the gate already counts the application as
    // active when the unlock starts.
    connect(
        qApp, &QGuiApplication::applicationStateChanged, this,
        [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive && isVisible()) {
                applicationBecameActive();
            }
        },
        Qt::QueuedConnection);

    // The first section shown changes nothing of the chat lock.
    m_shown = selection();
    m_sidebar->refresh(m_shown);
    m_screen = makeScreen(m_shown);
    // This needs m_shown and m_screen both set: the first gives the key of the saved state, the
    // second decides how it is read.
    restoreScreenState();
    detailLayout->addWidget(m_screen);
    // The session may have failed before this view existed, and the signal only reports later
    // changes. With no error, this call also hides the capsule, which would otherwise appear
    // together with its parent.
    refreshError();
}

DesktopRootView::~DesktopRootView() {
    // Child widgets are deleted later, in the QWidget destructor, so the screen can still be read
    // here.
    saveScreenState();
    stopAutomaticChatPairing();
}

// Switching tabs rebuilds the shown tab's view: the screen's own choices go to the tab and come
// back from it, so a tab shows what it showed when it was left.
void DesktopRootView::saveScreenState() {
    if (!m_tab || !m_screen) {
        return;
    }
    QVariantMap state;
    if (auto* requests = qobject_cast<RequestsView*>(m_screen.data())) {
        state[QStringLiteral("filter")] = int(requests->filter());
        state[QStringLiteral("query")] = requests->query();
        // The key is left out when nothing is selected; restoring then finds an invalid value and
        // clears the selection.
        if (requests->selection()) {
            state[QStringLiteral("selection")] = *requests->selection();
        }
    } else if (auto* people = qobject_cast<PeopleView*>(m_screen.data())) {
        state[QStringLiteral("query")] = people->query();
    } else {
        // Other screens have no state to keep, so nothing is written for their sections.
        return;
    }
    // The key comes from m_shown and not from selection(): during a section change the tab already
    // names the new section, and the old screen's state would land under it.
    m_tab->ui().setScreenState(SidebarRules::section(m_shown), state);
}

void DesktopRootView::restoreScreenState() {
    if (!m_tab || !m_screen) {
        return;
    }
    const QVariantMap state = m_tab->ui().screenState(SidebarRules::section(m_shown));
    // An empty map means that nothing was saved for this section, so the new screen keeps its own
    // defaults.
    if (state.isEmpty()) {
        return;
    }
    if (auto* requests = qobject_cast<RequestsView*>(m_screen.data())) {
        requests->setFilter(RequestFilter(state.value(QStringLiteral("filter")).toInt()));
        requests->setQuery(state.value(QStringLiteral("query")).toString());
        const QVariant selection = state.value(QStringLiteral("selection"));
        requests->select(selection.isValid() ? std::optional(selection.toUuid()) : std::nullopt);
    } else if (auto* people = qobject_cast<PeopleView*>(m_screen.data())) {
        people->setQuery(state.value(QStringLiteral("query")).toString());
    }
}

SidebarItem DesktopRootView::selection() const {
    // Once the tab is gone, the last shown item stands in for the stored one.
    return m_tab ? SidebarRules::selection(m_tab->ui().section()) : m_shown;
}

void DesktopRootView::setSelection(std::optional<SidebarItem> item) {
    if (m_tab) {
        m_tab->ui().setSection(SidebarRules::section(item));
    }
}

void DesktopRootView::navigate(const QString& route) {
    setSelection(SidebarRules::navigationTarget(route));
}

void DesktopRootView::sectionChanged() {
    if (!m_tab) {
        return;
    }
    const SidebarItem previous = m_shown;
    const SidebarItem next = selection();
    // Two different stored texts can name the same item: going from an unknown text to the title
    // of the requests changes the section but not the item. The screen then stays as it is, and
    // only the sidebar is redrawn.
    if (next == previous) {
        m_sidebar->refresh(next);
        return;
    }
    // Saving comes before m_shown moves on, because it files the state under the old item; m_shown
    // moves on before showSection, because restoring looks the state up under the new one.
    saveScreenState();
    m_shown = next;
    // Locking comes before the screen changes: the chat screen still up sees its gate close.
    const RootViewRules::SectionChange steps = RootViewRules::sectionChange(previous, next);
    if (steps.lock) {
        m_tab->chatGate().lock();
    }
    showSection(next);
    // The unlock starts after the swap, so startUnlock finds the new chat screen in m_screen and
    // can redraw it.
    if (steps.unlock) {
        startUnlock();
    }
}

void DesktopRootView::showSection(SidebarItem item) {
    m_sidebar->refresh(item);
    // The previous screen goes later: the change may come from inside one of its own handlers.
    if (m_screen) {
        m_screen->hide();
        m_screen->deleteLater();
    }
    // From here m_screen names the new screen, although the old one still exists, hidden, until
    // the event loop deletes it.
    m_screen = makeScreen(item);
    // The saved choices are put back before the screen is shown, so it does not first appear with
    // its defaults.
    restoreScreenState();
    m_detailHost->layout()->addWidget(m_screen);
    m_screen->show();
    // A new child widget is stacked above its older siblings, so the new screen would cover the
    // capsule without this.
    m_errorCapsule->raise();
}

QWidget* DesktopRootView::makeScreen(SidebarItem item) {
    AccountTab& tab = *m_tab;
    LiveSession& session = tab.session();
    QWidget* screen = nullptr;
    switch (item) {
    case SidebarItem::Requests:
        screen = new RequestsView(session, m_detailHost);
        break;
    case SidebarItem::Chats:
        screen = new EncryptedChatsView(tab, m_detailHost);
        break;
    case SidebarItem::People:
        screen = new PeopleView(session, m_detailHost);
        break;
    case SidebarItem::Security:
        screen = new SecurityView(session, m_detailHost);
        break;
    case SidebarItem::Graph:
        // Not checked against the role: a stored "Граф" shows the graph even without its row.
        screen = new AdminGraphView(session, m_detailHost);
        break;
    case SidebarItem::Profile:
        // The profile takes the controller by reference; a view made without one gets an empty
        // widget, so the section still has a screen.
        if (m_notifications) {
            screen = new ProfileView(session, *m_notifications, m_detailHost);
        } else {
            screen = new QWidget(m_detailHost);
        }
        break;
    }
    return screen;
}

void DesktopRootView::startUnlock() {
    if (!m_tab) {
        return;
    }
    // The unlock belongs to the gate: it runs to its end even if this view leaves meanwhile.
    auto unlocking = m_tab->chatGate().unlock();
    // The gate does not signal that it is authenticating, so the chat screen is told to read it
    // again now, and once more when the unlock ends.
    auto* chats = qobject_cast<EncryptedChatsView*>(m_screen.data());
    if (chats) {
        chats->refresh();
    }
    async::detach(*this, std::move(unlocking), [this] {
        // The screen is looked up again because the user may have left the chats while the unlock
        // ran; the cast then gives null and nothing is redrawn.
        if (auto* shown = qobject_cast<EncryptedChatsView*>(m_screen.data())) {
            shown->refresh();
        }
    });
}

void DesktopRootView::applicationBecameActive() {
    if (!m_tab) {
        return;
    }
    const ChatPrivacyGate& gate = m_tab->chatGate();
    LiveSession& session = m_tab->session();
    // Both decisions are taken from the state before either task starts, so starting the unlock
    // cannot change whether the refresh runs.
    const RootViewRules::Activation tasks =
        RootViewRules::activation(selection(), gate.isUnlocked(), gate.isAuthenticating(), session.isBusy());
    // Both start at once; the refresh does not wait for the unlock.
    if (tasks.unlock) {
        startUnlock();
    }
    if (tasks.refresh) {
        async::detach(*this, session.refresh());
    }
}

void DesktopRootView::refreshError() {
    const std::optional<QString> error = m_tab ? m_tab->session().error() : std::nullopt;
    m_errorText->setText(error.value_or(QString()));
    // Visibility depends on there being an error, not on its text, so an error with an empty text
    // still shows the capsule.
    m_errorCapsule->setVisible(error.has_value());
    // A new text changes the capsule's natural width, so it has to be centred again.
    placeErrorCapsule();
}

void DesktopRootView::placeErrorCapsule() {
    m_errorCapsule->adjustSize();
    // The capsule keeps a margin of 10 on both sides. In a column 700 wide the limit is 680: a
    // natural width of 300 is placed at x 200, and one of 900 is cut to 680 at x 10. In a column
    // narrower than 20 the limit is 0 instead of a negative width.
    const int maximumWidth = std::max(0, m_detailHost->width() - 2 * kCapsuleMargin);
    const QSize size(std::min(m_errorCapsule->sizeHint().width(), maximumWidth),
                     m_errorCapsule->sizeHint().height());
    m_errorCapsule->setGeometry((m_detailHost->width() - size.width()) / 2, kCapsuleMargin, size.width(),
                                size.height());
    m_errorCapsule->raise();
}

bool DesktopRootView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_detailHost && event->type() == QEvent::Resize) {
        placeErrorCapsule();
    }
    // The resize is only observed: it is passed on to the base class, so the column still lays out
    // its screen.
    return QWidget::eventFilter(watched, event);
}

void DesktopRootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    startAutomaticChatPairing();
}

void DesktopRootView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stopAutomaticChatPairing();
}

void DesktopRootView::startAutomaticChatPairing() {
    if (!m_tab) {
        return;
    }
    if (!m_pairingOverlay) {
        ChatStore& store = m_tab->chatStore();
        Clock* clock = store.environment().clock;
        // Without a clock there is no pairing; since no overlay was made, the next showing tries
        // again.
        if (!clock) {
            return;
        }
        auto modifier = std::make_unique<AutomaticChatPairingModifier>(m_tab->session(), m_tab->chatGate(),
                                                                       store, *clock);
        // The overlay takes over the modifier and is itself a child of this view. It is made once,
        // and later showings only resume its polling.
        m_pairingOverlay = new AutomaticChatPairingOverlay(std::move(modifier), this);
    }
    m_pairingOverlay->modifier().startPolling();
}

void DesktopRootView::stopAutomaticChatPairing() {
    // There is no overlay if the view was never shown or had no clock, and the destructor may call
    // this after a hide has already stopped the polling.
    if (m_pairingOverlay) {
        m_pairingOverlay->modifier().stopPolling();
    }
}
