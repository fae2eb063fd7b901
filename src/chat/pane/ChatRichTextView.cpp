/*
 * Turns a message text into a column of selectable labels and code blocks. setText() stores the
 * text and calls rebuild(), which has ChatPaneText cut and split it and then either refills the
 * one existing prose label or replaces all widgets. The labels hold a text with added break
 * opportunities, while m_text and the copy buttons keep the original. Whatever is taken from a
 * label's selection, by selectedText() or by the copy key in eventFilter(), is therefore stripped
 * of them first.
 */
#include "chat/pane/ChatRichTextView.h"

#include "chat/pane/ChatPaneText.h"
#include "chat/pane/ChatWrappedLabel.h"
#include "ui/VelarinTheme.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The code block's background: black at 12 % on either appearance, corners of radius 8.
class CodeBlock final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        // An alpha of 31 out of 255 is about 12 %.
        painter.fillPath(path, QColor(0, 0, 0, 31));
    }
};

// The widest a text column of a bubble gets.
constexpr int kColumnWidth = 440;

void copyToClipboard(const QString& text) {
    if (auto* clipboard = QApplication::clipboard()) {
        clipboard->setText(text);
    }
}

} // namespace

ChatRichTextView::ChatRichTextView(QWidget* parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(7);
}

void ChatRichTextView::setText(const QString& text) {
    // m_built tells a view that was never filled from one that holds an empty text, since m_text
    // is empty in both cases.
    if (m_built && text == m_text) {
        return;
    }
    m_text = text;
    rebuild();
}

ChatWrappedLabel* ChatRichTextView::textLabel(const QString& text, bool code) {
    // A code label is narrower by 16, the block's left and right margins of 8 each.
    auto* label = new ChatWrappedLabel(code ? kColumnWidth - 16 : kColumnWidth);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setContextMenuPolicy(Qt::NoContextMenu); // the bubble's menu copies
    if (code) {
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(qRound(VelarinTheme::pixelSize(VelarinTheme::TextStyle::Callout)));
        label->setFont(mono);
    }
    label->setText(ChatPaneText::wrappable(text));
    // The filter is what lets eventFilter() see the copy key before the label does; a label
    // without it would put the added characters on the clipboard.
    label->installEventFilter(this);
    return label;
}

void ChatRichTextView::rebuild() {
    const ChatPaneText::Shown shown = ChatPaneText::shown(m_text);
    // Most texts are one run of prose: its label takes the new text rather than making way for a new
    // one, which spares a text document and its widget (rows are reused while scrolling).
    const bool loneProse = !shown.truncated && shown.parts.size() == 1 &&
                           shown.parts.front().kind == ChatRichText::Part::Kind::prose;
    // Refilling needs a lone prose part both before and now: "Hello" followed by "Hello!" keeps
    // the label, while a new text with a code block goes on to the full rebuild.
    if (loneProse && m_loneProse) {
        m_built = true;
        m_truncated = false;
        m_loneProse->setText(ChatPaneText::wrappable(shown.parts.front().text));
        return;
    }
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        // Deleting a code block's widget also deletes its title, button and label, which are its
        // children.
        delete item->widget();
        delete item;
    }
    // The label was deleted in the loop above. A pointer left here would make the next lone prose
    // text write to a dead widget.
    m_loneProse = nullptr;
    m_built = true;
    m_truncated = shown.truncated;
    if (loneProse) {
        m_loneProse = textLabel(shown.parts.front().text, false);
        m_layout->addWidget(m_loneProse);
        return;
    }
    // A truncated text comes here even with a single prose part. m_loneProse then stays null, so
    // the next different text rebuilds and the button for the whole text goes away with the rest.
    for (const auto& part : shown.parts) {
        if (part.kind == ChatRichText::Part::Kind::prose) {
            m_layout->addWidget(textLabel(part.text, false));
            continue;
        }
        auto* block = new CodeBlock;
        auto* column = new QVBoxLayout(block);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(5);
        auto* header = new QHBoxLayout;
        auto* title = new QLabel(QStringLiteral("Код"));
        title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Caption, QFont::DemiBold, font()));
        auto* copy = new QPushButton(QStringLiteral("Копировать"));
        copy->setObjectName(QStringLiteral("chatCodeCopy"));
        // The handler owns a copy of the code, because `shown` ends with this call. The copy comes
        // from the part and not from the label, so it has no added breaks.
        connect(copy, &QPushButton::clicked, copy, [code = part.text] { copyToClipboard(code); });
        header->addWidget(title);
        header->addStretch(1);
        header->addWidget(copy);
        column->addLayout(header);
        column->addWidget(textLabel(part.text, true));
        m_layout->addWidget(block);
    }
    if (m_truncated) {
        auto* copyAll = new QPushButton(QStringLiteral("Копировать текст"));
        copyAll->setObjectName(QStringLiteral("chatCopyWholeText"));
        // m_text is read at the time of the click and holds the whole text, including what lies
        // past the cut.
        connect(copyAll, &QPushButton::clicked, this, [this] { copyToClipboard(m_text); });
        m_layout->addWidget(copyAll, 0, Qt::AlignLeft);
    }
}

QString ChatRichTextView::selectedText() const {
    // The search is recursive and so reaches labels inside code blocks. If several hold a
    // selection, the first one found is returned.
    for (const QLabel* label : findChildren<QLabel*>()) {
        if (label->hasSelectedText()) {
            return ChatPaneText::unwrappable(label->selectedText());
        }
    }
    return {};
}

bool ChatRichTextView::hasSelection() const {
    const auto labels = findChildren<QLabel*>();
    return std::any_of(labels.begin(), labels.end(),
                       [](const QLabel* label) { return label->hasSelectedText(); });
}

bool ChatRichTextView::eventFilter(QObject* watched, QEvent* event) {
    // The label would copy the added break opportunities along with the selection.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        // Without a selection the key is left to the label.
        if (auto* label = qobject_cast<QLabel*>(watched); label && label->hasSelectedText()) {
            copyToClipboard(ChatPaneText::unwrappable(label->selectedText()));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
