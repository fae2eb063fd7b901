/*
 * Keeps at most one preview sheet in step with the workspace's preview item. A state change runs
 * present(), which closes a sheet opened for another item and opens one for the current item,
 * while a sheet that finishes clears its item from the state. The item's id ties the two
 * directions together.
 */
#include "chat/compose/ui/ChatImagePreviewPresenter.h"

#include "chat/compose/ui/ChatImagePreviewView.h"
#include "chat/workspace/ChatWorkspaceState.h"

ChatImagePreviewPresenter::ChatImagePreviewPresenter(ChatWorkspaceState& state, QWidget* window,
                                                     ChatImagePreviewView::OpenFile openFile)
    : QObject(window)
    , m_state(state)
    , m_window(window)
    , m_openFile(std::move(openFile)) {
    connect(&m_state, &ChatWorkspaceState::previewImageChanged, this, &ChatImagePreviewPresenter::present);
    // The state may already hold an item, for which no change signal would come.
    present();
}

ChatImagePreviewPresenter::~ChatImagePreviewPresenter() {
    if (m_sheet) {
        // Cut off first, so nothing the sheet emits while being destroyed reaches this object.
        m_sheet->disconnect(this);
        delete m_sheet;
    }
}

void ChatImagePreviewPresenter::present() {
    const std::optional<ChatImagePreview>& item = m_state.previewImage();
    if (m_sheet && (!item || item->id != m_sheetID)) {
        ChatImagePreviewView* old = m_sheet;
        m_sheet = nullptr;
        // Disconnected before close(), so the finished handler does not run for a sheet that is
        // being replaced.
        old->disconnect(this);
        old->close();
    }
    // A sheet still held here was opened for this same item, so a repeated signal leaves it as it
    // is.
    if (!item || m_sheet) {
        return;
    }
    auto* sheet = new ChatImagePreviewView(item->url, item->name, m_window, m_openFile);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet = sheet;
    m_sheetID = item->id;
    connect(sheet, &QDialog::finished, this, [this, id = item->id] {
        // Dropped before the state is changed, so a present() run by that change does not find the
        // closing sheet.
        m_sheet = nullptr;
        // Only the item this sheet was opened for; a newer one keeps its own sheet.
        if (m_state.previewImage() && m_state.previewImage()->id == id) {
            m_state.setPreviewImage(std::nullopt);
        }
    });
    sheet->open();
}
