#pragma once

#include "chat/compose/ui/ChatImagePreviewView.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

class ChatWorkspaceState;
class QWidget;

// Binds the image preview to the workspace state: a preview item set opens a fresh sheet (over any
// other), cleared closes it, and a sheet closed by the user clears the item it was opened for.
class ChatImagePreviewPresenter final : public QObject {
    Q_OBJECT
public:
    // Both outlive the presenter; sheets open over `window`. `openFile` opens a file whose picture
    // cannot be shown with the desktop's application; empty: the sheet does not offer it.
    ChatImagePreviewPresenter(ChatWorkspaceState& state, QWidget* window,
                              ChatImagePreviewView::OpenFile openFile = {});
    ~ChatImagePreviewPresenter() override;

    [[nodiscard]] ChatImagePreviewView* sheet() const { return m_sheet; }

private:
    void present();

    ChatWorkspaceState& m_state;
    QWidget* const m_window;
    const ChatImagePreviewView::OpenFile m_openFile;
    QPointer<ChatImagePreviewView> m_sheet;
    QUuid m_sheetID;
};
