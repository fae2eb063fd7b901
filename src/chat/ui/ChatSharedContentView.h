#pragma once

#include "chat/workspace/ChatSharedContent.h"
#include "chat/workspace/ChatWorkspaceState.h"

#include <QCoroTask>
#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

class ChatLinkOpener;
class ChatSharedMediaGrid;
class QAbstractButton;
class QListWidget;
class QStackedWidget;
class QVBoxLayout;

// One attachment handed to a player or inline image of the sheet, with what it may do.
struct ChatSharedContentMedia {
    enum class View { voicePlayer, videoCirclePlayer, inlineImage };
    ChatE2EE::AttachmentManifest manifest;
    View view = View::voicePlayer;
    // The decrypted file, or none; never throws.
    std::function<QCoro::Task<std::optional<QUrl>>()> load;
    // Opens the image preview on a local file.
    std::function<void(const QUrl&)> previewImage;
    // Opens a local file with the desktop's application: an image that cannot be shown is a file.
    std::function<void(const QUrl&)> open;
    // Told when an image's file came but holds no picture that can be shown.
    std::function<void()> shownAsFile;
};
// Builds the player or inline image of an attachment; it keeps its own playback and loading state.
using ChatSharedMediaViewFactory = std::function<QWidget*(const ChatSharedContentMedia&, QWidget* parent)>;

// The conversation materials: "Материалы диалога" with "Готово", the tab bar and the chosen tab's
// list or its empty state. It is a view over the messages it is handed: every list is derived again
// on each change, and the tiles, rows and players of attachments still listed are kept, not rebuilt.
// A new sheet starts on "Медиа". An image whose file holds no picture that can be shown is listed
// under "Файлы" as well, once that is known, and its tile offers the file.
class ChatSharedContentView final : public QDialog {
    Q_OBJECT
public:
    struct Inputs {
        std::function<QCoro::Task<std::optional<QUrl>>(ChatE2EE::AttachmentManifest)> load;
        std::function<bool(const QUuid&)> isPinned;
        // Opens a decrypted local file the way the desktop should (see the workspace's file opener).
        std::function<void(const QUrl&)> openFile;
        std::shared_ptr<ChatLinkOpener> linkOpener;
        // Empty: a plain row with the attachment's name stands where a player would.
        ChatSharedMediaViewFactory mediaViews;
        // Whether an image attachment is already known to hold no picture that can be shown (its
        // bubble found out); may be empty.
        std::function<bool(const QUuid& blobID)> shownAsFile;
        // Where an image preview is asked for.
        QPointer<ChatWorkspaceState> state;
    };

    explicit ChatSharedContentView(Inputs inputs, QWidget* parent = nullptr);
    ~ChatSharedContentView() override;

    void setMessages(const QList<ChatDisplayedMessage>& messages);
    // Asks isPinned again, for a change of pins alone.
    void refresh();

    [[nodiscard]] ChatSharedContentTab selection() const { return m_selection; }
    void select(ChatSharedContentTab tab);
    [[nodiscard]] QAbstractButton* tabButton(ChatSharedContentTab tab) const;
    [[nodiscard]] QAbstractButton* doneButton() const { return m_done; }
    // The empty state's title while the tab's list is empty, else nothing.
    [[nodiscard]] std::optional<QString> shownEmptyState() const;
    [[nodiscard]] const chat_shared::Lists& lists() const { return m_lists; }
    [[nodiscard]] QListWidget* linkList() const { return m_links; }
    [[nodiscard]] QListWidget* pinnedList() const { return m_pinned; }
    [[nodiscard]] ChatSharedMediaGrid* mediaGrid() const { return m_media; }
    [[nodiscard]] QWidget* fileRow(const QUuid& blobID) const { return m_fileRows.value(blobID); }
    [[nodiscard]] QWidget* voiceRow(const QUuid& blobID) const { return m_voiceRows.value(blobID); }

    // Opens a link from the list: web and mail links in the desktop's handler, any other only copied.
    void activateLink(int row);
    void copyLink(int row);

private:
    void buildLinksPage();
    void rebuild();
    void showSelection();
    void refreshPinned();
    void refreshLinks();
    void colourLinks();
    void refreshFiles();
    void refreshVoice();
    QWidget* mediaView(const ChatE2EE::AttachmentManifest& manifest, QWidget* parent);
    void openAttachment(const ChatE2EE::AttachmentManifest& manifest);
    void noteShownAsFile(const QUuid& blobID);

    Inputs m_inputs;
    QList<ChatDisplayedMessage> m_messages;
    chat_shared::Lists m_lists;
    ChatSharedContentTab m_selection = ChatSharedContentTab::media;

    QAbstractButton* m_done = nullptr;
    QHash<ChatSharedContentTab, QAbstractButton*> m_tabs;
    QStackedWidget* m_pages = nullptr;
    QHash<ChatSharedContentTab, QWidget*> m_lists_pages;
    QWidget* m_empty = nullptr;
    class QLabel* m_emptySymbol = nullptr;
    class QLabel* m_emptyTitle = nullptr;
    ChatSharedMediaGrid* m_media = nullptr;
    QListWidget* m_pinned = nullptr;
    QListWidget* m_links = nullptr;
    QWidget* m_filesColumn = nullptr;
    QVBoxLayout* m_filesLayout = nullptr;
    QHash<QUuid, QWidget*> m_fileRows;
    QWidget* m_voiceColumn = nullptr;
    QVBoxLayout* m_voiceLayout = nullptr;
    QHash<QUuid, QWidget*> m_voiceRows;
    QSet<QUuid> m_shownAsFiles;
};
