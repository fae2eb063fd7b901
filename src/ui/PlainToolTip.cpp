/*
 * Escapes a text and sets it into one fixed rich-text span.
 */
#include "ui/PlainToolTip.h"

#include <QString>

QString plainToolTip(const QString& text) {
    if (text.isEmpty()) {
        return {};
    }
    return QStringLiteral("<qt><span style=\"white-space:pre-wrap\">%1</span></qt>")
        .arg(text.toHtmlEscaped());
}
