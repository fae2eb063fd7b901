#pragma once

#include "ui/VelarinTheme.h"

#include <QString>
#include <QTextEdit>

#include <optional>

class QLabel;
class QPlainTextEdit;
class QWidget;

// A pairing code shown for reading and copying: selectable plain text that wraps anywhere (a code
// is one long word) and is exactly as tall as its lines.
class PairingCodeText final : public QTextEdit {
    Q_OBJECT
public:
    explicit PairingCodeText(QWidget* parent = nullptr);

    void setCode(const QString& code);
    [[nodiscard]] QString code() const { return toPlainText(); }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
};

// The pieces both manual pairing views are built of.
namespace PairingViewParts {

// A view's title: plain, bold Title2.
[[nodiscard]] QLabel* titleLabel(const QString& text, QWidget* parent);
// A view's explanation under its title: plain, in the secondary text colour.
[[nodiscard]] QLabel* explanationLabel(const QString& text, QWidget* parent);

// The monospaced variant of a text style.
[[nodiscard]] QFont monospaced(VelarinTheme::TextStyle style, const QFont& base);

// `text` on a quaternary rounded fill with an inner padding of 10.
[[nodiscard]] QWidget* codeBox(PairingCodeText* text, QWidget* parent);

// A multi-line field for a pasted code: caption, monospaced, at least 110 high, outlined.
[[nodiscard]] QPlainTextEdit* codeField(QWidget* parent);

// A row "label … value", both in the monospaced variant of the body font; `value` is its value.
[[nodiscard]] QWidget* labelledValue(const QString& label, QLabel* value, QWidget* parent);

// The store's failure text: plain, footnote size, negative colour; hidden while there is none.
[[nodiscard]] QLabel* failureLabel(QWidget* parent);
void showFailure(QLabel* label, const std::optional<QString>& text);

// What the user typed, line breaks as "\n" and every other character as it is.
[[nodiscard]] QString typedText(const QPlainTextEdit* field);

// Puts `text` on the clipboard as plain text only, replacing whatever it held.
void copyToClipboard(const QString& text);

} // namespace PairingViewParts
