#pragma once

#include <QPlainTextEdit>

#include <functional>

class QTimer;

// The message field: plain text only, growing from one to six lines. Return and Ctrl+Return ask to
// send, Shift+Return puts a line feed, Ctrl+V with an image on the clipboard asks to import it.
// A long text (a paste or a loaded draft) goes into the document in slices across event-loop turns,
// so the window never freezes on it: text() is the whole text from the start, the field is
// read-only until the last slice is in, and a new text cancels the rest.
class ChatComposerTextField final : public QPlainTextEdit {
    Q_OBJECT
public:
    // Texts longer than this are filled in slices.
    static constexpr int kSlicedTextCharacters = 64 * 1024;
    // One slice, and at most this many characters or this much time per event-loop turn.
    static constexpr int kSliceCharacters = 16 * 1024;
    static constexpr int kTurnCharacters = 64 * 1024;
    static constexpr int kTurnMilliseconds = 8;

    explicit ChatComposerTextField(QWidget* parent = nullptr);

    // Whether the clipboard holds an image now; read only on Ctrl+V.
    void setClipboardHasImage(std::function<bool()> check) { m_clipboardHasImage = std::move(check); }
    // The text as sent: line and paragraph separators become line feeds.
    [[nodiscard]] QString text() const;
    // Replaces the text unless it is the same (the caret stays where the user left it then).
    void setText(const QString& text);
    [[nodiscard]] int visibleLines() const { return m_visibleLines; }
    // Whether slices of a long text are still going in.
    [[nodiscard]] bool isFilling() const { return m_filling; }
    // The text the document holds once `pasted` is in: line breaks as text() gives them.
    [[nodiscard]] static QString asFieldText(const QString& pasted);

Q_SIGNALS:
    void sendRequested();
    void pasteImageRequested();
    void fillingChanged(bool filling);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void updateHeight();
    QString documentText() const;
    // Starts filling `whole`, whose characters [from, whole.size() - tail) are not in the document yet.
    void startFill(QString whole, int from, int tail);
    void fillTurn();
    void stopFill();

    std::function<bool()> m_clipboardHasImage;
    int m_visibleLines = 1;
    QTimer* m_fillTimer = nullptr;
    bool m_filling = false;
    QString m_fillText;
    int m_fillNext = 0; // next character of m_fillText to insert, also its place in the document
    int m_fillEnd = 0;
};
