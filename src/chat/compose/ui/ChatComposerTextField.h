#pragma once

#include <QPlainTextEdit>

#include <functional>

// The message field: plain text only, growing from one to six lines. Return and Ctrl+Return ask to
// send, Shift+Return puts a line feed, Ctrl+V with an image on the clipboard asks to import it.
class ChatComposerTextField final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ChatComposerTextField(QWidget* parent = nullptr);

    // Whether the clipboard holds an image now; read only on Ctrl+V.
    void setClipboardHasImage(std::function<bool()> check) { m_clipboardHasImage = std::move(check); }
    // The text as sent: line separators of pasted text become line feeds.
    [[nodiscard]] QString text() const;
    // Replaces the text unless it is the same (the caret stays where the user left it then).
    void setText(const QString& text);
    [[nodiscard]] int visibleLines() const { return m_visibleLines; }

Q_SIGNALS:
    void sendRequested();
    void pasteImageRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateHeight();

    std::function<bool()> m_clipboardHasImage;
    int m_visibleLines = 1;
};
