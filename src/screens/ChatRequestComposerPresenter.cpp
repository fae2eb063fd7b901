/*
 * Keeps at most one composer sheet in step with a flag of ChatWorkspaceState. present() runs at
 * construction and on each change of the flag, and opens or closes the sheet to match; the sheet's
 * finished signal leads back to the flag.
 */
#include "screens/ChatRequestComposerPresenter.h"

#include "chat/workspace/ChatWorkspaceState.h"
#include "screens/ComposeView.h"

ChatRequestComposerPresenter::ChatRequestComposerPresenter(ChatWorkspaceState& state, LiveSession& session,
                                                           std::function<std::optional<QUuid>()> openPeer,
                                                           QWidget* window)
    : QObject(window)
    , m_state(state)
    , m_session(session)
    , m_openPeer(std::move(openPeer))
    , m_window(window) {
    connect(&m_state, &ChatWorkspaceState::showingRequestComposerChanged, this,
            &ChatRequestComposerPresenter::present);
    present();
}

ChatRequestComposerPresenter::~ChatRequestComposerPresenter() {
    if (m_sheet) {
        // Disconnected first, so that tearing down the sheet cannot run the finished handler and
        // write to the state.
        m_sheet->disconnect(this);
        delete m_sheet.data();
    }
}

ComposeView* ChatRequestComposerPresenter::sheet() const {
    // The member is a plain QObject pointer, but present() stores nothing except a ComposeView in
    // it, which makes the static cast valid.
    return static_cast<ComposeView*>(m_sheet.data());
}

void ChatRequestComposerPresenter::present() {
    if (!m_state.showingRequestComposer()) {
        if (ComposeView* open = sheet()) {
            open->close();
        }
        return;
    }
    if (m_sheet) {
        return;
    }
    const std::optional<QUuid> peer = m_openPeer ? m_openPeer() : std::nullopt;
    // The friend's id as the service writes it: lower-case, without braces.
    auto* sheet = new ComposeView(
        m_session, peer ? std::optional(peer->toString(QUuid::WithoutBraces).toLower()) : std::nullopt,
        m_window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet = sheet;
    connect(sheet, &QDialog::finished, this, [this] {
        // The pointer is cleared before the flag, because the flag's change signal can re-enter
        // present(), which must not take the closing sheet for an open one.
        m_sheet = nullptr;
        m_state.setShowingRequestComposer(false);
    });
    sheet->open();
}
