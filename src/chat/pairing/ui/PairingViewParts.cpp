/*
 * Builds the styled widgets of the manual pairing views and moves text between them, the user and
 * the clipboard. PairingCodeText keeps its height equal to its wrapped text; the factory functions
 * return widgets owned by the parent passed in, and codeBox() and labelledValue() also take over
 * the widget handed to them. Colours that live in style sheets go through followWithStyleSheet(),
 * the others through ThemeBinding. Nothing here keeps state between calls.
 */
#include "chat/pairing/ui/PairingViewParts.h"
#include "ui/PlainLabel.h"
#include "ui/ThemeBinding.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

namespace {

constexpr int kCodePadding = 10;
constexpr int kPartsCornerRadius = 8;
constexpr int kFieldMinimumHeight = 110;
constexpr qreal kFillOpacity = 0.35;

// A style sheet built from theme colours, built again after every appearance change. The parent
// watches for the change: a widget with a style sheet of its own takes its palette from it and no
// longer hears the application's palette change.
void followWithStyleSheet(QWidget* widget, std::function<QString()> sheet) {
    // Chosen once, at the time of the call, so a widget should already have its parent; without
    // one it watches itself.
    QWidget* watched = widget->parentWidget() ? widget->parentWidget() : widget;
    // The watched parent can outlive the widget. The QPointer then reads null and the callback
    // does nothing.
    ThemeBinding::follow(watched, [target = QPointer<QWidget>(widget), sheet = std::move(sheet)] {
        // Set again only when it changed: setting one re-polishes the widget.
        if (target && target->styleSheet() != sheet()) {
            target->setStyleSheet(sheet());
        }
    });
}

} // namespace

PairingCodeText::PairingCodeText(QWidget* parent)
    : QTextEdit(parent) {
    setReadOnly(true);
    setAcceptRichText(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    // No scroll bars are needed, as fitHeight() makes the widget as tall as its text; a vertical
    // bar would also take width and change the wrapping.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Without the default margin, the document's height is that of its lines alone, which
    // sizeHint() relies on.
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("background: transparent;"));
}

// Setting the text again would drop the user's selection, so an equal code is skipped. The height
// is fitted in either case.
void PairingCodeText::setCode(const QString& code) {
    if (code != toPlainText()) {
        setPlainText(code);
    }
    fitHeight();
}

QSize PairingCodeText::sizeHint() const {
    const QSize base = QTextEdit::sizeHint();
    // Rounded up so that the last line is not clipped: a document 41.2 high without a frame gives
    // 42.
    const int height = int(std::ceil(document()->size().height())) + 2 * frameWidth();
    return {base.width(), height};
}

void PairingCodeText::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    // A new width can change the number of lines, and with it the height needed.
    fitHeight();
}

// The wrapping width has to be set first, since the document's height in sizeHint() follows from
// it. Setting the height causes another resize event, which comes back here; the comparison ends
// that loop once the height fits.
void PairingCodeText::fitHeight() {
    document()->setTextWidth(viewport()->width());
    const int height = sizeHint().height();
    if (height != this->height()) {
        setFixedHeight(height);
    }
}

namespace PairingViewParts {

QLabel* titleLabel(const QString& text, QWidget* parent) {
    auto* title = plainLabel(text, parent, PlainLabel::Wrapped);
    title->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Title2, QFont::Bold, title->font()));
    return title;
}

QLabel* explanationLabel(const QString& text, QWidget* parent) {
    auto* explanation = plainLabel(text, parent, PlainLabel::Wrapped);
    ThemeBinding::foreground(explanation, VelarinTheme::Role::Secondary);
    return explanation;
}

QFont monospaced(VelarinTheme::TextStyle style, const QFont& base) {
    // Only the size comes from the text style; the family is the system's fixed-width font.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(VelarinTheme::font(style, QFont::Normal, base).pointSizeF());
    return mono;
}

QWidget* codeBox(PairingCodeText* text, QWidget* parent) {
    auto* box = new QFrame(parent);
    // The text must have its object name by now. The style rule selects the box by this name,
    // because QTextEdit is a QFrame as well and a bare QFrame rule would also reach the text
    // inside.
    box->setObjectName(text->objectName() + QStringLiteral("Box"));
    followWithStyleSheet(box, [name = box->objectName()] {
        const QColor fill = VelarinTheme::withOpacity(
            VelarinTheme::color(VelarinTheme::Role::Fill, ThemeBinding::isDark()), kFillOpacity);
        // HexArgb writes the alpha into the colour; the default form of name() would drop it and
        // make the fill opaque.
        return QStringLiteral("QFrame#%1 { background: %2; border-radius: %3px; }")
            .arg(name, fill.name(QColor::HexArgb))
            .arg(kPartsCornerRadius);
    });
    text->setParent(box);
    text->setFont(monospaced(VelarinTheme::TextStyle::Caption, text->font()));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(kCodePadding, kCodePadding, kCodePadding, kCodePadding);
    layout->addWidget(text);
    return box;
}

QPlainTextEdit* codeField(QWidget* parent) {
    auto* field = new QPlainTextEdit(parent);
    field->setFont(monospaced(VelarinTheme::TextStyle::Caption, field->font()));
    field->setMinimumHeight(kFieldMinimumHeight);
    // Tab moves on to the next control instead of putting a tab character into the code.
    field->setTabChangesFocus(true);
    field->setFrameShape(QFrame::NoFrame);
    followWithStyleSheet(field, [] {
        const QColor stroke = VelarinTheme::color(VelarinTheme::Role::Fill, ThemeBinding::isDark());
        return QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: %2px; }")
            .arg(stroke.name(QColor::HexArgb))
            .arg(kPartsCornerRadius);
    });
    return field;
}

QWidget* labelledValue(const QString& label, QLabel* value, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* name = new QLabel(label, row);
    name->setTextFormat(Qt::PlainText);
    value->setParent(row);
    // Plain text format, since a QLabel otherwise guesses and could render a value as markup.
    value->setTextFormat(Qt::PlainText);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    const QFont mono = monospaced(VelarinTheme::TextStyle::Body, row->font());
    name->setFont(mono);
    value->setFont(mono);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(name);
    layout->addStretch();
    layout->addWidget(value);
    return row;
}

QLabel* failureLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(VelarinTheme::font(VelarinTheme::TextStyle::Callout, QFont::Normal, label->font()));
    ThemeBinding::foreground(label, VelarinTheme::Role::Negative);
    label->hide();
    return label;
}

// Text and visibility change together, so a cleared failure leaves neither an old message nor an
// empty line in the layout.
void showFailure(QLabel* label, const std::optional<QString>& text) {
    label->setText(text.value_or(QString()));
    label->setVisible(text.has_value());
}

QString typedText(const QPlainTextEdit* field) {
    // The raw text keeps no-break spaces and the like; only the editor's own line separators change.
    QString text = field->document()->toRawText();
    // The document separates blocks with U+2029: "ab", Return, "cd" is stored as ab U+2029 cd and
    // comes back as "ab\ncd". The next line does the same for U+2028, a line break within a block.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

void copyToClipboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    auto* data = new QMimeData;
    data->setText(text);
    // The clipboard takes ownership of the data object, so it is not deleted here.
    clipboard->setMimeData(data);
}

} // namespace PairingViewParts
