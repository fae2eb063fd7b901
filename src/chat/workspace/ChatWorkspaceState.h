/*
 * Declares the observable state that a chat workspace's views share, together with the value
 * describing an image preview. Views read through the getters or the Qt properties, write through
 * the setters and learn of changes from one signal per field. An empty optional stands for nothing
 * open, chosen or reported, and replaces a separate flag. The object holds values only: it starts
 * no work and enforces no relation between its fields.
 */
#pragma once

#include "chat/workspace/ChatRequestDecision.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

// The item that opens the image preview; a fresh id per opening, so the same file opens anew. `name`
// is the attachment's own name, shown over the picture (the local file's name is an internal one).
struct ChatImagePreview {
    // Part of the equality below, so it decides whether setting a preview counts as a change.
    QUuid id;
    QUrl url;
    QString name;

    // Compares id, url and name together. Two previews with the same url and name but different
    // ids are unequal, so setPreviewImage emits for the second; passing the identical value again
    // emits nothing.
    friend bool operator==(const ChatImagePreview&, const ChatImagePreview&) = default;
};

// The view state of one chat workspace instance: created with its initial values each time the
// workspace is shown, never saved. Sheets and dialogs bind to it (a value set opens, cleared closes).
// Every setter emits only on a real change.
class ChatWorkspaceState final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool importing READ importing WRITE setImporting NOTIFY importingChanged)
    Q_PROPERTY(bool showingPairing READ showingPairing WRITE setShowingPairing NOTIFY showingPairingChanged)
    Q_PROPERTY(bool showingRequestComposer READ showingRequestComposer WRITE setShowingRequestComposer NOTIFY
                   showingRequestComposerChanged)
    Q_PROPERTY(std::optional<ChatImagePreview> previewImage READ previewImage WRITE setPreviewImage NOTIFY
                   previewImageChanged)
    Q_PROPERTY(std::optional<QUuid> positionedPeerID READ positionedPeerID WRITE setPositionedPeerID NOTIFY
                   positionedPeerIDChanged)
    Q_PROPERTY(std::optional<QUuid> openingPeerID READ openingPeerID WRITE setOpeningPeerID NOTIFY
                   openingPeerIDChanged)
    Q_PROPERTY(std::optional<qint64> openingReadSequence READ openingReadSequence WRITE setOpeningReadSequence
                   NOTIFY openingReadSequenceChanged)
    Q_PROPERTY(std::optional<QUuid> unreadBoundaryID READ unreadBoundaryID WRITE setUnreadBoundaryID NOTIFY
                   unreadBoundaryIDChanged)
    Q_PROPERTY(bool isAtBottom READ isAtBottom WRITE setIsAtBottom NOTIFY isAtBottomChanged)
    Q_PROPERTY(int messagesWhileAway READ messagesWhileAway WRITE setMessagesWhileAway NOTIFY
                   messagesWhileAwayChanged)
    Q_PROPERTY(std::optional<QUuid> loadingOlderPeerID READ loadingOlderPeerID WRITE setLoadingOlderPeerID
                   NOTIFY loadingOlderPeerIDChanged)
    Q_PROPERTY(std::optional<ChatRequestDecision> requestDecision READ requestDecision WRITE
                   setRequestDecision NOTIFY requestDecisionChanged)
    Q_PROPERTY(std::optional<QString> requestActionError READ requestActionError WRITE setRequestActionError
                   NOTIFY requestActionErrorChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QString globalSearchText READ globalSearchText WRITE setGlobalSearchText NOTIFY
                   globalSearchTextChanged)
    Q_PROPERTY(bool showsSearch READ showsSearch WRITE setShowsSearch NOTIFY showsSearchChanged)
    Q_PROPERTY(bool showingSharedContent READ showingSharedContent WRITE setShowingSharedContent NOTIFY
                   showingSharedContentChanged)
    Q_PROPERTY(std::optional<QUuid> jumpToMessageID READ jumpToMessageID WRITE setJumpToMessageID NOTIFY
                   jumpToMessageIDChanged)
    Q_PROPERTY(std::optional<QString> listError READ listError WRITE setListError NOTIFY listErrorChanged)

public:
    explicit ChatWorkspaceState(QObject* parent = nullptr);
    ~ChatWorkspaceState() override;

    [[nodiscard]] bool importing() const { return m_importing; }
    [[nodiscard]] bool showingPairing() const { return m_showingPairing; }
    [[nodiscard]] bool showingRequestComposer() const { return m_showingRequestComposer; }
    // Getters that return a reference expose the field itself, so the reference shows whatever is
    // set later. Copy the value first if the old one is still needed after a setter runs.
    [[nodiscard]] const std::optional<ChatImagePreview>& previewImage() const { return m_previewImage; }
    [[nodiscard]] const std::optional<QUuid>& positionedPeerID() const { return m_positionedPeerID; }
    [[nodiscard]] const std::optional<QUuid>& openingPeerID() const { return m_openingPeerID; }
    // Unset and 0 are different answers; test the optional rather than the number.
    [[nodiscard]] const std::optional<qint64>& openingReadSequence() const { return m_openingReadSequence; }
    [[nodiscard]] const std::optional<QUuid>& unreadBoundaryID() const { return m_unreadBoundaryID; }
    [[nodiscard]] bool isAtBottom() const { return m_isAtBottom; }
    [[nodiscard]] int messagesWhileAway() const { return m_messagesWhileAway; }
    [[nodiscard]] const std::optional<QUuid>& loadingOlderPeerID() const { return m_loadingOlderPeerID; }
    [[nodiscard]] const std::optional<ChatRequestDecision>& requestDecision() const {
        return m_requestDecision;
    }
    [[nodiscard]] const std::optional<QString>& requestActionError() const { return m_requestActionError; }
    [[nodiscard]] const QString& searchText() const { return m_searchText; }
    [[nodiscard]] const QString& globalSearchText() const { return m_globalSearchText; }
    [[nodiscard]] bool showsSearch() const { return m_showsSearch; }
    [[nodiscard]] bool showingSharedContent() const { return m_showingSharedContent; }
    [[nodiscard]] const std::optional<QUuid>& jumpToMessageID() const { return m_jumpToMessageID; }
    [[nodiscard]] const std::optional<QString>& listError() const { return m_listError; }

    void setImporting(bool value);
    void setShowingPairing(bool value);
    void setShowingRequestComposer(bool value);
    // Takes its argument by value, as the other setters do, so a temporary is moved into the field
    // and a value read from this same object is copied before the field changes.
    void setPreviewImage(std::optional<ChatImagePreview> value);
    // This and the next three setters emit separately. A slot on the first signal can still see
    // the old values of the others, so code that needs all four must not assume that they changed
    // together.
    void setPositionedPeerID(std::optional<QUuid> value);
    void setOpeningPeerID(std::optional<QUuid> value);
    void setOpeningReadSequence(std::optional<qint64> value);
    void setUnreadBoundaryID(std::optional<QUuid> value);
    void setIsAtBottom(bool value);
    void setMessagesWhileAway(int value);
    void setLoadingOlderPeerID(std::optional<QUuid> value);
    // There is one slot and no queue: a new decision replaces one still waiting.
    void setRequestDecision(std::optional<ChatRequestDecision> value);
    void setRequestActionError(std::optional<QString> value);
    void setSearchText(QString value);
    void setGlobalSearchText(QString value);
    void setShowsSearch(bool value);
    void setShowingSharedContent(bool value);
    void setJumpToMessageID(std::optional<QUuid> value);
    void setListError(std::optional<QString> value);

    // Clears the waiting decision only while it is still `performed`: a decision handed over since
    // then keeps its dialog.
    void clearRequestDecisionIf(const ChatRequestDecision& performed);

Q_SIGNALS:
    // The signals carry no value; a slot reads the getter, which already returns the new one. With
    // a direct connection the slot runs inside the setter call.
    void importingChanged();
    void showingPairingChanged();
    void showingRequestComposerChanged();
    void previewImageChanged();
    void positionedPeerIDChanged();
    void openingPeerIDChanged();
    void openingReadSequenceChanged();
    void unreadBoundaryIDChanged();
    void isAtBottomChanged();
    void messagesWhileAwayChanged();
    void loadingOlderPeerIDChanged();
    void requestDecisionChanged();
    void requestActionErrorChanged();
    void searchTextChanged();
    void globalSearchTextChanged();
    void showsSearchChanged();
    void showingSharedContentChanged();
    void jumpToMessageIDChanged();
    void listErrorChanged();

private:
    // The initial values matter to listeners: setting a field to the value it starts with emits
    // nothing, so a view must read the state once when it binds instead of waiting for a first
    // signal.
    bool m_importing = false;
    bool m_showingPairing = false;
    bool m_showingRequestComposer = false;
    std::optional<ChatImagePreview> m_previewImage;
    std::optional<QUuid> m_positionedPeerID;
    std::optional<QUuid> m_openingPeerID;
    std::optional<qint64> m_openingReadSequence;
    std::optional<QUuid> m_unreadBoundaryID;
    // Starts false, so the first report of being at the bottom emits, while a first report of
    // false is silent.
    bool m_isAtBottom = false;
    // Not tied to m_isAtBottom: reaching the bottom does not reset the count here, so the caller
    // must set it to 0.
    int m_messagesWhileAway = 0;
    // An id rather than a flag, so a reader can tell which conversation the loading belongs to
    // after the selection has moved on.
    std::optional<QUuid> m_loadingOlderPeerID;
    std::optional<ChatRequestDecision> m_requestDecision;
    // Separate from m_requestDecision: clearing the decision, also through clearRequestDecisionIf,
    // leaves this error in place until it is set to empty.
    std::optional<QString> m_requestActionError;
    QString m_searchText;
    QString m_globalSearchText;
    // Turning this off leaves both search texts as they are.
    bool m_showsSearch = false;
    bool m_showingSharedContent = false;
    // Stays set until a caller clears it. Asking for the same message twice in a row emits only
    // once, so the id has to be cleared in between for a second jump to be noticed.
    std::optional<QUuid> m_jumpToMessageID;
    std::optional<QString> m_listError;
};
