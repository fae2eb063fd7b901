/*
 * Declares a widget that works on one composer, held by reference, and one file picker, held by
 * shared pointer. The private make functions return the larger parts as plain widgets, and the
 * refresh functions take no arguments, so each has to read what it shows from state the view can
 * already reach. The accessors expose the live child widgets.
 */
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

// Forward declarations are enough while these types appear here only behind pointers, references
// or a shared_ptr. Holding one by value, or calling into it inline, would need its full header.
class ChatAttachmentChip;
class ChatComposer;
class ChatComposerTextField;
class ChatFilePicker;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class VideoRenderView;

// The bottom band of the open conversation: reply banner, camera block, attachment strip, error
// rows and the input row. It displays the composer and forwards every action to it; the file
// importer (the workspace's `importing`) is presented here as the composer's own menu opens it.
class ChatComposerView final : public QWidget {
    Q_OBJECT
public:
    // `composer` outlives the view.
    ChatComposerView(ChatComposer& composer, std::shared_ptr<ChatFilePicker> picker,
                     QWidget* parent = nullptr);
    ~ChatComposerView() override;

    // These accessors are const but hand out the mutable live widget, not a copy, so a change made
    // through one shows in the view.
    [[nodiscard]] ChatComposerTextField* field() const { return m_field; }
    [[nodiscard]] QToolButton* voiceButton() const { return m_voice; }
    [[nodiscard]] QToolButton* videoButton() const { return m_video; }
    [[nodiscard]] QToolButton* photoButton() const { return m_photo; }
    [[nodiscard]] QToolButton* menuButton() const { return m_menu; }
    [[nodiscard]] QToolButton* oneTimeToggle() const { return m_oneTime; }
    [[nodiscard]] QToolButton* sendButton() const { return m_send; }
    [[nodiscard]] QWidget* replyBanner() const { return m_replyBanner; }
    [[nodiscard]] QLabel* replyText() const { return m_replyText; }
    [[nodiscard]] QWidget* cameraBlock() const { return m_cameraBlock; }
    [[nodiscard]] QLabel* cameraStatus() const { return m_cameraStatus; }
    [[nodiscard]] QPushButton* cameraCancel() const { return m_cameraCancel; }
    [[nodiscard]] QPushButton* cameraFinish() const { return m_cameraFinish; }
    [[nodiscard]] QLabel* errorLabel() const { return m_error; }
    [[nodiscard]] QLabel* requestErrorLabel() const { return m_requestError; }
    // Returned by value, so the list is a snapshot of pointers while the chips themselves are not
    // copied.
    [[nodiscard]] QList<ChatAttachmentChip*> chips() const;

private:
    QWidget* makeReplyBanner();
    QWidget* makeCameraBlock();
    QWidget* makeInputRow();
    void refreshDraft();
    void refreshBanner();
    void refreshRecording();
    void refreshChips();
    void refreshErrors();
    void refreshSend();
    void pasteImage();
    void pickPhoto();
    void presentImporter();

    // A reference cannot be reseated, so a view stays with one composer for its whole life.
    ChatComposer& m_composer;
    // Shared ownership keeps the picker alive at least as long as the view. Only the pointer is
    // const, so the picker's non-const pick methods can still be called.
    const std::shared_ptr<ChatFilePicker> m_picker;

    // The widget pointers start null, so an accessor reached before its widget is made returns
    // null and not an indeterminate value.
    QWidget* m_replyBanner = nullptr;
    QLabel* m_replyText = nullptr;
    QWidget* m_cameraBlock = nullptr;
    VideoRenderView* m_cameraView = nullptr;
    QLabel* m_cameraStatus = nullptr;
    QPushButton* m_cameraCancel = nullptr;
    QPushButton* m_cameraFinish = nullptr;
    QScrollArea* m_strip = nullptr;
    QHBoxLayout* m_chipRow = nullptr;
    QLabel* m_error = nullptr;
    QLabel* m_requestError = nullptr;
    ChatComposerTextField* m_field = nullptr;
    QToolButton* m_voice = nullptr;
    QToolButton* m_video = nullptr;
    QToolButton* m_photo = nullptr;
    QToolButton* m_menu = nullptr;
    QToolButton* m_oneTime = nullptr;
    QToolButton* m_send = nullptr;
    bool m_importerShown = false;
};
