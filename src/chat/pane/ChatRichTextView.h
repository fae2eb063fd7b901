#pragma once

#include <QString>
#include <QWidget>

class ChatWrappedLabel;
class QLabel;
class QVBoxLayout;

// A message text in a bubble: prose and code blocks, each selectable plain text, code with its copy
// button. A long text shows its beginning and the button "Копировать текст" for the whole of it.
// Setting the same text again keeps the widgets and so the user's selection.
class ChatRichTextView final : public QWidget {
    Q_OBJECT
public:
    explicit ChatRichTextView(QWidget* parent = nullptr);

    void setText(const QString& text);
    [[nodiscard]] const QString& text() const { return m_text; }

    // The selected text of the part that holds a selection, as written; empty without one.
    [[nodiscard]] QString selectedText() const;
    [[nodiscard]] bool hasSelection() const;
    [[nodiscard]] bool isTruncated() const { return m_truncated; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ChatWrappedLabel* textLabel(const QString& text, bool code);
    void rebuild();

    QString m_text;
    bool m_built = false;
    bool m_truncated = false;
    QVBoxLayout* m_layout = nullptr;
    ChatWrappedLabel* m_loneProse = nullptr; // the only part, when the text is one run of prose
};
